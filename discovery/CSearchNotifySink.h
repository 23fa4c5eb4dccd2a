#pragma once

#include <cstdint>

// Where search reports are posted (the dialog's event queue, the command
// line's queue). PostSearchNotify runs on the search library's thread and
// takes ownership of lParam (see DeviceSearchInfo.h).
class CSearchNotifySink
{
public:
    virtual ~CSearchNotifySink() = default;
    virtual void PostSearchNotify(uintptr_t wParam, void* lParam) = 0;
};
