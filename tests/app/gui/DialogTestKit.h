#pragma once

// What the dialog tests share: search reports as the search library posts
// them, and the dialog's controls by id.
#include "CMoravelDlg.h"
#include "DeviceSearchInfo.h"

#include <QString>

#include <cstdint>

class QTableView;

// No search reaches the network: a loopback target nobody answers.
constexpr const char* NOBODY = "127.0.0.1:9";

DEVICE_SEARCH_INFO* NewRecord(const char* mac, const char* ip, const char* version = "4.0.0");
char* NewGoneMac(const char* mac);
void PostSearch(CMoravelDlg& dialog, uintptr_t wParam, void* lParam);
// Posts and handles one report.
void AddDevice(CMoravelDlg& dialog, DEVICE_SEARCH_INFO* record);

template <typename T>
T* Control(CMoravelDlg& dialog, int id)
{
    return dialog.findChild<T*>(QString::number(id));
}

// The device table's view (control 1000).
QTableView* TableView(CMoravelDlg& dialog);
// The row shown at a position of the view, and where the row with this MAC
// is shown (-1 when none).
QString ShownText(QTableView* view, int position, int column);
int ShownPosition(QTableView* view, const QString& mac);
