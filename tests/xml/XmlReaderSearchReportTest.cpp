/*
 * Checks how CXmlReader serves a reader of search replies: ReadReport finds multicastSearchResult,
 * drops the report when productInfo has a productSeries without the required marker text, then
 * reads the first two address items under tcpIp/ipAddr, the two ports and the productInfo fields
 * into a Report. Each section is entered, read and left with its level rewound, so the next search
 * starts at the first sibling again. The tests compare the result with FullReport for the sample
 * report, a reordered and padded one and a damaged one, and cover empty, truncated and dropped
 * input.
 */
#include "CXmlReader.h"
#include "SampleSearchReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

// The search-result parser's walk over a report: find and step in, read each
// field with the level rewound after it, so section and field order do not
// matter.
namespace {

// Fields default to 0 and empty; build becomes -1 as soon as productInfo is present, so 0 means no
// productInfo and -1 productInfo without a build.
struct Report
{
    int dataPort = 0;
    int httpPort = 0;
    std::string ip, ip2, mask, mask2, productModel, devName, softwareVer;
    int build = 0;

    bool operator==(const Report&) const = default;
};

// Text of the first element with that name from the current position at this level, or empty if
// there is none; the level is rewound either way so the next Field searches from its start.
std::string Field(CXmlReader& doc, const char* name)
{
    std::string text;
    if (doc.FindElement(name)) {
        text = doc.ElementText();
    }
    doc.RewindElements();
    return text;
}

// Reads ip and mask from the current item's children, rewinding between them so mask is found even
// when it comes before ip; a missing child leaves its output unchanged.
void ReadItem(CXmlReader& doc, std::string& ip, std::string& mask)
{
    if (doc.FindChildElement("ip")) {
        ip = doc.ChildElementText();
    }
    doc.RewindChildren();
    if (doc.FindChildElement("mask")) {
        mask = doc.ChildElementText();
    }
    doc.RewindChildren();
}

std::optional<Report> ReadReport(const std::string& xml)
{
    CXmlReader doc(xml.data(), xml.size());
    if (!doc.FindElement("multicastSearchResult")) {
        return std::nullopt;
    }
    doc.EnterElement();
    // The series check comes first: a productSeries lacking the marker text drops the report,
    // while a missing productSeries keeps it.
    if (doc.FindElement("productInfo")) {
        doc.EnterElement();
        if (doc.FindElement("productSeries") &&
            doc.ElementText().find("KRV") == std::string::npos) {
            return std::nullopt;
        }
        // Leave and rewind, so the searches for tcpIp, port and productInfo below start from the
        // first section whatever order the sections come in.
        doc.LeaveElement();
        doc.RewindElements();
    }
    Report report;
    if (doc.FindElement("tcpIp")) {
        doc.EnterElement();
        if (doc.FindElement("ipAddr")) {
            doc.EnterElement();
            if (doc.FindElement("item")) {
                ReadItem(doc, report.ip, report.mask);
            }
            // The second search continues after the first item, giving the second address; any
            // further item is ignored.
            if (doc.FindElement("item")) {
                ReadItem(doc, report.ip2, report.mask2);
            }
            doc.LeaveElement();
            doc.RewindElements();
        }
        doc.LeaveElement();
        doc.RewindElements();
    }
    if (doc.FindElement("port")) {
        doc.EnterElement();
        // atoi gives 0 for an absent or non-numeric port.
        report.dataPort = std::atoi(Field(doc, "dataPort").c_str());
        report.httpPort = std::atoi(Field(doc, "httpPort").c_str());
        doc.LeaveElement();
        doc.RewindElements();
    }
    if (doc.FindElement("productInfo")) {
        doc.EnterElement();
        report.devName = Field(doc, "devName");
        report.productModel = Field(doc, "productModel");
        report.softwareVer = Field(doc, "softwareVer");
        report.build = -1;
        if (doc.FindElement("build")) {
            report.build = std::atoi(doc.ElementText().c_str());
        }
        // build is read without Field, so this level is rewound separately before leaving it.
        doc.RewindElements();
        doc.LeaveElement();
        doc.RewindElements();
    }
    return report;
}

const char* const FULL_REPORT = SAMPLE_SEARCH_REPORT;

// The values the sample report must yield.
Report FullReport()
{
    Report report;
    report.dataPort = 6036;
    report.httpPort = 80;
    report.ip = "192.168.1.64";
    report.mask = "255.255.255.0";
    report.ip2 = "169.254.10.20";
    report.mask2 = "255.255.0.0";
    report.productModel = "IPC2124";
    report.devName = "Front door";
    report.softwareVer = "4.0.1beta";
    report.build = 210;
    return report;
}

TEST(XmlReaderSearchReport, FullReport)
{
    CXmlReader doc(FULL_REPORT, std::strlen(FULL_REPORT));
    EXPECT_TRUE(doc.WellFormed());
    EXPECT_EQ(ReadReport(FULL_REPORT), FullReport());
}

TEST(XmlReaderSearchReport, OrderOfSectionsAndFieldsDoesNotMatter)
{
    // Sections and fields in reverse order, with extra elements and a comment mixed in; the item
    // under "extra" is never taken as an address because items are searched only inside
    // tcpIp/ipAddr, and a series holding the marker inside other text passes.
    const std::string xml = R"(<multicastSearchResult>
<productInfo><build>210</build><softwareVer>4.0.1beta</softwareVer><vendorExtra a="1"/>
<productModel>IPC2124</productModel><devName>Front door</devName>
<productSeries>xKRVx</productSeries></productInfo>
<port><httpPort>80</httpPort><dataPort>6036</dataPort></port>
<extra><item><ip>1.1.1.1</ip></item></extra>
<tcpIp><ipAddr><item><mask>255.255.255.0</mask><ip>192.168.1.64</ip></item>
<!-- second address --><item><mask>255.255.0.0</mask><ip>169.254.10.20</ip></item>
</ipAddr></tcpIp></multicastSearchResult>)";
    EXPECT_EQ(ReadReport(xml), FullReport());
}

TEST(XmlReaderSearchReport, SingleItemLeavesSecondAddressEmpty)
{
    const std::string xml = "<multicastSearchResult><tcpIp><ipAddr><item><ip>10.0.0.2</ip>"
                            "<mask>255.0.0.0</mask></item></ipAddr></tcpIp>"
                            "</multicastSearchResult>";
    const auto report = ReadReport(xml);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->ip, "10.0.0.2");
    EXPECT_EQ(report->mask, "255.0.0.0");
    EXPECT_EQ(report->ip2, "");
    EXPECT_EQ(report->mask2, "");
    EXPECT_EQ(report->build, 0); // no productInfo at all
}

TEST(XmlReaderSearchReport, ProductInfoWithoutBuild)
{
    const std::string xml = "<multicastSearchResult><productInfo><devName>Caf&#xE9; &amp; bar"
                            "</devName></productInfo></multicastSearchResult>";
    const auto report = ReadReport(xml);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->build, -1);
    // "&#xE9;" decodes to its two UTF-8 bytes and "&amp;" to '&'.
    EXPECT_EQ(report->devName, "Caf\xC3\xA9 & bar");
}

TEST(XmlReaderSearchReport, Dropped)
{
    EXPECT_FALSE(ReadReport("<multicastSearchResult><productInfo><productSeries>ABC"
                            "</productSeries></productInfo></multicastSearchResult>"));
    // A probe document has no multicastSearchResult root, so it gives no report.
    EXPECT_FALSE(ReadReport("<multicastSearch><searchId>1</searchId></multicastSearch>"));
    EXPECT_FALSE(ReadReport(""));
    // "multicastSearchResult" is not "multicastSearch".
    EXPECT_FALSE(ReadReport("<multicastSearch/>"));
    // An empty productInfo has no productSeries, so the report is kept.
    EXPECT_TRUE(ReadReport("<multicastSearchResult><productInfo/></multicastSearchResult>"));
}

TEST(XmlReaderSearchReport, DamagedReportStillYieldsWhatCanBeRead)
{
    std::string xml = FULL_REPORT;
    // A stray end tag and a bad start tag before port make the document not well formed, yet every
    // field reads the same.
    xml.insert(xml.find("<port>"), "</stray><1bad>");
    CXmlReader doc(xml.data(), xml.size());
    EXPECT_FALSE(doc.WellFormed());
    EXPECT_EQ(ReadReport(xml), FullReport());
}

TEST(XmlReaderSearchReport, EveryTruncationParses)
{
    const std::string xml = FULL_REPORT;
    // Every prefix from empty up to one byte short must parse; any report that comes out must not
    // hold more devName than the full one's 10 bytes.
    for (size_t length = 0; length < xml.size(); ++length) {
        const auto report = ReadReport(xml.substr(0, length));
        if (report) {
            // Never more than the whole report has.
            EXPECT_LE(report->devName.size(), 10u) << length;
        }
    }
}

} // namespace
