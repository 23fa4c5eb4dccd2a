#pragma once

// Writes one dump file when the process dies of a fatal signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT): "<name>.<pid>.<yyyymmddhhmmss>.<ms>.dmp"
// in the dump folder, holding the signal, fault address, thread, registers,
// raw backtrace and memory map. Nothing is written when a debugger is
// attached. The handler runs on an alternate stack (the installing thread's
// here, every other thread's its own CSignalStack) and only makes
// async-signal-safe calls; the dump appears whole under its name or not at all.
class CCrashDump
{
public:
    // name: dump base name, default the executable's file name up to its
    // first dot; folder: default the executable's folder. Returns true.
    static bool Install(const char* name, const char* folder);

    // The file name for a dump at the given local time (for tests).
    static void FormatFileName(char* out, unsigned long size, const char* name, int pid, int year,
                               int month, int day, int hour, int minute, int second,
                               int millisecond);

    static const char* Folder();
    static const char* BaseName();
};
