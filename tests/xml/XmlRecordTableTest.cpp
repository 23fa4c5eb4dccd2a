/*
 * Checks that the record table grows by at most one page per Grow call while keeping the records
 * already written, and that Trim cuts it to a given count, keeps those records, releases the rest
 * of its memory and can grow again. Fill writes records whose eight fields count up from the
 * index, and Holds checks the first and last of them, so a record moved to the wrong slot or
 * overwritten shows up.
 */
#include "XmlRecordTable.h"

#include <gtest/gtest.h>

namespace {

void Fill(XmlRecordTable& table, int32_t from, int32_t to)
{
    for (int32_t i = from; i < to; ++i) {
        table[i] = ElementRecord{i, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6, i + 7};
    }
}

bool Holds(const XmlRecordTable& table, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        // Only start and prevSibling are compared: with Fill's pattern, record 5 must read start 5
        // and prevSibling 12.
        if (table[i].start != i || table[i].prevSibling != i + 7) {
            return false;
        }
    }
    return true;
}

TEST(XmlRecordTable, GrowsOnePageAtATimeKeepingRecords)
{
    XmlRecordTable table;
    table.Grow(10);
    Fill(table, 0, 10);
    table.Grow(1000000); // at most to the end of the page after the last
    // Ten records sit in the first page, so one Grow asking for a million stops at the end of the
    // second page: exactly two pages.
    EXPECT_EQ(table.Size(), 2 * XmlRecordTable::PAGE_RECORDS);
    Fill(table, 10, table.Size());
    while (table.Size() < 1000000) {
        const int32_t before = table.Size();
        table.Grow(1000000);
        EXPECT_LE(table.Size() - before, XmlRecordTable::PAGE_RECORDS);
        Fill(table, before, table.Size());
    }
    EXPECT_EQ(table.Size(), 1000000);
    EXPECT_TRUE(Holds(table, table.Size()));
    // A request below the current size leaves the size as it is.
    table.Grow(5); // already held
    EXPECT_EQ(table.Size(), 1000000);
}

TEST(XmlRecordTable, TrimKeepsRecordsAndFreesTheRest)
{
    // The kept counts cover one record, part of a page, exactly one page, and one record past a
    // page boundary.
    for (int32_t keep : {1, 100, XmlRecordTable::PAGE_RECORDS, XmlRecordTable::PAGE_RECORDS + 1}) {
        XmlRecordTable table;
        while (table.Size() < 3 * XmlRecordTable::PAGE_RECORDS + 7) {
            const int32_t before = table.Size();
            table.Grow(3 * XmlRecordTable::PAGE_RECORDS + 7);
            Fill(table, before, table.Size());
        }
        table.Trim(keep);
        EXPECT_EQ(table.Size(), keep);
        EXPECT_TRUE(Holds(table, keep)) << keep;
        // Allowing only the kept records plus 1024 bytes means the pages beyond them cannot stay
        // allocated.
        EXPECT_LT(table.AllocatedBytes(), sizeof(ElementRecord) * keep + 1024) << keep;
        // Growing after Trim must still work and must leave the kept records untouched.
        table.Grow(keep + 10);
        Fill(table, keep, keep + 10);
        EXPECT_TRUE(Holds(table, keep + 10)) << keep;
    }
}

} // namespace
