#include "CliProfile.h"

#include "CProfile.h"
#include "CliMessages.h"
#include "CliTable.h"
#include "ProfileMessages.h"
#include "ProfileText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Why a file that the profile reader could not open cannot be read.
std::string OpenFailure(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return SystemReason(errno);
    }
    struct stat info
    {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (S_ISDIR(info.st_mode)) {
        return SystemReason(EISDIR);
    }
    return regular ? SystemReason(EIO) : "not a regular file";
}

// The profile reader's own words for why it refused the last file. It gives
// none yet, so the message carries the dialog's text alone; once it does,
// this is the one place that takes them.
std::string RejectionReason(const CProfile& profile)
{
    return profile.LoadError();
}

} // namespace

bool LoadProfileOrSay(CProfile& profile, const std::string& path)
{
    const int loaded = profile.LoadProfileFile(path);
    if (loaded == CProfile::LOAD_OK) {
        return true;
    }
    if (loaded == CProfile::LOAD_NOT_OPENED) {
        CliError("cannot open profile " + TerminalText(path) + ": " + OpenFailure(path));
        return false;
    }
    SayProfileError(ProfileMessageText(loaded), path, RejectionReason(profile));
    return false;
}

void SayProfileError(const std::string& dialogText, const std::string& path,
                     const std::string& reason)
{
    CliError(dialogText + " " + TerminalText(path) + (reason.empty() ? "" : ": " + reason));
}

std::string ProductTypeList(const CProfile& profile)
{
    std::string list;
    for (const int32_t ordinal : profile.ProductTypesByName()) {
        const auto& section = profile.ProductTypes().at(ordinal);
        list += (list.empty() ? "" : ", ") +
                TerminalText(ProfileDisplayText(FieldText(section.name, sizeof(section.name))));
    }
    return list;
}
