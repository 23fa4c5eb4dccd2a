/*
 * Wraps the device table's item model behind row-and-column calls. Row numbers are source-model
 * rows, kept in step with a parallel vector of owned records, while the view sees them through a
 * CDeviceSortProxy that starts sorted by IP. Calls with a row Valid rejects do nothing or return
 * an empty result. Result texts are classified against the string table in two languages and
 * tinted by their kind.
 */
#include "CListDeviceTable.h"

#include "CDeviceRows.h"
#include "CDeviceSortProxy.h"
#include "StringTable.h"

#include <QBrush>
#include <QStandardItemModel>
#include <QStringList>
#include <QTableView>

CListDeviceTable::CListDeviceTable(QTableView* view, int columns)
    : m_view(view), m_model(new QStandardItemModel(0, columns, view)),
      m_proxy(new CDeviceSortProxy(view, CDeviceRows::COLUMN_IP, CDeviceRows::COLUMN_MAC))
{
    m_proxy->setSourceModel(m_model);
    m_view->setModel(m_proxy);
    m_view->setSortingEnabled(true);
    // Rows show in IP order from the start, while the indices the other methods take stay those of
    // the source model.
    m_view->sortByColumn(CDeviceRows::COLUMN_IP, Qt::AscendingOrder);
}

CListDeviceTable::~CListDeviceTable() = default;

int CListDeviceTable::RowCount() const
{
    return static_cast<int>(m_records.size());
}

void CListDeviceTable::InsertRow(int row)
{
    if (row < 0 || row > RowCount()) {
        // An out-of-range row, such as -1, appends.
        row = RowCount();
    }
    QList<QStandardItem*> items;
    for (int column = 0; column < m_model->columnCount(); ++column) {
        auto* item = new QStandardItem();
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (column == CDeviceRows::COLUMN_CHECK) {
            flags |= Qt::ItemIsUserCheckable;
            // Setting the state also gives the check column a CheckStateRole value for the proxy
            // to sort on.
            item->setCheckState(Qt::Unchecked);
        }
        item->setFlags(flags);
        items << item;
    }
    m_model->insertRow(row, items);
    // A null record keeps the vector as long as the model; SetRecord fills the slot later.
    m_records.insert(m_records.begin() + row, nullptr);
}

void CListDeviceTable::DeleteRow(int row)
{
    if (!Valid(row)) {
        return;
    }
    m_model->removeRow(row);
    m_records.erase(m_records.begin() + row);
}

std::string CListDeviceTable::Text(int row, int column) const
{
    QStandardItem* item = Valid(row) ? m_model->item(row, column) : nullptr;
    // A row Valid rejects or a missing item gives an empty string.
    return item ? item->text().toStdString() : std::string();
}

void CListDeviceTable::SetText(int row, int column, const std::string& text)
{
    QStandardItem* item = Valid(row) ? m_model->item(row, column) : nullptr;
    if (!item) {
        return;
    }
    item->setText(QString::fromStdString(text));
    if (column == CDeviceRows::COLUMN_RESULT) {
        const QColor tint = ResultColour(ResultKind(text));
        // A kind without a tint clears both roles, so the theme's own colours return when a result
        // is emptied.
        item->setData(tint.isValid() ? QVariant(QBrush(tint)) : QVariant(), Qt::BackgroundRole);
        // Dark text on the light tint whatever the desktop's theme.
        item->setData(tint.isValid() ? QVariant(QBrush(Qt::black)) : QVariant(),
                      Qt::ForegroundRole);
    }
}

DEVICE_SEARCH_INFO* CListDeviceTable::Record(int row) const
{
    return Valid(row) ? m_records[static_cast<size_t>(row)].get() : nullptr;
}

void CListDeviceTable::SetRecord(int row, DEVICE_SEARCH_INFO* record)
{
    if (Valid(row)) {
        // The slot takes the record over; for a row outside the table it is deleted at once, so
        // the caller gives up the pointer either way.
        m_records[static_cast<size_t>(row)].reset(record);
    } else {
        delete record;
    }
}

bool CListDeviceTable::IsTicked(int row) const
{
    QStandardItem* item = Valid(row) ? m_model->item(row, CDeviceRows::COLUMN_CHECK) : nullptr;
    return item && item->checkState() == Qt::Checked;
}

void CListDeviceTable::SetTicked(int row, bool ticked)
{
    QStandardItem* item = Valid(row) ? m_model->item(row, CDeviceRows::COLUMN_CHECK) : nullptr;
    if (item) {
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
}

void CListDeviceTable::DeleteAllRows()
{
    // Model rows and records are cleared together so they stay the same length.
    m_model->removeRows(0, m_model->rowCount());
    m_records.clear();
}

void CListDeviceTable::SetHeaders(const QStringList& headers)
{
    m_model->setHorizontalHeaderLabels(headers);
}

void CListDeviceTable::SetToolTip(int row, int column, const QString& text)
{
    if (QStandardItem* item = Valid(row) ? m_model->item(row, column) : nullptr) {
        item->setToolTip(text);
    }
}

CListDeviceTable::RESULT_KIND CListDeviceTable::ResultKind(const std::string& text)
{
    if (text.empty()) {
        return RESULT_NONE;
    }
    struct KIND
    {
        int textId;
        RESULT_KIND kind;
    };
    // 1047: not started; 1013: refused for its product type, never contacted.
    static constexpr KIND KINDS[] = {
        {1011, RESULT_SUCCESS}, {1047, RESULT_NOT_TRIED}, {1013, RESULT_NOT_TRIED}};
    for (const KIND& entry : KINDS) {
        // A result is recognised whichever of the two languages it was written in; text matching
        // none of the ids counts as a failure.
        for (int language : {LANG_ID_ENGLISH_UK, LANG_ID_CHINESE_SIMPLIFIED}) {
            if (text == LoadResString(entry.textId, language)) {
                return entry.kind;
            }
        }
    }
    return RESULT_FAILURE;
}

QColor CListDeviceTable::ResultColour(RESULT_KIND kind)
{
    // Light tints, so that dark text stays readable on each.
    switch (kind) {
    case RESULT_SUCCESS:
        return {0xCF, 0xEB, 0xCF};
    case RESULT_NOT_TRIED:
        return {0xFF, 0xE8, 0xA8};
    case RESULT_FAILURE:
        return {0xF6, 0xC6, 0xC6};
    default:
        // RESULT_NONE and any other kind get an invalid colour, which SetText reads as no tint.
        return {};
    }
}
