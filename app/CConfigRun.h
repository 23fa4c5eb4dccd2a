#pragma once

#include "CDeviceTable.h"
#include "ConfigResult.h"
#include "SessionTimeouts.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CProfile;
class CRunPlan;
class CWorkerPool;

// A configuration run, shared by the dialog, push and watch: the checks, one
// work item per ticked row (planned by CRunPlan), workers that take the items
// in table order (CWorkerPool), and the results written back into the table
// by MAC. A run may stay open and take further devices while it goes on. It
// can be stopped (no further device starts) and then abandoned (the devices
// being configured are cut off); every device still reports once.
// Everything but the workers runs on the owner's thread.
class CConfigRun
{
public:
    // Result codes (RunResult) under the names the run uses, and the
    // string-table texts they show.
    // Texts: SUCCESS 1011 "Success!", PRODUCT_TYPE 1013 "Product type error!",
    // CONTENT 1014 "configuration content error!", DISCONNECTED 1015
    // "Disconnected!", LOGIN_WRONG 1030 "Username or password wrong!",
    // NOT_STARTED 1047 "Not started!", IMPORT_FAILED (v3; an abandoned device)
    // and FAILED 1016 "Failed!".
    using ResultCode = RunResult::Code;
    static constexpr ResultCode RESULT_SUCCESS = RunResult::SUCCESS;
    static constexpr ResultCode RESULT_PRODUCT_TYPE = RunResult::PRODUCT_TYPE;
    static constexpr ResultCode RESULT_CONTENT = RunResult::CONTENT;
    static constexpr ResultCode RESULT_DISCONNECTED = RunResult::DISCONNECTED;
    static constexpr ResultCode RESULT_IMPORT_FAILED = RunResult::FAILED_V3;
    static constexpr ResultCode RESULT_NOT_STARTED = RunResult::NOT_STARTED;
    static constexpr ResultCode RESULT_LOGIN_WRONG = RunResult::LOGIN_WRONG;
    static constexpr ResultCode RESULT_FAILED = RunResult::FAILED;
    // Any number, as the journal keeps it; unknown ones read "Failed!".
    static int ResultTextId(int32_t code);
    static std::string ResultText(int32_t code);

    // Devices configured at the same time; 0 = no limit.
    static constexpr int DEFAULT_JOBS = 256;
    static constexpr std::chrono::milliseconds DEFAULT_DEVICE_TIMEOUT{120000};
    // The reasons of the results a stop gives.
    static constexpr const char* NOT_STARTED_REASON = "run stopped before this device started";
    static constexpr const char* ABANDONED_REASON = "run abandoned during the push";

    // Makes one worker thread; throws (std::system_error, std::bad_alloc)
    // when it cannot.
    using THREAD_FACTORY = std::function<std::thread(std::function<void()>)>;

    explicit CConfigRun(CConfigResultSink& sink);
    // Stops the run: devices not begun are left out, the others finish.
    ~CConfigRun();
    CConfigRun(const CConfigRun&) = delete;
    CConfigRun& operator=(const CConfigRun&) = delete;

    // Settings for the next Start. The jobs are also capped by the open-files
    // limit (see JobsCap).
    void SetJobs(int jobs) { m_jobs = jobs < 0 ? 0 : jobs; }
    void SetDeviceTimeout(std::chrono::milliseconds timeout) { m_deviceTimeout = timeout; }
    void SetThreadFactory(THREAD_FACTORY factory) { m_threadFactory = std::move(factory); }
    // The devices' session time-outs (tests shorten them).
    void SetSessionTimeouts(const SessionTimeouts& timeouts) { m_timeouts = timeouts; }

    // The checks before a run, in their order: a ticked row (1025), a chosen
    // product type (1026), a profile that parses (1027). 0 when the run may
    // start. productType < 0: none chosen; CProductTypeCheck::AUTO: every type
    // a ticked device will get must parse.
    static int CheckRun(const CDeviceTable& table, CProfile& profile, int32_t productType);
    // CheckRun without the first check: for a run that takes devices as they
    // come, with the ticked rows it has (none, or the first ones).
    static int CheckProfile(const CDeviceTable& table, CProfile& profile, int32_t productType);

    // The product type of the next runs (an ordinal or CProductTypeCheck::AUTO):
    // a device of another listed type gets result 1 and is not contacted.
    // Until it is called every device gets what the last parse built.
    void ChooseProductType(int32_t productType) { m_productType = productType; }

    // Frees the previous run's items, builds one item and payload per ticked
    // row, starts the workers and clears every row's result. Returns the number
    // of devices in the run; each of them posts exactly one result, also when
    // no worker could be made.
    // The profile is parsed once for each product type in use (not at all
    // while none is chosen). A device whose payload cannot be built is not
    // contacted: it gets result 2 with the reason, as a refused one gets 1.
    int Start(CDeviceTable& table, CProfile& profile, const std::string& userName,
              const std::string& password);
    // Start in two steps, so that the owner can record the run's devices
    // between them: Plan does everything but start a device (it frees the
    // previous run, builds the items and payloads and clears the results);
    // Launch posts the results of the devices not to be contacted and
    // starts the workers. Plan returns what Start returns.
    int Plan(CDeviceTable& table, CProfile& profile, const std::string& userName,
             const std::string& password);
    void Launch();

    // A run that takes devices while it goes on (watch, the dialog's
    // automatic mode): Open begins it with none, as Plan would with nothing
    // ticked; Add plans the devices of the given rows (later devices may be
    // the same device again), Launch starts them; Close takes no more and
    // returns true when the run is over (also when its last result ended a
    // stopped run already). The profile must stay loaded
    // until the run is over.
    void Open(CProfile& profile, const std::string& userName, const std::string& password);
    // The slots of the items added, in order.
    std::vector<int32_t> Add(const CDeviceTable& table, const std::vector<int>& rows);
    bool Close();
    bool IsOpen() const { return m_open; }

    // The run's items (slot order), for the recorder.
    const std::vector<std::shared_ptr<_file_cfg_info>>& Items() const { return m_cfgList; }
    // The slots Plan or Add staged and Launch has not started yet.
    const std::vector<int32_t>& Staged() const { return m_staged; }

    // The first stop request: no further device starts; each device not
    // started yet gets result 5 with NOT_STARTED_REASON, posted from here.
    // Returns the number of devices still being configured. Harmless when
    // repeated or when no run goes on.
    int RequestStop();
    // The second: as RequestStop, then every device still being configured
    // is cut off (its waits end, its link closes) and reports result -1 with
    // ABANDONED_REASON (result 3) unless it had already succeeded.
    void Abandon();
    bool StopRequested() const { return m_stopRequested; }
    // Devices whose job has begun and not yet ended.
    int InFlight() const;

    // The most devices that the open-files limit lets a run configure at
    // once (each takes a socket and an event), or 0 for no such limit.
    static int JobsCap();
    // The jobs of the last Launch after the cap; 0 = no limit.
    int EffectiveJobs() const { return m_effectiveJobs; }

    // Writes the result text into the rows of the item's MAC. Returns true
    // when the run is over: every device of the run has reported, whether its
    // row is still in the table or not. A result of an earlier run changes
    // nothing.
    bool OnConfigResult(CDeviceTable& table, const CONFIG_RESULT& result);

    // Waits until every device of the run has been configured and the
    // workers have ended; no result is posted after it returns.
    void WaitForThreads();
    // Devices not begun yet are dropped (they post nothing), then as
    // WaitForThreads. For an owner that goes away.
    void Stop();
    // Worker threads of the run that will still take an item.
    int Workers() const;

    // The run the last Start began; its results carry it.
    uint32_t RunSerial() const { return m_runSerial; }
    // True once Start ran and the run is not over.
    bool IsRunning() const { return m_running; }
    // True when every device of the run has reported.
    bool RunComplete() const;
    // The results taken so far, by the items' order (table order at the start).
    const std::vector<std::optional<CONFIG_RESULT>>& Results() const { return m_results; }

private:
    // Items for the rows, planned; their results staged for Launch.
    std::vector<int32_t> PlanRows(const CDeviceTable& table, const std::vector<int>& rows);
    void ResetRun();

    CConfigResultSink& m_sink;
    int m_jobs = DEFAULT_JOBS;
    std::chrono::milliseconds m_deviceTimeout = DEFAULT_DEVICE_TIMEOUT;
    THREAD_FACTORY m_threadFactory;
    SessionTimeouts m_timeouts;
    std::unique_ptr<CRunPlan> m_plan;
    std::unique_ptr<CWorkerPool> m_pool;
    std::vector<std::shared_ptr<_file_cfg_info>> m_cfgList; // by slot
    std::vector<std::optional<CONFIG_RESULT>> m_results;    // by slot
    std::vector<CONFIG_RESULT> m_refused;                   // planned, posted by Launch
    std::vector<std::shared_ptr<_file_cfg_info>> m_toStart; // planned, started by Launch
    std::vector<int32_t> m_staged;
    std::string m_userName;
    std::string m_password;
    int m_reported = 0;
    bool m_running = false;
    bool m_open = false;
    bool m_stopRequested = false;
    int m_effectiveJobs = DEFAULT_JOBS;
    uint32_t m_runSerial = 0;
    int32_t m_productType = -1; // CProductTypeCheck::UNCHECKED
};
