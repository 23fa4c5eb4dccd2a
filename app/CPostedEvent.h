#pragma once

#include <QEvent>
#include <cstdint>

// A posted window message: the event type is the message number (2026,
// 2027). A WM_SEARCH_NOTIFY carries a heap block; whoever handles the event
// takes it with TakeLParam, and an event that is never delivered (its
// receiver went first) frees it when Qt deletes the event.
class CPostedEvent : public QEvent
{
public:
    CPostedEvent(unsigned int message, uintptr_t wParam, intptr_t lParam);
    ~CPostedEvent() override;
    CPostedEvent(const CPostedEvent&) = delete;
    CPostedEvent& operator=(const CPostedEvent&) = delete;

    uintptr_t WParam() const { return m_wParam; }
    intptr_t LParam() const { return m_lParam; }

    // Hands the block over to the handler; the event no longer frees it.
    intptr_t TakeLParam();

    // Events created and not yet freed, for tests that prove nothing leaks.
    static int LiveCount();

private:
    uintptr_t m_wParam;
    intptr_t m_lParam;
};
