/*
 * Counts the stop signals already acted on, so each new signal is handled once: the first asks the
 * run to stop, the second abandons it, and later ones only advance the count.
 */
#include "CliStopRules.h"

#include "CConfigRun.h"
#include "CStopSignals.h"
#include "CliMessages.h"

bool CliStopRules::Apply(CConfigRun& run, const CStopSignals& signals)
{
    const int before = m_handled;
    for (; m_handled < signals.Count(); ++m_handled) {
        if (m_handled == 0) {
            const int inFlight = run.RequestStop();
            CliNotice("stopping: " + Plural(size_t(inFlight), "device", "devices") +
                      " still being configured; press Ctrl-C again to abandon them");
        } else if (m_handled == 1) {
            run.Abandon();
        }
    }
    return m_handled != before;
}
