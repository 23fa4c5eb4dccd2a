/*
 * Keeps the device table's column widths in step with what they show: it caches, per column, the
 * widest cell measured so far and the width of its reserved texts, and after each data, header,
 * font, sort or resize change FitColumns recomputes the widths. The last column stretches into
 * whatever the viewport leaves. The others get their needed width, plus a little air when there is
 * room, or are cut down by GiveWay, first among the shrink-first columns and then among the rest.
 * Widths come from the view's own delegate, so they match what it draws.
 */
#include "CDeviceTableView.h"

#include <QEvent>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionHeader>

#include <algorithm>
#include <numeric>

CDeviceTableView::CDeviceTableView(QWidget* parent)
    : QTableView(parent), m_probe(new QStandardItemModel(1, 1, this))
{
    m_probe->setItem(0, 0, new QStandardItem());
    horizontalHeader()->setStretchLastSection(true);
    // Fixed mode: widths come only from FitColumns, never from the user dragging a section.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(true);
    // A new column count leaves the cached widths the wrong length, so everything is measured
    // again.
    connect(horizontalHeader(), &QHeaderView::sectionCountChanged, this, [this] { MeasureAll(); });
    // The arrow moves to the clicked header, which needs room for it.
    connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this] { FitColumns(); });
}

void CDeviceTableView::setModel(QAbstractItemModel* newModel)
{
    if (model() != nullptr) {
        // Drops every connection from the previous model, so its signals no longer reach these
        // handlers.
        disconnect(model(), nullptr, this, nullptr);
    }
    QTableView::setModel(newModel);
    if (newModel == nullptr) {
        return;
    }
    connect(newModel, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                OnDataChanged(topLeft, bottomRight);
            });
    connect(newModel, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                // The column count comes from the cache, which MeasureAll sizes; while it is
                // empty, new rows are left unmeasured.
                const int columns = int(m_contentWidth.size());
                if (columns > 0) {
                    OnDataChanged(model()->index(first, 0), model()->index(last, columns - 1));
                }
            });
    // A row that goes may have held the widest text.
    connect(newModel, &QAbstractItemModel::rowsRemoved, this, [this] { MeasureAll(); });
    connect(newModel, &QAbstractItemModel::modelReset, this, [this] { MeasureAll(); });
    connect(newModel, &QAbstractItemModel::headerDataChanged, this, [this] { FitColumns(); });
    MeasureAll();
}

void CDeviceTableView::SetReservedTexts(int column, const QStringList& texts)
{
    m_reservedTexts[column] = texts;
    MeasureReserved();
    FitColumns();
}

void CDeviceTableView::MeasureReserved()
{
    // Once per change of texts or font, not on every change of a cell.
    m_reservedWidth.clear();
    for (const auto& [column, texts] : m_reservedTexts) {
        int& widest = m_reservedWidth[column];
        for (const QString& text : texts) {
            widest = std::max(widest, TextWidth(text));
        }
    }
}

void CDeviceTableView::SetShrinkFirst(std::vector<int> columns)
{
    m_shrinkFirst = std::move(columns);
    FitColumns();
}

int CDeviceTableView::CellWidth(const QModelIndex& index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int width = itemDelegateForIndex(index)->sizeHint(option, index).width();
    // The grid line takes a pixel of the cell, as in sizeHintForColumn.
    return showGrid() ? width + 1 : width;
}

int CDeviceTableView::TextWidth(const QString& text) const
{
    // Measured as a cell holding it would be, by the same delegate.
    m_probe->item(0, 0)->setText(text);
    // The probe's single item is reused for each text, so this const method still changes it; the
    // probe is not the model the view shows.
    return CellWidth(m_probe->index(0, 0));
}

void CDeviceTableView::MeasureAll()
{
    const QAbstractItemModel* source = model();
    const int columns = source != nullptr ? source->columnCount() : 0;
    // Every column restarts from 0, so widths can shrink here, unlike in OnDataChanged.
    m_contentWidth.assign(static_cast<size_t>(columns), 0);
    if (columns > 0 && source->rowCount() > 0) {
        OnDataChanged(source->index(0, 0), source->index(source->rowCount() - 1, columns - 1));
    } else {
        FitColumns();
    }
}

void CDeviceTableView::OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    // Widths only grow here: a text that got shorter leaves its column as it
    // was until rows go, which keeps a run's updates cheap.
    const int lastColumn = std::min(bottomRight.column(), int(m_contentWidth.size()) - 1);
    // Columns past the cache are skipped, as when a change arrives before MeasureAll has sized it.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        for (int column = topLeft.column(); column <= lastColumn; ++column) {
            int& widest = m_contentWidth[static_cast<size_t>(column)];
            widest = std::max(widest, CellWidth(model()->index(row, column)));
        }
    }
    FitColumns();
}

int CDeviceTableView::HeaderWidth(int column, bool sorted) const
{
    const QHeaderView* header = horizontalHeader();
    QStyleOptionHeader option;
    option.initFrom(header);
    option.state |= QStyle::State_Horizontal;
    option.orientation = Qt::Horizontal;
    option.section = column;
    option.text =
        model() != nullptr ? model()->headerData(column, Qt::Horizontal).toString() : QString();
    // SortDown is asked for any sorted column, so the arrow's room is counted whichever direction
    // is shown.
    option.sortIndicator = sorted ? QStyleOptionHeader::SortDown : QStyleOptionHeader::None;
    return header->style()
        ->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header)
        .width();
}

int CDeviceTableView::NeededWidth(int column) const
{
    // Only the sorted column's header shows the arrow.
    const bool sorted = isSortingEnabled() && horizontalHeader()->sortIndicatorSection() == column;
    int width = HeaderWidth(column, sorted);
    if (column >= 0 && column < int(m_contentWidth.size())) {
        width = std::max(width, m_contentWidth[static_cast<size_t>(column)]);
    }
    if (auto it = m_reservedWidth.find(column); it != m_reservedWidth.end()) {
        width = std::max(width, it->second);
    }
    return width;
}

bool CDeviceTableView::Titled(int column) const
{
    return model() != nullptr && !model()->headerData(column, Qt::Horizontal).toString().isEmpty();
}

namespace {

// Takes up to excess pixels from the widest of the columns, none below its
// floor; returns what is still to take.
int GiveWay(std::vector<int>& widths, const std::vector<int>& floors,
            const std::vector<int>& columns, int excess)
{
    // capped: a column cut to at most cap, never below its floor and never widened.
    auto capped = [&](int column, int cap) {
        return std::min(widths[size_t(column)], std::max(cap, floors[size_t(column)]));
    };
    // reducible: the pixels all the columns would give at that cap; it falls as cap rises.
    auto reducible = [&](int cap) {
        int total = 0;
        for (int column : columns) {
            total += widths[size_t(column)] - capped(column, cap);
        }
        return total;
    };
    if (excess <= 0 || columns.empty()) {
        return excess;
    }
    // The highest cap that still takes enough, or none at all.
    int low = 0;
    int high = 0;
    for (int column : columns) {
        high = std::max(high, widths[size_t(column)]);
    }
    // Binary search for the largest cap whose reducible still covers excess; if even cap 0 cannot,
    // low stays 0 and every column goes to its floor. For widths 100, 80, 60, floors 50 and excess
    // 40: cap 71 gives 29+9 = 38, cap 70 gives 30+10 = 40, so low is 70 and the widths become 70,
    // 70, 60.
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (reducible(middle) >= excess) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    const int taken = reducible(low);
    for (int column : columns) {
        widths[size_t(column)] = capped(column, low);
    }
    // Columns tied at the cap can make taken exceed excess, by less than the number of columns
    // cut, and the result is then negative; a later GiveWay treats that as nothing to take.
    return excess - taken;
}

} // namespace

void CDeviceTableView::FitColumns()
{
    const int columns = model() != nullptr ? model()->columnCount() : 0;
    if (columns == 0) {
        return;
    }
    std::vector<int> widths(static_cast<size_t>(columns));
    for (int column = 0; column < columns; ++column) {
        widths[size_t(column)] = NeededWidth(column);
    }
    const int last = columns - 1;
    // The last column stretches, so it is left out of the sum and only claims its own width. For a
    // 500-pixel viewport and widths 30, 200, 150, 120, room is 380 and excess is 380 - 380 = 0.
    const int room = viewport()->width() - widths[size_t(last)];
    int excess = std::accumulate(widths.begin(), widths.end() - 1, 0) - room;
    if (excess < 0) {
        // Spare room first gives each titled column a little air before the
        // next one's text.
        int titled = 0;
        for (int column = 0; column < last; ++column) {
            titled += Titled(column);
        }
        // With 60 spare pixels, 4 titled columns and an average character width of 7, each titled
        // column gets 7 and the rest stays with the last column.
        const int air =
            titled > 0 ? std::min(fontMetrics().averageCharWidth(), -excess / titled) : 0;
        for (int column = 0; column < last; ++column) {
            widths[size_t(column)] += Titled(column) ? air : 0;
        }
    } else if (excess > 0) {
        std::vector<int> others;
        for (int column = 0; column < last; ++column) {
            if (std::find(m_shrinkFirst.begin(), m_shrinkFirst.end(), column) ==
                m_shrinkFirst.end()) {
                others.push_back(column);
            }
        }
        // A header stays readable; a column without one (the check boxes)
        // keeps its width.
        std::vector<int> floors(widths.size());
        for (int column = 0; column < columns; ++column) {
            const bool sorted =
                isSortingEnabled() && horizontalHeader()->sortIndicatorSection() == column;
            // The floor is the header's width, with the arrow when sorted, but never more than the
            // column needs.
            floors[size_t(column)] =
                Titled(column) ? std::min(widths[size_t(column)], HeaderWidth(column, sorted))
                               : widths[size_t(column)];
        }
        // Whatever the shrink-first columns could not give is then taken from the others.
        excess = GiveWay(widths, floors, m_shrinkFirst, excess);
        GiveWay(widths, floors, others, excess);
    }
    // The last column is not set here, as its stretch gives it the rest; unchanged widths cost no
    // call.
    for (int column = 0; column < last; ++column) {
        if (horizontalHeader()->sectionSize(column) != widths[size_t(column)]) {
            horizontalHeader()->resizeSection(column, widths[size_t(column)]);
        }
    }
}

void CDeviceTableView::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    // Font and style change the width of every text, so both caches are rebuilt before refitting.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        MeasureReserved();
        MeasureAll();
    }
}

bool CDeviceTableView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        // A new viewport width means new room for the columns; they are fitted before the base
        // class handles the resize.
        FitColumns();
    }
    return QTableView::viewportEvent(event);
}
