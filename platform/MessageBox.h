#pragma once

#include <functional>
#include <string>

// A plain OK message box. The dialog installs a handler that shows it; while
// none is installed (headless programs) the text goes to the log at level 2.
using MessageBoxHandler = std::function<void(const std::string& text)>;

// An empty handler returns to logging.
void SetMessageBoxHandler(MessageBoxHandler handler);

// Called from any thread; the handler runs on the caller's thread.
void ShowMessageBox(const char* text);
