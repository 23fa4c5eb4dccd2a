#pragma once

// The application object: installs the crash-dump writer, chooses the
// language, runs the dialog modally. There is no message loop of its own:
// InitInstance returns false once the dialog has closed, and the process ends.
class CMoravelApp
{
public:
    bool InitInstance();
};
