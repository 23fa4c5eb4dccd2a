#pragma once

#include "ConfigResult.h"
#include "SessionTimeouts.h"

#include <chrono>
#include <cstdint>
#include <string>

// One device's job, on its worker thread: the session opened at the second
// address, then the first; a v3 device gets the payload as one import, a v4
// device is logged in to and gets it as "ImportFacConf". Each path returns
// the result code it posts (RunResult).
class CDevicePush
{
public:
    // The deadline bounds every step, and reason says in English what
    // happened when the result is not a success.
    struct DEVICE_JOB
    {
        std::chrono::steady_clock::time_point deadline;
        SessionTimeouts timeouts;
        std::string reason;
        int abortFd = -1; // the run's abort signal; readable once abandoned
    };

    static RunResult::Code ConfigDevice(const _file_cfg_info& item, const std::string& userName,
                                        const std::string& password, DEVICE_JOB& job);
    static RunResult::Code SetV3Content(const _file_cfg_info& item, DEVICE_JOB& job);
    static RunResult::Code SendAPIRequest(const _file_cfg_info& item, const std::string& userName,
                                          const std::string& password, DEVICE_JOB& job);
};
