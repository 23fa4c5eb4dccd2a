#pragma once

#include "CDeviceTable.h"
#include "DeviceSearchInfo.h"

#include <memory>
#include <vector>

class QTableWidget;

// The device table of the dialog: a QTableWidget whose column 0 carries the
// check box, with each row's record kept beside it.
class CListDeviceTable : public CDeviceTable
{
public:
    explicit CListDeviceTable(QTableWidget* widget);

    int RowCount() const override;
    void InsertRow(int row) override;
    void DeleteRow(int row) override;
    std::string Text(int row, int column) const override;
    void SetText(int row, int column, const std::string& text) override;
    DEVICE_SEARCH_INFO* Record(int row) const override;
    void SetRecord(int row, DEVICE_SEARCH_INFO* record) override;
    bool IsTicked(int row) const override;
    void SetTicked(int row, bool ticked) override;

    // Frees every row's record and empties the table.
    void DeleteAllRows();

private:
    bool Valid(int row) const { return row >= 0 && row < RowCount(); }

    QTableWidget* m_widget;
    std::vector<std::unique_ptr<DEVICE_SEARCH_INFO>> m_records;
};
