/*
 * Adapts a QTableWidget to the CDeviceTable interface, keeping one owned record per row in
 * m_records alongside the widget's rows. Row validity is judged by m_records alone. Rows must
 * therefore be added and removed only through this class, or the widget and the records fall out
 * of step.
 */
#include "CListDeviceTable.h"

#include <QTableWidget>

CListDeviceTable::CListDeviceTable(QTableWidget* widget) : m_widget(widget) {}

int CListDeviceTable::RowCount() const
{
    return static_cast<int>(m_records.size());
}

void CListDeviceTable::InsertRow(int row)
{
    // A row out of range is appended: InsertRow(-1) on a three-row table adds row 3.
    if (row < 0 || row > RowCount()) {
        row = RowCount();
    }
    m_widget->insertRow(row);
    for (int column = 0; column < m_widget->columnCount(); ++column) {
        auto* item = new QTableWidgetItem();
        // No item is editable; only column 0 gets a check box, and it starts unchecked.
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (column == 0) {
            flags |= Qt::ItemIsUserCheckable;
            item->setCheckState(Qt::Unchecked);
        }
        item->setFlags(flags);
        m_widget->setItem(row, column, item);
    }
    // The new row has no record until SetRecord is called.
    m_records.insert(m_records.begin() + row, nullptr);
}

void CListDeviceTable::DeleteRow(int row)
{
    if (!Valid(row)) {
        return;
    }
    m_widget->removeRow(row);
    m_records.erase(m_records.begin() + row);
}

std::string CListDeviceTable::Text(int row, int column) const
{
    QTableWidgetItem* item = Valid(row) ? m_widget->item(row, column) : nullptr;
    return item ? item->text().toStdString() : std::string();
}

void CListDeviceTable::SetText(int row, int column, const std::string& text)
{
    QTableWidgetItem* item = Valid(row) ? m_widget->item(row, column) : nullptr;
    if (item) {
        item->setText(QString::fromStdString(text));
    }
}

DEVICE_SEARCH_INFO* CListDeviceTable::Record(int row) const
{
    return Valid(row) ? m_records[static_cast<size_t>(row)].get() : nullptr;
}

void CListDeviceTable::SetRecord(int row, DEVICE_SEARCH_INFO* record)
{
    if (Valid(row)) {
        // Takes ownership of record and frees the previous one. For an invalid row, the record is
        // freed at once, so it is never leaked.
        m_records[static_cast<size_t>(row)].reset(record);
    } else {
        delete record;
    }
}

bool CListDeviceTable::IsTicked(int row) const
{
    QTableWidgetItem* item = Valid(row) ? m_widget->item(row, 0) : nullptr;
    return item && item->checkState() == Qt::Checked;
}

void CListDeviceTable::SetTicked(int row, bool ticked)
{
    QTableWidgetItem* item = Valid(row) ? m_widget->item(row, 0) : nullptr;
    if (item) {
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
}

void CListDeviceTable::DeleteAllRows()
{
    // Empties the widget and frees every record.
    m_widget->setRowCount(0);
    m_records.clear();
}
