/*
 * Holds the program's texts in two languages in one compiled-in table keyed by id. The language
 * that LoadResString uses is kept in one atomic value, so threads can read it while another thread
 * sets it. The stored value is always 2052 or 2057, and a lookup by id falls back to English for
 * any other table language.
 */
#include "StringTable.h"

#include <atomic>

namespace {

// One id with its Simplified Chinese and English texts, both as UTF-8 literals.
struct STRING_ENTRY
{
    int id;
    const char* chinese;
    const char* english;
};

// clang-format off
constexpr STRING_ENTRY kStrings[] = {
    {1001, "全选", "Select All"},
    {1002, "清除", "Clear All"},
    {1003, "MAC地址", "MAC Address"},
    {1004, "浏览", "Browse"},
    {1005, "设置出厂属性", "Set default configuration"},
    {1006, "设备名称", "Device Name"},
    {1007, "正在配置，请耐心等待。。。。。。", "Being configured, please wait. . . . . ."},
    {1008, "产品类型", "Product Type"},
    {1009, "软件版本", "Software version"},
    {1010, "结果", "Result"},
    {1011, "配置成功。", "Success!"},
    {1012, "无", "NO"},
    {1013, "产品类型错误！", "Product type error!"},
    {1014, "配置内容不正确！", "configuration content error!"},
    {1015, "网络断开！", "Disconnected!"},
    {1016, "配置失败！", "Failed!"},
    {1017, "IP 地址", "IP Address"},
    {1018, "用户名称", "User Name:"},
    {1019, "选择配置文件", "Select a profile"},
    {1020, "设备类型", "Product Type"},
    {1021, "logo图片", "Logo:"},
    {1022, "客户代码", "Customer code"},
    {1023, "图片类型", "Picture type"},
    {1024, "配置文件格式不正确！", "The configuration file is not in the correct format!"},
    {1025, "请先选择设备！", "Please select the device first!"},
    {1026, "请先导入配置文件！", "Please import the configuration file first!"},
    {1027, "配置文件有误！", "The configuration file is incorrect!"},
    {1028, "导入配置文件工具", "The Import Profiles tool"},
    {1029, "用户密码", "Password:"},
    {1030, "用户名或密码错误", "Username or password wrong!"},
    {1031, "升级文件(*.fac)|*.fac||", "Upgrade File(*.fac)|*.fac||"},
    {1040, "选择失败的设备", "Select failed devices"},
    {1041, "导出结果…", "Export results…"},
    {1042, "已完成 %1 / %2", "%1 of %2 done"},
    {1043, "%1 台设备", "%1 devices"},
    {1044, "CSV 文件(*.csv)", "CSV files (*.csv)"},
    {1045, "无法写入文件！", "The file cannot be written!"},
    {1047, "未开始！", "Not started!"},
    {1048, "停止", "Stop"},
    // After the first "Stop": the devices still at work, then what a second press does.
    {1049, "正在停止：仍有 %1 台设备在配置中；再按“停止”放弃它们",
     "Stopping: %1 devices still being configured; press Stop again to abandon them"},
    {1050, "正在停止：仍有 %1 台设备在配置中；再按“停止”放弃它",
     "Stopping: %1 device still being configured; press Stop again to abandon it"},
    {1051, "配置正在进行（已完成 %1 / %2）。停止配置，并在所有设备都有结果后关闭吗？",
     "A run is in progress (%1 of %2 done). Stop it and close once every device has "
     "reported?"},
    // While ticked, every device that appears is configured as it comes.
    {1052, "自动", "Automatic"},
    // The count of one device; 1043 counts more (or none).
    {1060, "%1 台设备", "%1 device"},
    // The summary under the table: the count, then each result's count.
    {1061, "%1：%2", "%1: %2"},
    {1062, "，", ", "},
};
// clang-format on

std::atomic<int> g_language{LANG_ID_ENGLISH_UK};

} // namespace

// Maps Windows-style language ids: for example, 0x0804 gives 2052, while 0x0409 or an unknown id
// gives 2057.
int ResourceLanguageFor(int uiLanguageId)
{
    switch (uiLanguageId) {
    case 0x0404:
    case 0x0804:
    case 0x0C04:
        return LANG_ID_CHINESE_SIMPLIFIED;
    default:
        return LANG_ID_ENGLISH_UK;
    }
}

void SetResourceLanguage(int tableLanguage)
{
    // Normalised on the way in, so a call with 1033 stores 2057 and the value never leaves these
    // two.
    g_language = tableLanguage == LANG_ID_CHINESE_SIMPLIFIED ? LANG_ID_CHINESE_SIMPLIFIED
                                                             : LANG_ID_ENGLISH_UK;
}

int GetResourceLanguage()
{
    return g_language;
}

std::string LoadResString(int id)
{
    // Reads the atomic language once, so one lookup uses one table even if the language changes at
    // the same time.
    return LoadResString(id, g_language);
}

std::string LoadResString(int id, int tableLanguage)
{
    // A linear scan over about fifty entries; ids are unique in the table, so the first match is
    // the only one.
    for (const auto& entry : kStrings) {
        if (entry.id == id) {
            // Any language other than 2052 gets the English text, so an id passed in directly,
            // such as 1033, still yields a text.
            return tableLanguage == LANG_ID_CHINESE_SIMPLIFIED ? entry.chinese : entry.english;
        }
    }
    // Ids in the gaps, such as 1032 to 1039, 1046 or 1053 to 1059, come back empty.
    return {};
}
