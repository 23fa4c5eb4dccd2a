#pragma once

#include <cstdint>

// The two application messages to the dialog.
enum : unsigned int
{
    WM_SEARCH_NOTIFY = 2026,
    WM_CONFIG_RESULT = 2027,
};

// wParam of WM_SEARCH_NOTIFY.
enum : uintptr_t
{
    SEARCH_NOTIFY_PRESENT = 0, // lParam: new DEVICE_SEARCH_INFO
    SEARCH_NOTIFY_GONE = 1,    // lParam: new char[DEVICE_MAC_BUFFER_SIZE] holding the MAC text
};

constexpr int DEVICE_MAC_BUFFER_SIZE = 20;

// One discovered device; created zero-filled. Text fields are 8-bit and hold
// at most their width - 1 bytes, so the zero fill terminates them.
struct DEVICE_SEARCH_INFO
{
    int32_t dataPort;
    int32_t httpPort;
    char ip[20];
    char ip2[20];
    char mask[20];
    char mask2[20];
    char mac[DEVICE_MAC_BUFFER_SIZE];
    char productModel[24];
    char devName[64];
    char softwareVer[20];
    int32_t build;
};

// Frees what a WM_SEARCH_NOTIFY carries, by its wParam.
void FreeSearchNotify(uintptr_t wParam, void* lParam);
