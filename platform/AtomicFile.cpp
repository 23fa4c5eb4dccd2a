/*
 * Wraps CAtomicFile in one call that opens, writes and commits, and turns the failed step and its
 * errno into a single message.
 */
#include "AtomicFile.h"

#include "CAtomicFile.h"

#include <system_error>

namespace {

const char* StepText(CAtomicFile::STEP step)
{
    switch (step) {
    case CAtomicFile::STEP_CREATE:
        return "cannot create a file in its folder: ";
    case CAtomicFile::STEP_FLUSH:
        return "cannot flush it to disk: ";
    case CAtomicFile::STEP_RENAME:
        return "cannot replace it: ";
    case CAtomicFile::STEP_FOLDER:
        return "written, but its folder cannot be flushed to disk: ";
    // STEP_WRITE and STEP_NONE get no step text, so the message shows only the errno's text.
    default:
        return "";
    }
}

} // namespace

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string& error)
{
    CAtomicFile file;
    // The && chain stops at the first failed step; the destructor then discards the uncommitted
    // temporary.
    if (file.Open(path.c_str(), 0666) && file.Write(data, size) && file.Commit()) {
        return true;
    }
    error = "cannot write " + path + ": " + StepText(file.FailedStep()) +
            std::generic_category().message(file.Error());
    return false;
}
