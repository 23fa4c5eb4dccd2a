/*
 * Orders device rows for the view without moving the source rows: each comparison works on source
 * row numbers and tries the clicked column, then the IP column, then the MAC column, and finally
 * the source row itself. No two rows ever compare equal, so the shown order repeats between runs.
 */
#include "CDeviceSortProxy.h"

#include <QStringList>

CDeviceSortProxy::CDeviceSortProxy(QObject* parent, int ipColumn, int macColumn)
    : QSortFilterProxyModel(parent), m_ipColumn(ipColumn), m_macColumn(macColumn)
{
    // The C locale (a station without a language set) would compare code
    // points and ignore the numeric mode.
    if (m_collator.locale().language() == QLocale::C) {
        m_collator.setLocale(QLocale(QLocale::English));
    }
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    setDynamicSortFilter(true);
}

std::optional<uint32_t> CDeviceSortProxy::Ipv4Key(const QString& text)
{
    const QStringList parts = text.split('.');
    if (parts.size() != 4) {
        return std::nullopt;
    }
    uint32_t key = 0;
    for (const QString& part : parts) {
        // At most three digits: "0256" or "+1" is not an address.
        bool ok = part.size() >= 1 && part.size() <= 3;
        for (QChar c : part) {
            ok = ok && c >= '0' && c <= '9';
        }
        const int value = ok ? part.toInt() : -1;
        if (value < 0 || value > 255) {
            return std::nullopt;
        }
        key = key << 8 | static_cast<uint32_t>(value);
    }
    return key;
}

int CDeviceSortProxy::Compare(int column, int leftRow, int rightRow) const
{
    const QAbstractItemModel* model = sourceModel();
    const QModelIndex left = model->index(leftRow, column);
    const QModelIndex right = model->index(rightRow, column);
    if (left.flags() & Qt::ItemIsUserCheckable) {
        // Ticked rows first.
        const int a = left.data(Qt::CheckStateRole).toInt();
        const int b = right.data(Qt::CheckStateRole).toInt();
        // Checked is 2 and Unchecked 0, so the larger state sorts first.
        return a == b ? 0 : (a > b ? -1 : 1);
    }
    const QString a = left.data().toString();
    const QString b = right.data().toString();
    if (column == m_ipColumn) {
        // Addresses before anything else, in numeric order.
        const auto keyA = Ipv4Key(a);
        const auto keyB = Ipv4Key(b);
        if (keyA && keyB) {
            return *keyA == *keyB ? 0 : (*keyA < *keyB ? -1 : 1);
        }
        if (keyA || keyB) {
            return keyA ? -1 : 1;
        }
    }
    // Empty cells after the others, as a row without a result yet.
    if (a.isEmpty() != b.isEmpty()) {
        return a.isEmpty() ? 1 : -1;
    }
    const int order = m_collator.compare(a, b);
    // Numeric mode puts "port9" before "port10"; texts the collator holds equal, such as ones
    // differing only in case, fall back to code-point order.
    return order != 0 ? order : QString::compare(a, b);
}

bool CDeviceSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // A zero from one column passes the decision to the next; the first nonzero order decides.
    for (int column : {left.column(), m_ipColumn, m_macColumn}) {
        const int order = Compare(column, left.row(), right.row());
        if (order != 0) {
            return order < 0;
        }
    }
    return left.row() < right.row();
}
