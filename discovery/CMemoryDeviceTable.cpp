/*
 * Keeps the device table as a vector of rows in memory. An out-of-range insert appends; every
 * other call with a bad row or column does nothing or answers empty, null or false.
 */
#include "CMemoryDeviceTable.h"

int CMemoryDeviceTable::RowCount() const
{
    return static_cast<int>(m_rows.size());
}

void CMemoryDeviceTable::InsertRow(int row)
{
    // Row -1, or row 5 in a 3-row table, becomes 3, so the new row is appended.
    if (row < 0 || row > RowCount()) {
        row = RowCount();
    }
    m_rows.insert(m_rows.begin() + row, ROW{});
}

void CMemoryDeviceTable::DeleteRow(int row)
{
    if (Valid(row)) {
        m_rows.erase(m_rows.begin() + row);
    }
}

std::string CMemoryDeviceTable::Text(int row, int column) const
{
    if (!Valid(row) || column < 0 || column >= COLUMNS) {
        return {};
    }
    return m_rows[static_cast<size_t>(row)].texts[static_cast<size_t>(column)];
}

void CMemoryDeviceTable::SetText(int row, int column, const std::string& text)
{
    if (Valid(row) && column >= 0 && column < COLUMNS) {
        m_rows[static_cast<size_t>(row)].texts[static_cast<size_t>(column)] = text;
    }
}

DEVICE_SEARCH_INFO* CMemoryDeviceTable::Record(int row) const
{
    return Valid(row) ? m_rows[static_cast<size_t>(row)].record.get() : nullptr;
}

void CMemoryDeviceTable::SetRecord(int row, DEVICE_SEARCH_INFO* record)
{
    if (Valid(row)) {
        m_rows[static_cast<size_t>(row)].record.reset(record);
    } else {
        // The table owns every record handed to it, even one for a row that does not exist, so it
        // is freed here.
        delete record;
    }
}

bool CMemoryDeviceTable::IsTicked(int row) const
{
    return Valid(row) && m_rows[static_cast<size_t>(row)].ticked;
}

void CMemoryDeviceTable::SetTicked(int row, bool ticked)
{
    if (Valid(row)) {
        m_rows[static_cast<size_t>(row)].ticked = ticked;
    }
}
