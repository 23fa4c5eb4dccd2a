#pragma once

#include <QStringList>
#include <QTableView>

#include <map>
#include <vector>

class QStandardItemModel;

// The device table's view: every column as wide as its header and its
// texts, the last one taking what is left. When the view is too narrow the
// columns named as shrinkable give way first, the widest first, so that the
// last column stays whole and no horizontal scroll bar appears; no header is
// cut.
class CDeviceTableView : public QTableView
{
public:
    explicit CDeviceTableView(QWidget* parent);

    void setModel(QAbstractItemModel* model) override;

    // Texts a column must show in full before any row holds them: every
    // result text, so that no result is ever cut, whichever comes.
    void SetReservedTexts(int column, const QStringList& texts);
    // Columns that give way first, the widest of them first; the others (but
    // the last) only after them.
    void SetShrinkFirst(std::vector<int> columns);

    // Widths for the present content and viewport.
    void FitColumns();

protected:
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // What the column needs: its header, its cells and its reserved texts.
    int NeededWidth(int column) const;
    int CellWidth(const QModelIndex& index) const;
    int TextWidth(const QString& text) const;
    int HeaderWidth(int column, bool sorted) const;
    bool Titled(int column) const;
    void MeasureAll();
    void MeasureReserved();
    void OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);

    QStandardItemModel* m_probe;     // one cell, to measure a text as a cell would show it
    std::vector<int> m_contentWidth; // by column, the widest cell so far
    std::map<int, QStringList> m_reservedTexts;
    std::map<int, int> m_reservedWidth;
    std::vector<int> m_shrinkFirst;
};
