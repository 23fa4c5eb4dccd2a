/*
 * Checks that CRunReport::CsvField quotes fields holding commas or quotes, doubling the inner
 * quotes, and puts a quote before text that could start a spreadsheet formula.
 */
#include "CRunReport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(RunReport, CsvFieldsQuoteAndNeverStartAFormula)
{
    // Only plain numbers keep a leading minus: "-cmd" and "-1." gain the quote prefix, and "-12.5"
    // does not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cam-1", "cam-1"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"-cmd", "'-cmd"},
        {"-1", "-1"},
        {"-12.5", "-12.5"},
        {"-1+cmd|'/C calc'!A0", "'-1+cmd|'/C calc'!A0"},
        {"-1.", "'-1."},
        {"", ""},
    };
    for (const auto& [text, field] : cases) {
        EXPECT_EQ(CRunReport::CsvField(text), field) << text;
    }
}
