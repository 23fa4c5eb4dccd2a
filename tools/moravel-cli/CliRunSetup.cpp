/*
 * Prepares push and watch for a run by loading the profile, checking its SHA-256, resolving the
 * password, picking the product type and choosing the journal. Each failure prints its message and
 * returns false at once, leaving setup partly filled.
 */
#include "CliRunSetup.h"

#include "CJournalLocation.h"
#include "CProductTypeCheck.h"
#include "CliArguments.h"
#include "CliMessages.h"
#include "CliProfile.h"
#include "CliTable.h"
#include "ProfileText.h"

namespace {

// The fallback handed to ResolvePassword when no other password source is given.
constexpr const char* DEFAULT_PASSWORD = "402817";

} // namespace

bool PrepareRun(const RUN_SETUP_OPTIONS& options, RUN_SETUP& setup)
{
    CProfile& profile = setup.profile;
    if (!LoadProfileOrSay(profile, options.profile)) {
        return false;
    }
    // An empty --profile-sha256 skips the check. The comparison is exact string equality, so the
    // case of the hex digits matters.
    if (!options.profileSha256.empty() && profile.FileSha256() != options.profileSha256) {
        CliError("profile " + TerminalText(options.profile) + " has SHA-256 " +
                 (profile.FileSha256().empty() ? "unknown" : profile.FileSha256()) + ", expected " +
                 options.profileSha256);
        return false;
    }
    std::string error;
    if (!ResolvePassword(options.password, options.passwordFile, DEFAULT_PASSWORD, setup.password,
                         error)) {
        CliError(error);
        return false;
    }
    // Starts from the profile's default. "auto" replaces it with the AUTO value, and any other
    // name must match, or a negative result is reported as unknown.
    setup.productType = profile.DefaultProductType();
    if (options.productType == "auto") {
        setup.productType = CProductTypeCheck::AUTO;
    } else if (!options.productType.empty()) {
        setup.productType = profile.FindProductType(options.productType);
        if (setup.productType < 0) {
            CliError("unknown product type " + TerminalText(options.productType) +
                     "; the profile has " + ProductTypeList(profile));
            return false;
        }
    }
    if (setup.productType == CProductTypeCheck::AUTO) {
        setup.productTypeName = "auto";
    } else if (setup.productType >= 0) {
        const auto& type = profile.ProductTypes().at(setup.productType);
        setup.productTypeName = FieldText(type.name, sizeof(type.name));
    }
    setup.journalUrl = CJournalLocation::Choose(options.journal);
    return true;
}
