#pragma once

#include <QCollator>
#include <QSortFilterProxyModel>

#include <cstdint>
#include <optional>

// The order the device table shows its rows in; the rows themselves keep the
// order the search gave them. IP addresses compare as numbers, other texts
// with their digits as numbers; equal cells fall back to the IP address and
// then the MAC, so every order is the same from one run to the next.
class CDeviceSortProxy : public QSortFilterProxyModel
{
public:
    CDeviceSortProxy(QObject* parent, int ipColumn, int macColumn);

    // A dotted IPv4 address as one number; nothing for any other text.
    static std::optional<uint32_t> Ipv4Key(const QString& text);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    int Compare(int column, int leftRow, int rightRow) const;

    int m_ipColumn;
    int m_macColumn;
    QCollator m_collator;
};
