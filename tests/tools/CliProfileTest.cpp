/*
 * Runs moravel-cli pack and inspect as a child process in a temporary folder. pack builds a .fac
 * profile from a customer text, product-type texts and images, and inspect reads it back as text
 * or JSON. The tests compare inspect's output with what was packed, with a load through the
 * library's CProfile, and with a digest from sha256sum. Error cases check for exit status 2, empty
 * standard output, a message on standard error, and that neither out.fac nor out.fac.part is left
 * behind. The CliProfile fixture owns the folder and passes a locale through LC_ALL, so messages
 * can be checked in more than one language.
 */
#include "CProfile.h"
#include "CProfileWriter.h"
#include "CliRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode writes the text exactly as given, so CR LF and LF line ends reach pack
    // unchanged.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class CliProfile : public testing::Test
{
protected:
    // Runs moravel-cli in the test's folder with the given locale.
    CLI_RUN Run(const std::string& arguments, const std::string& locale = "C")
    {
        // The default locale C gives the English messages; the error test passes Chinese locales
        // to get the other texts.
        return RunCli(m_dir.Path(), arguments, "LC_ALL=" + locale);
    }

    void Write(const std::string& name, const std::string& text)
    {
        WriteText(m_dir.Path() / name, text);
    }

    std::filesystem::path Path(const std::string& name) const { return m_dir.Path() / name; }

    // A profile with two product types and two images, packed by the tool.
    void PackSample()
    {
        // Per the inspect expectation below, each type lists Lang and Tz from this text plus its
        // own Model: Tz=8 here wins over zeta's Tz=1, and no Ntp item appears.
        Write("customer.txt", "[IPCamera-Config-File]\r\nLang=en\r\nNtp=pool # note\r\nTz=8\r\n");
        Write("zeta.txt", "[IPCamera-Config-File]\r\nTz=1\r\nModel=Z\r\n");
        // alpha's text has no line end after its last line.
        Write("alpha.txt", "[IPCamera-Config-File]\r\nModel=A");
        // Images of 100 and 8 bytes, which inspect reports with plainSize 100 and 8 and size 104
        // and 16.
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
    // The digest has a test of its own.
    ASSERT_TRUE(doc.contains("sha256"));
    doc.erase("sha256");

    // Product types keep the order of the --product-type options, zeta as 0 and alpha as 1. The
    // images go by name, title_icon.png to titleLogo and wallpaper.jpg to wallpaper.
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
    // The library loads the packed file and names ordinal 1, the alpha type, as its default
    // product type.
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
    // The packed profile with its last three bytes cut off.
    Write("cut.fac", sample.substr(0, sample.size() - 3));
    // pack refuses such a text, so the damaged profile is written directly.
    CProfileWriter writer;
    writer.SetCustomer("C", "[IPCamera-Config-File]\r\nLang=en\r\n");
    writer.AddProductType("T", "Model=X\r\n");
    std::string error;
    ASSERT_TRUE(writer.WriteFile(Path("nomarker.fac").string(), error)) << error;

    struct Case
    {
        const char* arguments;
        const char* locale;
        const char* text;
    };
    // zh_CN, zh_TW and zh_HK get the Chinese text and zh_SG the English one; for a missing file
    // the message only has to name the file.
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

TEST_F(CliProfile, PackRefusesBadInputWithItsMessageAndWritesNoFile)
{
    // A customer text with only the header line, used wherever the customer content does not
    // matter.
    Write("c.txt", "[IPCamera-Config-File]\r\n");
    Write("t.txt", "[IPCamera-Config-File]\r\nModel=T\r\n");
    Write("nomarker.txt", "Model=X\r\n");
    Write("noequals.txt", "[IPCamera-Config-File]\nTz=8\nLang en\n# no = here\n");
    Write("start_2.png", "S");
    Write("lf.txt", "[IPCamera-Config-File]\nLang=en\n");
    Write("logo.png", "L");
    // A binary file, offered below as a customer text to be refused.
    Write("title.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0'));
    // 64 bytes, one more than the 63 a product type name may have.
    const std::string longName(64, 'N');
    struct Case
    {
        std::string arguments;
        const char* message; // part of standard error
    };
    const Case cases[] = {
        {"", "no command given"},
        {"pack --customer C --output out.fac", "--customer-config"},
        {"pack --customer C --customer-config missing.txt --product-type T=t.txt --output out.fac",
         "cannot read missing.txt: No such file or directory"},
        {"pack --customer C --customer-config c.txt --product-type noequals --output out.fac",
         "NAME=FILE"},
        {"pack --customer C --customer-config c.txt --product-type T=missing.txt --output out.fac",
         "cannot read missing.txt"},
        {"pack --customer C --customer-config c.txt --product-type T=t.txt --image logo.png"
         " --output out.fac",
         "image name logo.png routes to no slot: name the slot with --image SLOT=FILE, SLOT one of "
         "loginLogo, titleLogo, TabletLogo, start, wallpaper\n"},
        {"pack --customer C --customer-config c.txt --product-type T=t.txt --image logo=logo.png"
         " --output out.fac",
         "--image expects FILE or SLOT=FILE with SLOT one of loginLogo, titleLogo, TabletLogo, "
         "start, wallpaper, not \"logo=logo.png\"\n"},
        {"pack --customer C --customer-config c.txt --product-type T=t.txt --image start=logo.png"
         " --image start_2.png --output out.fac",
         "two images for the start slot: logo.png and start_2.png"},
        {"pack --customer C --customer-config noequals.txt --product-type T=t.txt --output out.fac",
         "noequals.txt, line 3: a configuration line is KEY=VALUE (or a comment with #), not "
         "\"Lang en\"\n"},
        {"pack --customer C --customer-config c.txt --product-type T=t.txt --output "
         "missing/out.fac",
         "cannot write the profile missing/out.fac: folder missing: No such file or directory"},
        // The LF text would be mended, but nothing is written: no word of it.
        {"pack --customer C --customer-config lf.txt --product-type T=missing.txt --output out.fac",
         "cannot read missing.txt"},
        {"pack --customer C --customer-config lf.txt --product-type T=t.txt --output missing/o.fac",
         "cannot write the profile missing/o.fac"},
        {"pack --customer C --customer-config c.txt --product-type T=t.txt --image "
         "missing_icon.png --output out.fac",
         "cannot read missing_icon.png"},
        {"pack --customer '' --customer-config c.txt --product-type T=t.txt --output out.fac",
         "customer code is empty"},
        {"pack --customer C --customer-config c.txt --output out.fac", "no product type"},
        {"pack --customer C --customer-config c.txt --product-type T=t.txt --product-type T=c.txt"
         " --output out.fac",
         "product type T is given twice"},
        {"pack --customer C --customer-config c.txt --product-type " + longName +
             "=t.txt --output out.fac",
         "longer than 63 bytes"},
        {"pack --customer C --customer-config nomarker.txt --product-type T=t.txt --output out.fac",
         "nomarker.txt is not a configuration text"},
        {"pack --customer C --customer-config title.png --product-type T=t.txt --output out.fac",
         "title.png is not a configuration text"},
        {"pack --customer C --customer-config c.txt --product-type T=nomarker.txt --output out.fac",
         "nomarker.txt is not a configuration text"},
        {"inspect", "FILE"},
    };
    // Each refused command must leave no output file and no .part file. It must also print no note
    // about CR LF, even for the LF customer text, since nothing is written.
    for (const auto& c : cases) {
        CLI_RUN run = Run(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_FALSE(std::filesystem::exists(Path("out.fac"))) << c.arguments;
        EXPECT_FALSE(std::filesystem::exists(Path("out.fac.part"))) << c.arguments;
        EXPECT_EQ(run.err.find("CR LF"), std::string::npos) << c.arguments;
    }
}

// --image SLOT=FILE puts the image into that slot whatever its file's name;
// the name is kept when it reads back into the slot, else given the slot's
// routing word; a bare FILE goes by its name as before.
TEST_F(CliProfile, PackPutsEachImageIntoItsSlot)
{
    Write("c.txt", "[IPCamera-Config-File]\r\nLang=en\r\n");
    struct Case
    {
        const char* image;
        std::string bytes;
        const char* slot;
        const char* name; // the entry as inspect lists it
    };
    // Each slot gets an image with a different byte count, so plainSize shows which file landed
    // where. Only wallpaper.jpg keeps its name; the others are renamed as listed, e.g.
    // my_title.png in loginLogo becomes icon.png.
    const Case cases[] = {
        {"titleLogo=logo.png", "T1", "titleLogo", "title_logo.png"},
        {"loginLogo=my_title.png", "L22", "loginLogo", "icon.png"},
        {"TabletLogo=tablet.png", "B333", "TabletLogo", "TabletLogo_tablet.png"},
        {"start=boot.png", "S4444", "start", "start_boot.png"},
        {"wallpaper=wallpaper.jpg", "W55555", "wallpaper", "wallpaper.jpg"},
    };
    std::string arguments = "pack --customer C --customer-config c.txt --product-type T=c.txt"
                            " --output slots.fac";
    for (const auto& c : cases) {
        const std::string image = c.image;
        // Creates the file named after the '=' with that case's bytes.
        Write(image.substr(image.find('=') + 1), c.bytes);
        arguments += std::string(" --image ") + c.image;
    }
    const CLI_RUN pack = Run(arguments);
    ASSERT_EQ(pack.status, 0) << pack.err;
    const CLI_RUN inspect = Run("inspect slots.fac --json");
    ASSERT_EQ(inspect.status, 0) << inspect.err;
    const auto images = nlohmann::json::parse(inspect.out)["images"];
    ASSERT_EQ(images.size(), std::size(cases)) << inspect.out;
    // inspect lists the images in the order they were given, so entry i belongs to case i.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].image);
        EXPECT_EQ(images[i].value("slot", ""), cases[i].slot);
        EXPECT_EQ(images[i].value("name", ""), cases[i].name);
        EXPECT_EQ(images[i].value("plainSize", 0), int(cases[i].bytes.size()));
    }
}

TEST_F(CliProfile, PackWritesLfTextsWithCrLfAndSaysSo)
{
    const std::string customer = "[IPCamera-Config-File]\nLang=en\nTz=8\n";
    const std::string type = "[IPCamera-Config-File]\nModel=A\nNtp=pool\n";
    // Turns each LF into CR LF, leaving every other character as it is.
    auto crlf = [](std::string text) {
        std::string out;
        for (char c : text) {
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        return out;
    };
    Write("lf-customer.txt", customer);
    Write("lf-type.txt", type);
    Write("crlf-customer.txt", crlf(customer));
    Write("crlf-type.txt", crlf(type));
    CLI_RUN lf = Run("pack --customer ACME --customer-config lf-customer.txt"
                     " --product-type IPC2124=lf-type.txt --output lf.fac");
    ASSERT_EQ(lf.status, 0) << lf.err;
    EXPECT_NE(lf.err.find("lf-customer.txt: lines ending in LF written with CR LF"),
              std::string::npos)
        << lf.err;
    EXPECT_NE(lf.err.find("lf-type.txt: lines ending in LF"), std::string::npos) << lf.err;
    CLI_RUN crlfRun = Run("pack --customer ACME --customer-config crlf-customer.txt"
                          " --product-type IPC2124=crlf-type.txt --output crlf.fac");
    ASSERT_EQ(crlfRun.status, 0) << crlfRun.err;
    EXPECT_EQ(crlfRun.err.find("CR LF"), std::string::npos) << crlfRun.err;

    CLI_RUN lfItems = Run("inspect lf.fac --json");
    CLI_RUN crlfItems = Run("inspect crlf.fac --json");
    ASSERT_EQ(lfItems.status, 0) << lfItems.err;
    ASSERT_EQ(crlfItems.status, 0) << crlfItems.err;
    auto lfJson = nlohmann::json::parse(lfItems.out);
    auto crlfJson = nlohmann::json::parse(crlfItems.out);
    ASSERT_EQ(lfJson["productTypes"].size(), 1u);
    EXPECT_EQ(lfJson["productTypes"][0]["items"], crlfJson["productTypes"][0]["items"]);
    // At least Lang, Tz, Model and Ntp are expected, so a text whose lines run together fails
    // here.
    EXPECT_GE(lfJson["productTypes"][0]["items"].size(), 4u)
        << "the LF texts parsed to fewer items than they hold";
    // Same content, same bytes: the files themselves are equal too.
    EXPECT_EQ(lfJson["sha256"], crlfJson["sha256"]);
}

TEST_F(CliProfile, InspectShowsTheFilesSha256)
{
    PackSample();
    // Known digest of the file's bytes, computed apart from the tool.
    const std::string command =
        "cd '" + m_dir.Path().string() + "' && sha256sum sample.fac | cut -c1-64 > sum.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string expected = ReadText(Path("sum.txt"));
    expected.resize(64);
    CLI_RUN json = Run("inspect sample.fac --json");
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out).value("sha256", ""), expected);
    CLI_RUN text = Run("inspect sample.fac");
    EXPECT_NE(text.out.find("sha256: " + expected + "\n"), std::string::npos) << text.out;
}

TEST_F(CliProfile, HelpGoesToStandardOutput)
{
    // --help exits with 0 and prints the usage, naming both commands, on standard output.
    CLI_RUN run = Run("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("inspect"), std::string::npos);
    EXPECT_NE(run.out.find("pack"), std::string::npos);
}
