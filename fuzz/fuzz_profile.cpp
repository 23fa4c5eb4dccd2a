// The whole profile path on untrusted bytes: load and index, parse every
// product type, build both payloads; a rejected reload must leave the
// loaded profile as it was.
#include "CProfile.h"
#include "CSpdLogger.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void BuildBoth(const CProfile& profile)
{
    for (bool isV4 : {true, false}) {
        std::unique_ptr<unsigned char[]> payload;
        int32_t length = 0;
        if (profile.GetSendData(isV4, payload, length) != 1) {
            continue; // only for payloads past 2 GiB
        }
        uint32_t total = 0;
        if (isV4) {
            std::memcpy(&total, payload.get(), 4);
            if (length < 48 || total != static_cast<uint32_t>(length)) {
                std::abort();
            }
        } else if (length < 4) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("MORAVEL_LOG_FILE", "", 0);
    GetProcessLogger()->SetLevel(4); // nothing to log while fuzzing
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CProfile profile;
    if (profile.LoadProfileBytes(data, size) != CProfile::LOAD_OK) {
        return 0;
    }
    BuildBoth(profile);
    for (const auto& entry : profile.ProductTypes()) {
        profile.ParseProfileConfig(entry.first);
        BuildBoth(profile);
    }
    std::string customer = profile.CustomerName();
    if (size > 8 && profile.LoadProfileBytes(data, size - 1) != CProfile::LOAD_OK &&
        profile.CustomerName() != customer) {
        std::abort();
    }
    return 0;
}
