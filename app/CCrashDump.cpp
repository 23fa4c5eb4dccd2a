/*
 * Records a fatal signal into a dump file from inside the signal handler. Install fills the
 * folder, base name and UTC-offset globals, warms up backtrace, sets an alternate stack and
 * registers CrashHandler for the five signals; after that the handler reads only those globals.
 * CrashHandler lets at most one dump through, skips it when a tracer is present, and re-raises the
 * signal. WriteDump builds a timestamped path, then writes the header, registers, raw backtrace
 * and /proc/self/maps through one CAtomicFile, committing only at the end. All text is formatted
 * by SafeWriter into fixed stack buffers.
 */
#include "CCrashDump.h"

#include "CAtomicFile.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr size_t PATH_SIZE = 4096;
char g_folder[PATH_SIZE];
char g_name[PATH_SIZE];
// Seconds added to UTC to get local time. It is set once by Install, so every dump uses the offset
// in effect when Install ran.
long g_utcOffsetSeconds = 0;
constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Small async-signal-safe text helpers: no allocation, no locale, no stdio.
class SafeWriter
{
public:
    // Writes into a caller-owned buffer and keeps it terminated after every step, so size must be
    // at least 1. Characters past size - 1 are dropped silently, which truncates the output
    // instead of overrunning the buffer.
    SafeWriter(char* buffer, size_t size) : m_buffer(buffer), m_size(size) { Terminate(); }
    void Text(const char* text)
    {
        while (text && *text) {
            Char(*text++);
        }
    }
    void Char(char c)
    {
        // The check m_used + 1 < m_size reserves the last byte for the terminator: with a size of
        // 4, at most three characters are kept.
        if (m_used + 1 < m_size) {
            m_buffer[m_used++] = c;
            Terminate();
        }
    }
    void Decimal(long long value, int width = 0)
    {
        char digits[24];
        int count = 0;
        bool negative = value < 0;
        // Negating in unsigned arithmetic keeps even the most negative long long representable.
        unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                                : static_cast<unsigned long long>(value);
        // Digits are collected least significant first and emitted in reverse. The do/while makes
        // zero print as a single 0.
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude && count < 24);
        if (negative) {
            Char('-');
        }
        // width counts digits only, and the zeros go after the sign: Decimal(7, 2) gives 07 and
        // Decimal(-5, 3) gives -005. Values longer than width are never cut.
        for (int i = count; i < width; ++i) {
            Char('0');
        }
        while (count) {
            Char(digits[--count]);
        }
    }
    void Hex(unsigned long long value)
    {
        Text("0x");
        // Always 16 digits, most significant nibble first: 0x1f prints as 0x000000000000001f.
        for (int shift = 60; shift >= 0; shift -= 4) {
            Char("0123456789abcdef"[(value >> shift) & 0xF]);
        }
    }
    size_t Length() const { return m_used; }

private:
    void Terminate() { m_buffer[m_used < m_size ? m_used : m_size - 1] = '\0'; }
    char* m_buffer;
    size_t m_size;
    size_t m_used = 0;
};

void WriteAll(CAtomicFile& dump, const char* data, size_t length)
{
    dump.Write(data, length);
}

void WriteText(CAtomicFile& dump, const char* text)
{
    dump.Write(text, strlen(text));
}

// Any failure to open, read or find the field counts as no debugger, so the dump is then written.
// Only a TracerPid value that does not start with 0 counts as attached.
bool DebuggerAttached()
{
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    if (n <= 0) {
        return false;
    }
    buffer[n] = '\0';
    const char* tracer = strstr(buffer, "TracerPid:");
    if (!tracer) {
        return false;
    }
    // Skips the ten characters of the TracerPid: label, then the spaces or tabs before the number.
    tracer += 10;
    while (*tracer == ' ' || *tracer == '\t') {
        ++tracer;
    }
    return *tracer != '0';
}

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void CivilFromDays(long long days, int& year, int& month, int& day)
{
    // Worked example: days = 0 comes out as year 1970, month 1, day 1. The era step floors
    // negative day counts, so dates before that day also come out right.
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long doe = days - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

void WriteRegisters(CAtomicFile& dump, const ucontext_t* context)
{
#if defined(__x86_64__)
    static const char* const REGISTER_NAMES[] = {"r8",     "r9",  "r10",    "r11",     "r12", "r13",
                                                 "r14",    "r15", "rdi",    "rsi",     "rbp", "rbx",
                                                 "rdx",    "rax", "rcx",    "rsp",     "rip", "efl",
                                                 "csgsfs", "err", "trapno", "oldmask", "cr2"};
    // Writes one line per general-register slot, named by its index in gregs. Each line is built
    // in a 64-byte buffer, which fits a name plus 18 hex characters.
    for (int i = 0; i < NGREG; ++i) {
        char line[64];
        SafeWriter out(line, sizeof(line));
        out.Text(REGISTER_NAMES[i]);
        out.Text(": ");
        out.Hex(static_cast<unsigned long long>(context->uc_mcontext.gregs[i]));
        out.Char('\n');
        WriteAll(dump, line, out.Length());
    }
#else
    (void)context;
    WriteText(dump, "registers: not recorded on this architecture\n");
#endif
}

// Copies the file in 4096-byte chunks. A file that cannot be opened adds nothing, an interrupted
// read is retried, and end of file or any other error stops the copy.
void CopyFile(CAtomicFile& dump, const char* path)
{
    int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        WriteAll(dump, buffer, static_cast<size_t>(n));
    }
    close(in);
}

void WriteDump(int signal, siginfo_t* info, void* context)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The stored offset is added here instead of calling a conversion function inside the handler.
    long long local = static_cast<long long>(now.tv_sec) + g_utcOffsetSeconds;
    long long days = local / 86400;
    long long secondOfDay = local % 86400;
    // Division truncates toward zero, so a negative local time is folded back. For example, local
    // = -1 gives days = -1 and second 86399, which is 23:59:59 of the previous day.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    int year, month, day;
    CivilFromDays(days, year, month, day);

    char fileName[PATH_SIZE];
    CCrashDump::FormatFileName(
        fileName, sizeof(fileName), g_name, static_cast<int>(getpid()), year, month, day,
        static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
        static_cast<int>(secondOfDay % 60), static_cast<int>(now.tv_nsec / 1000000));
    // The buffer is twice PATH_SIZE, so a full-length folder plus a file name still fits. A slash
    // is added only when the folder is non-empty and does not already end in one; an empty folder
    // leaves a path relative to the working directory.
    char path[PATH_SIZE * 2];
    SafeWriter joined(path, sizeof(path));
    joined.Text(g_folder);
    if (joined.Length() > 0 && path[joined.Length() - 1] != '/') {
        joined.Char('/');
    }
    joined.Text(fileName);

    // Complete or not there at all, and never written through a link
    // planted under the dump's name.
    CAtomicFile dump;
    // If the file cannot be created, no dump is written, but the handler still re-raises the
    // signal.
    if (!dump.Open(path, 0600)) {
        return;
    }
    char header[512];
    SafeWriter out(header, sizeof(header));
    out.Text("signal: ");
    out.Decimal(signal);
    out.Text("\ncode: ");
    // info may be null; the code and fault address then print as 0.
    out.Decimal(info ? info->si_code : 0);
    out.Text("\nfault address: ");
    out.Hex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
    out.Text("\nprocess: ");
    out.Decimal(getpid());
    out.Text("\nthread: ");
    out.Decimal(static_cast<long long>(syscall(SYS_gettid)));
    out.Text("\n\nregisters:\n");
    WriteAll(dump, header, out.Length());
    WriteRegisters(dump, static_cast<const ucontext_t*>(context));

    WriteText(dump, "\nbacktrace:\n");
    void* frames[64];
    // Records at most 64 frames, written as raw addresses without symbol names.
    int count = backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
        char line[64];
        SafeWriter frame(line, sizeof(line));
        frame.Text("  ");
        frame.Hex(reinterpret_cast<uintptr_t>(frames[i]));
        frame.Char('\n');
        WriteAll(dump, line, frame.Length());
    }
    WriteText(dump, "\nmemory map:\n");
    CopyFile(dump, "/proc/self/maps");
    // Commit is the last step; the early return above skips it.
    dump.Commit();
}

void CrashHandler(int signal, siginfo_t* info, void* context)
{
    // The flag is static, so every thread and every later signal sees the same value. A second
    // fault skips the dump and goes straight to the re-raise.
    static volatile sig_atomic_t entered = 0;
    // At most one dump, even when several threads fault at once.
    if (!entered) {
        entered = 1;
        if (!DebuggerAttached()) {
            WriteDump(signal, info, context);
        }
    }
    // The handler was installed with SA_RESETHAND: the default action ends
    // the process once the signal is raised again.
    raise(signal);
}

} // namespace

// Zero-pads each field. For name app, pid 42, year 1970, month 1, day 2 at 3:04:05.006, it writes
// app.42.19700102030405.006.dmp. Output longer than size is truncated.
void CCrashDump::FormatFileName(char* out, unsigned long size, const char* name, int pid, int year,
                                int month, int day, int hour, int minute, int second,
                                int millisecond)
{
    // "%s.%d.%04d%02d%02d%02d%02d%02d.%03d.dmp"
    SafeWriter writer(out, size);
    writer.Text(name);
    writer.Char('.');
    writer.Decimal(pid);
    writer.Char('.');
    writer.Decimal(year, 4);
    writer.Decimal(month, 2);
    writer.Decimal(day, 2);
    writer.Decimal(hour, 2);
    writer.Decimal(minute, 2);
    writer.Decimal(second, 2);
    writer.Char('.');
    writer.Decimal(millisecond, 3);
    writer.Text(".dmp");
}

bool CCrashDump::Install(const char* name, const char* folder)
{
    char exe[PATH_SIZE] = {};
    // readlink does not terminate its result, hence the explicit terminator. On failure exe stays
    // empty, so the default folder and default name are both empty.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n < 0) {
        n = 0;
    }
    exe[n] = '\0';
    const char* slash = strrchr(exe, '/');
    const char* file = slash ? slash + 1 : exe;

    if (folder && *folder) {
        strncpy(g_folder, folder, sizeof(g_folder) - 1);
    } else {
        // The default folder keeps the trailing slash: /a/b/tool gives /a/b/.
        size_t length = slash ? static_cast<size_t>(slash - exe + 1) : 0;
        memcpy(g_folder, exe, length);
        g_folder[length] = '\0';
    }
    if (name && *name) {
        strncpy(g_name, name, sizeof(g_name) - 1);
    } else {
        // The name is cut at the first dot anywhere in the file name: tool.bin.x gives tool.
        const char* dot = strchr(file, '.');
        size_t length = dot ? static_cast<size_t>(dot - file) : strlen(file);
        memcpy(g_name, file, length);
        g_name[length] = '\0';
    }

    // Local time must be computed without locks inside the handler.
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    g_utcOffsetSeconds = local.tm_gmtoff;

    // backtrace() loads its unwinder on first use; do that now, not in the handler.
    void* warmUp[1];
    backtrace(warmUp, 1);

    // Static storage, because the stack must outlive Install. It serves only the thread that calls
    // Install.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof(alternateStack);
    sigaltstack(&stack, nullptr);

    struct sigaction action
    {};
    action.sa_sigaction = CrashHandler;
    // SA_ONSTACK lets the handler run even when the fault came from exhausting the normal stack.
    // SA_RESETHAND restores the default action, which the handler's final raise relies on.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : SIGNALS) {
        sigaction(signal, &action, nullptr);
    }
    return true;
}

// Empty until Install has run; the same holds for BaseName.
const char* CCrashDump::Folder()
{
    return g_folder;
}

const char* CCrashDump::BaseName()
{
    return g_name;
}
