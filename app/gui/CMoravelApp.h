#pragma once

#include <string>

// The application object: installs the crash-dump writer, chooses the
// language, runs the dialog modally. There is no message loop of its own:
// InitInstance returns false once the dialog has closed, and the process ends.
class CMoravelApp
{
public:
    bool InitInstance();

    // The message-box handler of the dialog program. Widgets belong to the GUI
    // thread: a box raised on any other thread (a configuration thread) is
    // queued to it and the caller goes on. Boxes are shown one at a time, in
    // the order they were raised; a text already waiting or on screen is not
    // queued again.
    static void ShowOnGuiThread(const std::string& text);

    // What the process returns: 128 + the signal that closed the dialog, else 0.
    int ExitStatus() const { return m_exitStatus; }

private:
    int m_exitStatus = 0;
};
