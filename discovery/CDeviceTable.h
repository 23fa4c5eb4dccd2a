#pragma once

#include <string>

struct DEVICE_SEARCH_INFO;

// The device table as the row logic sees it: the dialog's list control or the
// command line's table. Texts are UTF-8; column 0 is the check box.
class CDeviceTable
{
public:
    virtual ~CDeviceTable() = default;

    virtual int RowCount() const = 0;
    virtual void InsertRow(int row) = 0; // empty texts, unticked, no record
    // Deletes the row and frees its record.
    virtual void DeleteRow(int row) = 0;
    virtual std::string Text(int row, int column) const = 0;
    virtual void SetText(int row, int column, const std::string& text) = 0;
    virtual DEVICE_SEARCH_INFO* Record(int row) const = 0;
    // The table owns the record from now on.
    virtual void SetRecord(int row, DEVICE_SEARCH_INFO* record) = 0;
    virtual bool IsTicked(int row) const = 0;
    virtual void SetTicked(int row, bool ticked) = 0;
};
