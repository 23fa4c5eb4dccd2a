/*
 * Checks how ParseSearchResult turns a search callback (MAC, kind, XML) into posts on a notify
 * sink, and how CDeviceRows formats those posts and applies them to an in-memory device table.
 * CollectingSink stores each post and frees whatever it still holds when destroyed. Take hands the
 * posts over, so that ParseOne or the table owns them instead. The tests cover field parsing and
 * truncation, port ranges, drop rules, what each kind posts, the composed software version, and
 * how rows are added, refreshed and removed.
 */
#include "CDeviceRows.h"
#include "CMemoryDeviceTable.h"
#include "SampleSearchReport.h"
#include "SearchResultParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct POSTED
{
    uintptr_t wParam;
    void* lParam;
};

// Collects posts; frees what nobody took.
class CollectingSink : public CSearchNotifySink
{
public:
    // Posts that were not taken still own their data, so the destructor releases them through
    // FreeSearchNotify.
    ~CollectingSink() override
    {
        for (auto& post : posts) {
            FreeSearchNotify(post.wParam, post.lParam);
        }
    }
    void PostSearchNotify(uintptr_t wParam, void* lParam) override
    {
        posts.push_back({wParam, lParam});
    }
    // Hands the posts over (to a table, which takes ownership).
    std::vector<POSTED> Take() { return std::exchange(posts, {}); }

    std::vector<POSTED> posts;
};

const char* const FULL_REPORT = SAMPLE_SEARCH_REPORT;

// Returns null unless exactly one PRESENT notice was posted; the record is taken out of the sink
// so the sink's destructor does not free it.
std::unique_ptr<DEVICE_SEARCH_INFO> ParseOne(const std::string& xml,
                                             const char* mac = "00:1a:2b:3c:4d:5e")
{
    CollectingSink sink;
    ParseSearchResult(mac, 1, xml.c_str(), sink);
    if (sink.posts.size() != 1 || sink.posts[0].wParam != SEARCH_NOTIFY_PRESENT) {
        return nullptr;
    }
    auto* info = static_cast<DEVICE_SEARCH_INFO*>(sink.Take()[0].lParam);
    return std::unique_ptr<DEVICE_SEARCH_INFO>(info);
}

std::string Report(const std::string& body)
{
    return "<multicastSearchResult>" + body + "</multicastSearchResult>";
}

} // namespace

TEST(SearchResult, FullReportFillsEveryField)
{
    // ip2 and mask2 come from the sample's second address, and its 4.0.1beta version gives
    // generation 4.
    auto info = ParseOne(FULL_REPORT);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dataPort, 6036);
    EXPECT_EQ(info->httpPort, 80);
    EXPECT_STREQ(info->ip, "192.168.1.64");
    EXPECT_STREQ(info->mask, "255.255.255.0");
    EXPECT_STREQ(info->ip2, "169.254.10.20");
    EXPECT_STREQ(info->mask2, "255.255.0.0");
    EXPECT_STREQ(info->mac, "00:1a:2b:3c:4d:5e");
    EXPECT_STREQ(info->devName, "Front door");
    EXPECT_STREQ(info->productModel, "IPC2124");
    EXPECT_STREQ(info->softwareVer, "4.0.1beta");
    EXPECT_EQ(info->build, 210);
    EXPECT_EQ(CDeviceRows::Generation(*info), 4);
}

TEST(SearchResult, SectionsAndFieldsInAnyOrder)
{
    // Sections and fields in any order parse the same. With a single address item, ip2 and mask2
    // stay empty, and a 3.x version gives generation 3.
    auto info = ParseOne(Report(
        "<productInfo><build>7</build><softwareVer>3.4.2</softwareVer><devName>x</devName></"
        "productInfo>"
        "<port><httpPort>8080</httpPort><dataPort>9000</dataPort></port>"
        "<tcpIp><ipAddr><item><mask>255.0.0.0</mask><ip>10.0.0.1</ip></item></ipAddr></tcpIp>"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->dataPort, 9000);
    EXPECT_EQ(info->httpPort, 8080);
    EXPECT_STREQ(info->ip, "10.0.0.1");
    EXPECT_STREQ(info->mask, "255.0.0.0");
    EXPECT_STREQ(info->ip2, "");
    EXPECT_STREQ(info->mask2, "");
    EXPECT_EQ(info->build, 7);
    EXPECT_EQ(CDeviceRows::Generation(*info), 3);
}

TEST(SearchResult, PortsOutsideTheRangeReadAsZero)
{
    struct Case
    {
        const char* text;
        int32_t port;
    };
    // Leading digits are read and the rest is ignored, so "6036abc" gives 6036; a value outside
    // 1..65535, an overflowing one or one without digits reads as 0.
    const Case cases[] = {
        {"1", 1},      {"65535", 65535},   {"65536", 0},      {"71572", 0}, {"0", 0}, {"-1", 0},
        {"-65000", 0}, {"99999999999", 0}, {"6036abc", 6036}, {"abc", 0},   {"", 0},
    };
    for (const auto& c : cases) {
        auto info = ParseOne(Report(std::string("<port><dataPort>") + c.text +
                                    "</dataPort><httpPort>" + c.text + "</httpPort></port>"));
        ASSERT_TRUE(info) << c.text;
        EXPECT_EQ(info->dataPort, c.port) << c.text;
        EXPECT_EQ(info->httpPort, c.port) << c.text;
    }
}

TEST(SearchResult, DropRulesAndMissingParts)
{
    struct Case
    {
        const char* name;
        std::string xml;
        bool posted;
    };
    // Input that is empty, not XML, or has a root other than multicastSearchResult is dropped. So
    // is a productSeries without "KRV", matched case-sensitively. A missing series or a missing
    // productInfo still posts.
    const Case cases[] = {
        {"no root", "<other><mac>x</mac></other>", false},
        {"not xml", "garbage", false},
        {"series without KRV",
         Report("<productInfo><productSeries>ABC-IPC</productSeries></productInfo>"), false},
        {"series with lower-case krv",
         Report("<productInfo><productSeries>krv</productSeries></productInfo>"), false},
        {"KRV anywhere in series",
         Report("<productInfo><productSeries>xxKRVyy</productSeries></productInfo>"), true},
        {"no series", Report("<productInfo><devName>a</devName></productInfo>"), true},
        {"no product info", Report(""), true},
        {"empty document", "", false},
    };
    for (const auto& c : cases) {
        CollectingSink sink;
        ParseSearchResult("AA", 1, c.xml.c_str(), sink);
        EXPECT_EQ(sink.posts.size(), c.posted ? 1u : 0u) << c.name;
        CollectingSink goneSink;
        // The same drop rules apply to gone reports (kind 2).
        ParseSearchResult("AA", 2, c.xml.c_str(), goneSink);
        EXPECT_EQ(goneSink.posts.size(), c.posted ? 1u : 0u) << c.name << " (gone)";
    }
}

TEST(SearchResult, KindsPostRecordOrMacBuffer)
{
    CollectingSink sink;
    // Kind 3 posts a PRESENT record and kind 2 posts a GONE notice whose lParam is the MAC string;
    // kinds 0 and 4 post nothing.
    ParseSearchResult("00:1a:2b:3c:4d:5e", 3, FULL_REPORT, sink);
    ParseSearchResult("00:1a:2b:3c:4d:5e", 2, FULL_REPORT, sink);
    ParseSearchResult("00:1a:2b:3c:4d:5e", 0, FULL_REPORT, sink);
    ParseSearchResult("00:1a:2b:3c:4d:5e", 4, FULL_REPORT, sink);
    ASSERT_EQ(sink.posts.size(), 2u);
    EXPECT_EQ(sink.posts[0].wParam, SEARCH_NOTIFY_PRESENT);
    EXPECT_EQ(sink.posts[1].wParam, SEARCH_NOTIFY_GONE);
    const char* mac = static_cast<const char*>(sink.posts[1].lParam);
    EXPECT_STREQ(mac, "00:1a:2b:3c:4d:5e");
}

TEST(SearchResult, OverlongValuesAreCutToTheFieldWidth)
{
    std::string longText(200, 'x');
    // Each 200-character value is cut to fit its field, leaving room for the terminator: devName
    // keeps 63 characters, productModel 23, and ip, mask, softwareVer and the overlong MAC 19
    // each.
    auto info =
        ParseOne(Report("<tcpIp><ipAddr><item><ip>" + longText + "</ip><mask>" + longText +
                        "</mask></item></ipAddr></tcpIp><productInfo><devName>" + longText +
                        "</devName><productModel>" + longText + "</productModel><softwareVer>" +
                        longText + "</softwareVer></productInfo>"),
                 "00:11:22:33:44:55:66:77:88:99");
    ASSERT_TRUE(info);
    EXPECT_EQ(std::strlen(info->ip), 19u);
    EXPECT_EQ(std::strlen(info->mask), 19u);
    EXPECT_EQ(std::strlen(info->devName), 63u);
    EXPECT_EQ(std::strlen(info->productModel), 23u);
    EXPECT_EQ(std::strlen(info->softwareVer), 19u);
    EXPECT_EQ(std::strlen(info->mac), 19u);
    // A productInfo without a build element leaves build at -1.
    EXPECT_EQ(info->build, -1);

    CollectingSink sink;
    // A gone notice copies the MAC into a buffer of the same width, keeping 19 characters.
    ParseSearchResult(longText.c_str(), 2, Report("").c_str(), sink);
    ASSERT_EQ(sink.posts.size(), 1u);
    EXPECT_EQ(std::strlen(static_cast<const char*>(sink.posts[0].lParam)), 19u);
}

TEST(SoftwareVersion, BuildBetaAnd342Rules)
{
    struct Case
    {
        const char* version;
        int build;
        const char* mask2;
        const char* shown;
    };
    // The build goes in parentheses before each "beta", or at the end, and is left out when it is
    // -1. For 3.4.2, mask2's leading number is added as a fourth part unless it is 0, 255 or
    // missing, and an overlong number shows as 999999999.
    const Case cases[] = {
        {"3.4.1beta", 12, "", "3.4.1(12)beta"},
        {"3.4.2", 7, "9.0.0.0", "3.4.2.9(7)"},
        {"3.4.2", -1, "255.255.0.0", "3.4.2"},
        {"3.4.2", -1, "0.0.0.0", "3.4.2"},
        {"3.4.2", 5, "", "3.4.2(5)"},
        {"3.4.2", -1, "10", "3.4.2.10"},
        {"3.4.2beta", 1, "12.1.1.1", "3.4.2.12(1)beta"},
        {"4.0.0", -1, "", "4.0.0"},
        {"4.0.0", 100, "", "4.0.0(100)"},
        {"betabeta", 2, "", "(2)beta(2)beta"},
        {"", 0, "", "(0)"},
        {"3.4.2", -1, "x.1", "3.4.2"},
        {"3.4.2", -1, "9999999999999.0", "3.4.2.999999999"},
    };
    for (const auto& c : cases) {
        // A zeroed record leaves unset fields as empty strings; strncpy with size minus one keeps
        // the terminator.
        DEVICE_SEARCH_INFO info{};
        std::strncpy(info.softwareVer, c.version, sizeof(info.softwareVer) - 1);
        std::strncpy(info.mask2, c.mask2, sizeof(info.mask2) - 1);
        info.build = c.build;
        EXPECT_EQ(CDeviceRows::ComposeSoftwareVersion(info), c.shown)
            << c.version << " " << c.build;
    }
}

TEST(SoftwareVersion, ReportWithoutProductInfoShowsBuildZero)
{
    // Without productInfo, build is 0 rather than -1, so the version shows as "(0)"; the empty
    // version counts as generation 4.
    auto info = ParseOne(Report("<port><dataPort>1</dataPort></port>"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->build, 0);
    EXPECT_EQ(CDeviceRows::ComposeSoftwareVersion(*info), "(0)");
    EXPECT_EQ(CDeviceRows::Generation(*info), 4);

    // With productInfo but no build, the version is shown alone.
    auto noBuild = ParseOne(Report("<productInfo><softwareVer>4.1</softwareVer></productInfo>"));
    ASSERT_TRUE(noBuild);
    EXPECT_EQ(CDeviceRows::ComposeSoftwareVersion(*noBuild), "4.1");
}

class DeviceRowsTest : public ::testing::Test
{
protected:
    // Runs a report through the parser and hands each post to the table, which must accept it
    // (returning 1) and takes ownership of it.
    void Post(const char* mac, int kind, const std::string& xml)
    {
        CollectingSink sink;
        ParseSearchResult(mac, kind, xml.c_str(), sink);
        for (const auto& post : sink.Take()) {
            EXPECT_EQ(CDeviceRows::OnSearchNotify(table, post.wParam, post.lParam), 1);
        }
    }
    static std::string Device(const char* ip, const char* name)
    {
        return Report(std::string("<tcpIp><ipAddr><item><ip>") + ip +
                      "</ip></item></ipAddr></tcpIp><productInfo><devName>" + name +
                      "</devName><productModel>M</productModel><softwareVer>4.0.0</softwareVer>"
                      "<build>3</build></productInfo>");
    }

    CMemoryDeviceTable table;
};

TEST_F(DeviceRowsTest, NewDevicesGoOnTopWithTheirColumns)
{
    // Each new device is inserted at row 0. Its columns are: 0 empty, 1 IP, 2 MAC upper-cased, 3
    // name, 4 model, 5 composed version, while the record keeps the MAC as received.
    Post("00:1a:2b:00:00:01", 1, Device("10.0.0.1", "first"));
    Post("00:1a:2b:00:00:02", 1, Device("10.0.0.2", "second"));
    ASSERT_EQ(table.RowCount(), 2);
    EXPECT_EQ(table.Text(0, 1), "10.0.0.2");
    EXPECT_EQ(table.Text(0, 2), "00:1A:2B:00:00:02");
    EXPECT_EQ(table.Text(0, 3), "second");
    EXPECT_EQ(table.Text(0, 4), "M");
    EXPECT_EQ(table.Text(0, 5), "4.0.0(3)");
    EXPECT_EQ(table.Text(0, 0), "");
    EXPECT_EQ(table.Text(1, 3), "first");
    EXPECT_STREQ(table.Record(1)->mac, "00:1a:2b:00:00:01");
}

TEST_F(DeviceRowsTest, SameMacRefreshesInPlaceKeepingTickAndResult)
{
    Post("00:1a:2b:00:00:01", 1, Device("10.0.0.1", "first"));
    Post("00:1a:2b:00:00:02", 1, Device("10.0.0.2", "second"));
    // The tick and column 6 are set from outside the search and must survive a refresh.
    table.SetTicked(1, true);
    table.SetText(1, 6, "Success!");

    // Kind 3 for a known MAC rewrites the row's columns and record in place, without moving the
    // row.
    Post("00:1a:2b:00:00:01", 3, Device("10.0.0.9", "renamed"));
    ASSERT_EQ(table.RowCount(), 2);
    EXPECT_EQ(table.Text(1, 1), "10.0.0.9");
    EXPECT_EQ(table.Text(1, 3), "renamed");
    EXPECT_TRUE(table.IsTicked(1));
    EXPECT_EQ(table.Text(1, 6), "Success!");
    EXPECT_STREQ(table.Record(1)->ip, "10.0.0.9");

    // The stored MAC is compared exactly: other case is another device.
    Post("00:1A:2B:00:00:01", 1, Device("10.0.0.3", "upper"));
    EXPECT_EQ(table.RowCount(), 3);
}

TEST_F(DeviceRowsTest, GoneRemovesTheRowWhoseShownMacMatchesUpperCased)
{
    Post("00:1a:2b:00:00:01", 1, Device("10.0.0.1", "first"));
    Post("00:1a:2b:00:00:02", 1, Device("10.0.0.2", "second"));
    // Gone compares against the shown upper-case MAC, so any case of a known MAC removes its row,
    // while an unknown MAC changes nothing.
    Post("00:1a:2b:00:00:01", 2, Device("10.0.0.1", "first"));
    ASSERT_EQ(table.RowCount(), 1);
    EXPECT_EQ(table.Text(0, 3), "second");

    Post("aa:bb:cc:dd:ee:ff", 2, Device("10.0.0.1", "unknown"));
    EXPECT_EQ(table.RowCount(), 1);
    Post("00:1A:2B:00:00:02", 2, Device("10.0.0.2", "second"));
    EXPECT_EQ(table.RowCount(), 0);
}

TEST_F(DeviceRowsTest, InvalidUtf8NameShowsReplacementCharacter)
{
    // The invalid 0xFF byte is replaced by U+FFFD (EF BF BD), while the valid two-byte character
    // stays as it is.
    Post("00:1a:2b:00:00:01", 1, Device("10.0.0.1", "caf\xC3\xA9 \xFF"));
    EXPECT_EQ(table.Text(0, 3), "caf\xC3\xA9 \xEF\xBF\xBD");
}
