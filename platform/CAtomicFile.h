#pragma once

#include <cstddef>
#include <sys/types.h>

// A file written beside its target and renamed over it once complete and on
// disk, so that the target holds its old content or the new, never a part of
// either. The temporary gets a name nobody else uses and is created afresh:
// a link or a file planted in the folder is never opened, and two writers of
// one target never share it. A failed step removes the temporary and leaves
// the target as it was.
//
// Only system calls, no allocation, no locks: a signal handler may use it.
class CAtomicFile
{
public:
    // The step that failed, for the caller's message.
    enum STEP
    {
        STEP_NONE,
        STEP_CREATE, // the folder or the temporary
        STEP_WRITE,
        STEP_FLUSH,  // the file's bytes to disk
        STEP_RENAME, // over the target
        STEP_FOLDER, // the folder's entry to disk
    };

    CAtomicFile() = default;
    // Discards a file that was not committed.
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the temporary in path's folder. mode: the new file's access
    // (the process's umask applies); a regular file already at path keeps
    // whatever of its own mode is narrower.
    bool Open(const char* path, mode_t mode);
    bool Write(const void* data, size_t size);
    // Flushes the file, renames it over the target, flushes the folder.
    bool Commit();
    // Removes the temporary, if any; the target is not touched.
    void Discard();

    STEP FailedStep() const { return m_failedStep; }
    // The errno of the failed step; 0 when none failed.
    int Error() const { return m_error; }

private:
    // NAME_MAX + 1: a file name and its terminator.
    static constexpr size_t NAME_SIZE = 256;

    bool Fail(STEP step, int error);
    void Close();

    int m_folder = -1;
    int m_fd = -1;
    char m_name[NAME_SIZE] = {};
    char m_temporary[NAME_SIZE] = {};
    STEP m_failedStep = STEP_NONE;
    int m_error = 0;
};
