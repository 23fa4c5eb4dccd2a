#pragma once

#include "CDeviceTable.h"
#include "DeviceSearchInfo.h"

#include <string>

// The device table's row logic for search reports, shared by the dialog and
// the command line.
class CDeviceRows
{
public:
    enum Column
    {
        COLUMN_CHECK = 0,
        COLUMN_IP = 1,
        COLUMN_MAC = 2,
        COLUMN_NAME = 3,
        COLUMN_PRODUCT = 4,
        COLUMN_VERSION = 5,
        COLUMN_RESULT = 6,
    };

    // Handles one WM_SEARCH_NOTIFY and takes ownership of lParam: adds a new
    // device at the top, refreshes the row with the same stored MAC in place
    // (keeping its tick and result), or removes the row whose MAC column
    // equals the upper-cased MAC. Returns 1.
    static int OnSearchNotify(CDeviceTable& table, uintptr_t wParam, void* lParam);

    // The "Software version" text: build suffix, "beta" and "3.4.2" rules.
    static std::string ComposeSoftwareVersion(const DEVICE_SEARCH_INFO& info);

    // A v3 device's raw version begins with "3"; every other device is v4.
    static bool IsV3Device(const DEVICE_SEARCH_INFO& info);
    static int Generation(const DEVICE_SEARCH_INFO& info) { return IsV3Device(info) ? 3 : 4; }

    // The row whose record has this MAC (all 20 bytes, exact), or -1.
    static int FindRowByMac(const CDeviceTable& table, const char* mac);

    static std::string UpperMac(const char* mac);

private:
    static void WriteColumns(CDeviceTable& table, int row, const DEVICE_SEARCH_INFO& info);
};
