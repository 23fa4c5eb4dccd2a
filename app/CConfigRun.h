#pragma once

#include "CDeviceTable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CProfile;

// One configuration work item per ticked device of a run.
struct _file_cfg_info
{
    int32_t rowIndex = 0; // row at the start of the run; the wParam of its result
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
// code (lParam), and the run it belongs to, so that a late result of an
// earlier run never lands on a row of the current one.
struct CONFIG_RESULT
{
    int32_t rowIndex = 0;
    int32_t code = 0;
    uint32_t run = 0;
    std::string reason;     // what happened, in English, for the log and the journal
    int64_t durationMs = 0; // from the device's start to its result
};

// Where a configuration thread posts its result (any thread).
class CConfigResultSink
{
public:
    virtual ~CConfigResultSink() = default;
    virtual void PostConfigResult(const CONFIG_RESULT& result) = 0;
};

// A configuration run, shared by the dialog and moravel-cli: the checks, one
// work item, payload and thread per ticked row, and the results written back
// into the table by MAC. Start and OnConfigResult run on the owner's thread.
class CConfigRun
{
public:
    // Result codes and the string-table texts they show.
    enum : int32_t
    {
        RESULT_SUCCESS = 0,      // 1011 "Success!"
        RESULT_PRODUCT_TYPE = 1, // 1013 "Product type error!"
        RESULT_DISCONNECTED = 4, // 1015 "Disconnected!"
        RESULT_LOGIN_WRONG = 6,  // 1030 "Username or password wrong!"
    };
    static int ResultTextId(int32_t code);
    static std::string ResultText(int32_t code);

    static constexpr uint32_t kConnectTimeoutMs = 5000;

    explicit CConfigRun(CConfigResultSink& sink);
    // Waits for every configuration thread still running.
    ~CConfigRun();
    CConfigRun(const CConfigRun&) = delete;
    CConfigRun& operator=(const CConfigRun&) = delete;

    // The checks before a run, in their order: a ticked row (1025), a chosen
    // product type (1026), a profile that parses (1027). 0 when the run may
    // start. productType < 0: none chosen; CProductTypeCheck::AUTO: every type
    // a ticked device will get must parse.
    static int CheckRun(const CDeviceTable& table, CProfile& profile, int32_t productType);

    // The product type of the next runs (an ordinal or CProductTypeCheck::AUTO):
    // a device of another listed type gets result 1 and is not contacted.
    // Until it is called every device gets what the last parse built.
    void ChooseProductType(int32_t productType) { m_productType = productType; }

    // Frees the previous run's items, builds one item and payload per ticked
    // row, starts their threads and clears every row's result. Returns the
    // number of devices started.
    // With AUTO the profile is parsed again for each product type in use.
    int Start(CDeviceTable& table, CProfile& profile, const std::string& userName,
              const std::string& password);

    // Writes the result text into the rows of the item's MAC. Returns true
    // when the run is over: every item of the run has its result or its row
    // is gone. A result of an earlier run changes nothing.
    bool OnConfigResult(CDeviceTable& table, const CONFIG_RESULT& result);

    // Waits for every configuration thread (each ends within its device's
    // time-outs); no result is posted after it returns.
    void WaitForThreads();

    // True once Start ran and the run is not over.
    bool IsRunning() const { return m_running; }
    // True when every item has its result or its row is gone.
    bool RunComplete(const CDeviceTable& table) const;

    // The push paths, on a configuration thread.
    // Each returns the code its path posts.
    static int32_t ConfigDevice(const _file_cfg_info& item, const std::string& userName,
                                const std::string& password);
    static int32_t SetV3Content(const _file_cfg_info& item);
    static int32_t SendAPIRequest(const _file_cfg_info& item, const std::string& userName,
                                  const std::string& password);

private:
    struct WORKER
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void ReapFinishedThreads();

    CConfigResultSink& m_sink;
    std::vector<std::shared_ptr<_file_cfg_info>> m_cfgList;
    std::vector<bool> m_hasResult; // by position in m_cfgList
    std::vector<WORKER> m_workers;
    bool m_running = false;
    uint32_t m_runSerial = 0;
    int32_t m_productType = -1; // CProductTypeCheck::UNCHECKED
};
