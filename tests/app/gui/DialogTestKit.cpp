/*
 * Builds search reports on the heap, in the form they are posted to the dialog, and reads the
 * dialog's table view. PostSearch wraps a report pointer in a CPostedEvent with WM_SEARCH_NOTIFY,
 * the kind in wParam and the pointer in lParam. The report travels with the event and is not freed
 * here. AddDevice posts and handles one report at once.
 */
#include "DialogTestKit.h"

#include "CDeviceRows.h"
#include "CPostedEvent.h"

#include <QCoreApplication>
#include <QTableView>

#include <cstring>

DEVICE_SEARCH_INFO* NewRecord(const char* mac, const char* ip, const char* version)
{
    // The record is zero-initialised, so copying at most size-1 bytes keeps each field terminated.
    // A longer MAC, IP or version is cut short.
    auto* info = new DEVICE_SEARCH_INFO();
    std::strncpy(info->mac, mac, sizeof(info->mac) - 1);
    std::strncpy(info->ip, ip, sizeof(info->ip) - 1);
    std::strncpy(info->softwareVer, version, sizeof(info->softwareVer) - 1);
    info->build = -1;
    return info;
}

char* NewGoneMac(const char* mac)
{
    // The () zeroes the buffer, so the copied MAC stays terminated.
    char* buffer = new char[DEVICE_MAC_BUFFER_SIZE]();
    std::strncpy(buffer, mac, DEVICE_MAC_BUFFER_SIZE - 1);
    return buffer;
}

void PostSearch(CMoravelDlg& dialog, uintptr_t wParam, void* lParam)
{
    CPostedEvent::Post(
        &dialog, new CPostedEvent(WM_SEARCH_NOTIFY, wParam, reinterpret_cast<intptr_t>(lParam)));
}

void AddDevice(CMoravelDlg& dialog, DEVICE_SEARCH_INFO* record)
{
    PostSearch(dialog, SEARCH_NOTIFY_PRESENT, record);
    QCoreApplication::sendPostedEvents(&dialog);
}

QTableView* TableView(CMoravelDlg& dialog)
{
    return Control<QTableView>(dialog, 1000);
}

QString ShownText(QTableView* view, int position, int column)
{
    return view->model()->index(position, column).data().toString();
}

// Scans the view's rows in order and compares the MAC column exactly, case included. Returns -1
// when no row matches.
int ShownPosition(QTableView* view, const QString& mac)
{
    for (int position = 0; position < view->model()->rowCount(); ++position) {
        if (ShownText(view, position, CDeviceRows::COLUMN_MAC) == mac) {
            return position;
        }
    }
    return -1;
}
