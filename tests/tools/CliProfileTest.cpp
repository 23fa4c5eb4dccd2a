#include "CProfile.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef MORAVEL_CLI_PATH

namespace {

struct CLI_RUN
{
    int status;
    std::string out;
    std::string err;
};

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class CliProfile : public testing::Test
{
protected:
    // Runs moravel-cli in the test's folder with the given locale.
    CLI_RUN Run(const std::string& arguments, const std::string& locale = "C")
    {
        std::string command = "cd '" + m_dir.Path().string() +
                              "' && env MORAVEL_LOG_FILE= LC_ALL=" + locale + " '" +
                              MORAVEL_CLI_PATH + "' " + arguments + " >cli.out 2>cli.err";
        int raw = std::system(command.c_str());
        CLI_RUN run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(m_dir.Path() / "cli.out"),
                    ReadText(m_dir.Path() / "cli.err")};
        return run;
    }

    void Write(const std::string& name, const std::string& text)
    {
        WriteText(m_dir.Path() / name, text);
    }

    std::filesystem::path Path(const std::string& name) const { return m_dir.Path() / name; }

    // A profile with two product types and two images, packed by the tool.
    void PackSample()
    {
        Write("customer.txt", "[IPCamera-Config-File]\r\nLang=en\r\nNtp=pool # note\r\nTz=8\r\n");
        Write("zeta.txt", "[IPCamera-Config-File]\r\nTz=1\r\nModel=Z\r\n");
        Write("alpha.txt", "[IPCamera-Config-File]\r\nModel=A");
        Write("title_icon.png", std::string(100, 'T'));
        Write("wallpaper.jpg", std::string(8, 'W'));
        CLI_RUN run = Run("pack --customer ACME --customer-config customer.txt"
                          " --image title_icon.png --image wallpaper.jpg"
                          " --product-type zeta=zeta.txt --product-type alpha=alpha.txt"
                          " --output sample.fac");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
    }

    TempDir m_dir;
};

} // namespace

TEST_F(CliProfile, InspectJsonShowsWhatPackWrote)
{
    PackSample();
    CLI_RUN run = Run("inspect sample.fac --json");
    ASSERT_EQ(run.status, 0) << run.err;
    nlohmann::json doc = nlohmann::json::parse(run.out);

    nlohmann::json expected = R"({
      "customer": "ACME",
      "images": [
        {"name": "title_icon.png", "slot": "titleLogo", "size": 104, "plainSize": 100},
        {"name": "wallpaper.jpg", "slot": "wallpaper", "size": 16, "plainSize": 8}
      ],
      "productTypes": [
        {"ordinal": 0, "name": "zeta", "size": 40, "items": [
          {"key": "Lang", "value": "en"}, {"key": "Tz", "value": "8"},
          {"key": "Model", "value": "Z"}]},
        {"ordinal": 1, "name": "alpha", "size": 32, "items": [
          {"key": "Lang", "value": "en"}, {"key": "Tz", "value": "8"},
          {"key": "Model", "value": "A"}]}
      ]
    })"_json;
    EXPECT_EQ(doc, expected) << doc.dump(2);

    // The same file through the library: the round trip keeps the sections.
    CProfile profile;
    ASSERT_EQ(profile.LoadProfileFile(Path("sample.fac").string()), CProfile::LOAD_OK);
    EXPECT_EQ(profile.DefaultProductType(), 1);
}

TEST_F(CliProfile, InspectTextListsTheSameProfile)
{
    PackSample();
    CLI_RUN run = Run("inspect sample.fac");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("customer: ACME\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("title_icon.png"), std::string::npos);
    EXPECT_NE(run.out.find("Model=A"), std::string::npos);
}

TEST_F(CliProfile, ProfileErrorsPrintTheDialogTextAndExit2)
{
    PackSample();
    std::string sample = ReadText(Path("sample.fac"));
    Write("cut.fac", sample.substr(0, sample.size() - 3));
    Write("nomarker.txt", "Model=X\r\n");
    ASSERT_EQ(Run("pack --customer C --customer-config customer.txt"
                  " --product-type T=nomarker.txt --output nomarker.fac")
                  .status,
              0);

    struct Case
    {
        const char* arguments;
        const char* locale;
        const char* text;
    };
    const Case cases[] = {
        {"inspect cut.fac --json", "C", "The configuration file is not in the correct format!"},
        {"inspect cut.fac", "zh_CN.UTF-8", "配置文件格式不正确！"},
        {"inspect cut.fac", "zh_TW.UTF-8", "配置文件格式不正确！"},
        {"inspect cut.fac", "zh_SG.UTF-8", "The configuration file is not in the correct format!"},
        {"inspect nomarker.fac --json", "C", "The configuration file is incorrect!"},
        {"inspect nomarker.fac", "zh_HK.UTF-8", "配置文件有误！"},
        {"inspect missing.fac", "C", "missing.fac"},
    };
    for (const auto& c : cases) {
        CLI_RUN run = Run(c.arguments, c.locale);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
        EXPECT_NE(run.err.find(c.text), std::string::npos) << c.arguments << ": " << run.err;
    }
}

TEST_F(CliProfile, PackRefusesBadUsageWithoutWritingAFile)
{
    Write("c.txt", "[IPCamera-Config-File]\r\n");
    Write("logo.png", "L");
    const char* cases[] = {
        "",
        "pack --customer C --output out.fac",
        "pack --customer C --customer-config missing.txt --output out.fac",
        "pack --customer C --customer-config c.txt --product-type noequals --output out.fac",
        "pack --customer C --customer-config c.txt --product-type T=missing.txt --output out.fac",
        "pack --customer C --customer-config c.txt --image logo.png --output out.fac",
        "pack --customer C --customer-config c.txt --image missing_icon.png --output out.fac",
        "inspect",
    };
    for (const char* arguments : cases) {
        CLI_RUN run = Run(arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_FALSE(run.err.empty()) << arguments;
        EXPECT_FALSE(std::filesystem::exists(Path("out.fac"))) << arguments;
    }
}

TEST_F(CliProfile, HelpGoesToStandardOutput)
{
    CLI_RUN run = Run("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("inspect"), std::string::npos);
    EXPECT_NE(run.out.find("pack"), std::string::npos);
}

#endif
