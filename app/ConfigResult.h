#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// Result codes of a run; the numbers are what the table, the journal and
// JSON show (texts by CConfigRun::ResultText). A plain enum: it reads as the
// number wherever one is written out.
namespace RunResult {
enum Code : int32_t
{
    SUCCESS = 0,      // "Success!"
    PRODUCT_TYPE = 1, // "Product type error!"
    CONTENT = 2,      // "configuration content error!"
    FAILED_V3 = 3,    // "Failed!": the v3 path; an abandoned device
    DISCONNECTED = 4, // "Disconnected!"
    NOT_STARTED = 5,  // "Not started!": the run stopped first
    LOGIN_WRONG = 6,  // "Username or password wrong!"
    FAILED = -1,      // "Failed!"
};
} // namespace RunResult

// One configuration work item per device of a run.
struct _file_cfg_info
{
    int32_t rowIndex = 0; // row at the time it was planned; the wParam of its result
    int32_t slot = 0;     // its place among the run's items, from 0
    char ip[20] = {};
    char ip2[20] = {};
    int32_t dataPort = 0;
    int32_t httpPort = 0;
    char mac[20] = {};
    char softwareVer[20] = {};
    // Devices of one generation get the same bytes, so they share one
    // block; each thread lets go of it when it ends.
    std::shared_ptr<const unsigned char[]> payload;
    int32_t payloadLength = 0;
};

// One WM_CONFIG_RESULT: the row index of the work item (wParam), its result
// code (lParam), the run it belongs to, so that a late result of an earlier
// run never lands on a row of the current one, and the item's slot, which
// names it within the run however the rows have moved.
struct CONFIG_RESULT
{
    int32_t rowIndex = 0;
    RunResult::Code code = RunResult::SUCCESS;
    uint32_t run = 0;
    std::string reason;     // what happened, in English, for the log and the journal
    int64_t durationMs = 0; // from the device's start to its result
    // When its job began; the epoch for a device that was never contacted.
    std::chrono::system_clock::time_point startedAt{};
    int32_t slot = -1; // -1: named by rowIndex (the last item with it)
};

// Where a configuration thread posts its result (any thread).
class CConfigResultSink
{
public:
    virtual ~CConfigResultSink() = default;
    virtual void PostConfigResult(const CONFIG_RESULT& result) = 0;
};
