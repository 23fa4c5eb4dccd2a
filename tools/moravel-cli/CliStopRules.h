#pragma once

class CConfigRun;
class CStopSignals;

// The stop rules of push and watch for SIGINT and SIGTERM: the first request
// starts no further device (and says how many are still at work), the second
// abandons them.
class CliStopRules
{
public:
    // Applies the requests that came since the last call. Returns true when
    // one was applied (a progress line must make room first: before calls
    // it then).
    bool Apply(CConfigRun& run, const CStopSignals& signals);

private:
    int m_handled = 0;
};
