#include "CAtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tries before giving up on names that are taken: each try is a new name,
// so only a folder filled on purpose gets this far.
constexpr int NAME_TRIES = 64;
constexpr char SUFFIX[] = ".tmp";
constexpr size_t HEX_DIGITS = 16;

std::atomic<uint64_t> g_counter{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "used in signal handlers");

// Different for every call of every process: the process id, a counter and
// the clock, mixed so that neighbouring values differ in every digit.
uint64_t NameValue()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t value = static_cast<uint64_t>(getpid()) << 40;
    value ^= (g_counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ULL;
    value ^= static_cast<uint64_t>(now.tv_nsec) * 0xC2B2AE3D27D4EB4FULL;
    value ^= static_cast<uint64_t>(now.tv_sec);
    return value;
}

// "." + as much of the target's name as fits + "." + 16 hex digits + ".tmp".
void TemporaryName(char* out, size_t size, const char* name)
{
    const size_t room = size - 1 - (1 + 1 + HEX_DIGITS + sizeof(SUFFIX) - 1);
    size_t used = 0;
    out[used++] = '.';
    for (size_t i = 0; name[i] != '\0' && i < room; ++i) {
        out[used++] = name[i];
    }
    out[used++] = '.';
    const uint64_t value = NameValue();
    for (int shift = 60; shift >= 0; shift -= 4) {
        out[used++] = "0123456789abcdef"[(value >> shift) & 0xF];
    }
    for (const char* s = SUFFIX; *s != '\0'; ++s) {
        out[used++] = *s;
    }
    out[used] = '\0';
}

} // namespace

CAtomicFile::~CAtomicFile()
{
    Discard();
}

bool CAtomicFile::Open(const char* path, mode_t mode)
{
    Discard();
    m_failedStep = STEP_NONE;
    m_error = 0;
    if (path == nullptr || *path == '\0') {
        return Fail(STEP_CREATE, ENOENT);
    }
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    const size_t nameLength = std::strlen(name);
    if (nameLength == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return Fail(STEP_CREATE, EISDIR);
    }
    if (nameLength >= NAME_SIZE) {
        return Fail(STEP_CREATE, ENAMETOOLONG);
    }
    std::memcpy(m_name, name, nameLength + 1);

    char folder[PATH_MAX];
    if (slash == nullptr) {
        std::memcpy(folder, ".", 2);
    } else {
        const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (length >= sizeof(folder)) {
            return Fail(STEP_CREATE, ENAMETOOLONG);
        }
        std::memcpy(folder, path, length);
        folder[length] = '\0';
    }
    // Every later step names its file relative to this, so a folder renamed
    // or replaced meanwhile cannot redirect the rename.
    m_folder = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0) {
        return Fail(STEP_CREATE, errno);
    }
    for (int attempt = 0; attempt < NAME_TRIES && m_fd < 0; ++attempt) {
        TemporaryName(m_temporary, sizeof(m_temporary), m_name);
        m_fd = openat(m_folder, m_temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode);
        if (m_fd < 0 && errno != EEXIST) {
            const int error = errno;
            m_temporary[0] = '\0';
            return Fail(STEP_CREATE, error);
        }
    }
    if (m_fd < 0) {
        m_temporary[0] = '\0';
        return Fail(STEP_CREATE, EEXIST);
    }
    // A target someone made narrower stays so; it is never widened.
    struct stat target
    {};
    struct stat created
    {};
    if (fstatat(m_folder, m_name, &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode) &&
        fstat(m_fd, &created) == 0) {
        const mode_t narrower = created.st_mode & target.st_mode & 07777;
        if (narrower != (created.st_mode & 07777)) {
            fchmod(m_fd, narrower);
        }
    }
    return true;
}

bool CAtomicFile::Write(const void* data, size_t size)
{
    if (m_fd < 0) {
        return m_failedStep == STEP_NONE ? Fail(STEP_WRITE, EBADF) : false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(m_fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Fail(STEP_WRITE, n < 0 ? errno : EIO);
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CAtomicFile::Commit()
{
    if (m_fd < 0) {
        return m_failedStep == STEP_NONE ? Fail(STEP_WRITE, EBADF) : false;
    }
    if (fsync(m_fd) != 0) {
        return Fail(STEP_FLUSH, errno);
    }
    // A file system may report a lost write only when the file is closed.
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0 && errno != EINTR) {
        return Fail(STEP_FLUSH, errno);
    }
    if (renameat(m_folder, m_temporary, m_folder, m_name) != 0) {
        return Fail(STEP_RENAME, errno);
    }
    m_temporary[0] = '\0';
    // Without this the rename itself may not survive a power cut. Some file
    // systems cannot flush a folder at all; the file is in place either way.
    const bool flushed = fsync(m_folder) == 0 || errno == EINVAL;
    const int error = errno;
    Close();
    if (!flushed) {
        m_failedStep = STEP_FOLDER;
        m_error = error;
    }
    return flushed;
}

void CAtomicFile::Discard()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_temporary[0] != '\0' && m_folder >= 0) {
        unlinkat(m_folder, m_temporary, 0);
    }
    m_temporary[0] = '\0';
    Close();
}

bool CAtomicFile::Fail(STEP step, int error)
{
    m_failedStep = step;
    m_error = error;
    Discard();
    return false;
}

void CAtomicFile::Close()
{
    if (m_folder >= 0) {
        close(m_folder);
        m_folder = -1;
    }
}
