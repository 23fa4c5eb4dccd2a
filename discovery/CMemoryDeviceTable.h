/*
 * Implements the device table without a window. Each row's seven column texts, owned record and
 * tick are held in a vector, and one helper checks the index before every access.
 */
#pragma once

#include "CDeviceTable.h"
#include "DeviceSearchInfo.h"

#include <array>
#include <memory>
#include <vector>

// A device table without a window: the command line's table and the tests'.
class CMemoryDeviceTable : public CDeviceTable
{
public:
    static constexpr int COLUMNS = 7;

    int RowCount() const override;
    void InsertRow(int row) override;
    void DeleteRow(int row) override;
    std::string Text(int row, int column) const override;
    void SetText(int row, int column, const std::string& text) override;
    DEVICE_SEARCH_INFO* Record(int row) const override;
    void SetRecord(int row, DEVICE_SEARCH_INFO* record) override;
    bool IsTicked(int row) const override;
    void SetTicked(int row, bool ticked) override;

private:
    struct ROW
    {
        std::array<std::string, COLUMNS> texts;
        // Owning pointer: erasing or replacing a row frees its record, which is how DeleteRow and
        // SetRecord keep the ownership rule.
        std::unique_ptr<DEVICE_SEARCH_INFO> record;
        bool ticked = false;
    };
    bool Valid(int row) const { return row >= 0 && row < RowCount(); }

    std::vector<ROW> m_rows;
};
