/*
 * Shows a message through a handler the program installs, or logs it at level 2 when none is set.
 * The handler is copied under the lock and called outside it.
 */
#include "MessageBox.h"

#include "CLogger.h"

#include <mutex>

namespace {

std::mutex g_handlerLock;
MessageBoxHandler g_handler;

} // namespace

void SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard<std::mutex> guard(g_handlerLock);
    g_handler = std::move(handler);
}

void ShowMessageBox(const char* text)
{
    // A null text is shown as an empty one.
    const char* shown = text ? text : "";
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> guard(g_handlerLock);
        handler = g_handler;
    }
    // Outside the lock: a handler may block until the operator answers.
    if (handler) {
        handler(shown);
        return;
    }
    MORAVEL_LOG(2, "message box: %s", shown);
}
