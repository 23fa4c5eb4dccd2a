#pragma once

#include "CDeviceTable.h"
#include "DeviceSearchInfo.h"

#include <QColor>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

class CDeviceSortProxy;
class QStandardItemModel;
class QTableView;

// The device table of the dialog. Rows keep the order the row logic gives
// them (the newest device on top); the view shows them sorted (by IP address
// until a header is clicked). Column 0 carries the check box, and each row's
// record is kept beside it. A result cell is tinted by what kind of result
// it holds; its text stays, so the colour is never the only sign.
class CListDeviceTable : public CDeviceTable
{
public:
    enum RESULT_KIND
    {
        RESULT_NONE,      // empty
        RESULT_SUCCESS,   // "Success!"
        RESULT_NOT_TRIED, // not started, or a device of another product type
        RESULT_FAILURE,   // any other text
    };

    // Builds the model and the sorting behind the view.
    CListDeviceTable(QTableView* view, int columns);
    ~CListDeviceTable() override;
    CListDeviceTable(const CListDeviceTable&) = delete;
    CListDeviceTable& operator=(const CListDeviceTable&) = delete;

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

    void SetHeaders(const QStringList& headers);
    // The reason of a result, shown over its cell.
    void SetToolTip(int row, int column, const QString& text);

    // The kind of a result text, in either language; its tint (none for
    // RESULT_NONE).
    static RESULT_KIND ResultKind(const std::string& text);
    static QColor ResultColour(RESULT_KIND kind);

private:
    bool Valid(int row) const { return row >= 0 && row < RowCount(); }

    QTableView* m_view;
    QStandardItemModel* m_model;
    CDeviceSortProxy* m_proxy;
    std::vector<std::unique_ptr<DEVICE_SEARCH_INFO>> m_records;
};
