/*
 * Keeps the upgrade state that callers read: m_upgradeProgress and m_upgradeError. It is guarded
 * by m_statusLock, which each method here takes. StartUpgrade marks the progress -1 before
 * sending, and ResetUpgrade sets it to 0. PollUpgradeProgress reports each new percentage once,
 * using m_lastProgress to remember the last one given. FinishUpgrade waits for the device's answer
 * and maps it to 0, 15 or 4.
 */
#include "CNetDVSDeviceOps.h"

#include <iterator>

namespace {

constexpr uint32_t CMD_START_UPGRADE = 0x0504;
constexpr uint32_t CMD_FINISH_UPGRADE = 0x0505;
// Upgrade data commands by kind.
constexpr uint32_t CMD_UPGRADE_DATA[] = {0x0A02, 0x0801, 0x0802, 0x0805};

} // namespace

int CNetDVSDeviceOps::ResetUpgrade()
{
    PUB_AutoLock guard(&m_statusLock);
    m_upgradeProgress = 0;
    m_upgradeError = 0;
    return 0;
}

int CNetDVSDeviceOps::Reserved14()
{
    return 0;
}

int CNetDVSDeviceOps::SendUpgradeData(int kind, const uint8_t* data, uint32_t length)
{
    // The kind is checked against the table's size, so kind 4 or -1 gives 11 and sends nothing.
    if (kind < 0 || kind >= int(std::size(CMD_UPGRADE_DATA))) {
        return NetDVS::UNSUPPORTED;
    }
    return SendCommand(CMD_UPGRADE_DATA[kind], length, data);
}

int CNetDVSDeviceOps::GetUpgradeError()
{
    PUB_AutoLock guard(&m_statusLock);
    switch (m_upgradeError) {
    case 0:
        return 0;
    case 1:
        return 20;
    case 22:
        return 22;
    default:
        return 8;
    }
}

int CNetDVSDeviceOps::GetUpgradeProgress()
{
    PUB_AutoLock guard(&m_statusLock);
    return m_upgradeProgress;
}

int CNetDVSDeviceOps::StartUpgrade()
{
    {
        PUB_AutoLock guard(&m_statusLock);
        // -1 is set before the send, so a report the device makes in answer is not overwritten
        // afterwards.
        m_upgradeProgress = -1;
    }
    return SendCommand(CMD_START_UPGRADE, 0, nullptr);
}

int CNetDVSDeviceOps::FinishUpgrade()
{
    // From RequestAndWait, result 2 is taken as done and 3 as refused.
    const int result = RequestAndWait(CMD_FINISH_UPGRADE, 0, nullptr, 0);
    switch (result) {
    case 2:
        return 0;
    case 3:
        return NetDVS::DECLINED;
    default:
        return NetDVS::NO_ANSWER; // link lost or send failed
    }
}

int CNetDVSDeviceOps::PollUpgradeProgress(int* percent)
{
    PUB_AutoLock guard(&m_statusLock);
    // Each early return clears m_lastProgress, so after a break or a restart the next valid
    // progress is reported even if its value is unchanged.
    if (m_linkStatus == NetDVS::LINK_DOWN) {
        m_lastProgress = -1;
        return NetDVS::NO_ANSWER;
    }
    if (m_upgradeProgress == -1) {
        m_lastProgress = -1;
        return 3;
    }
    if (m_upgradeProgress == 0) {
        m_lastProgress = -1;
        return 8;
    }
    if (m_upgradeProgress >= 1 && m_upgradeProgress <= 100) {
        // Example: progress 37 gives *percent 36 and returns 0; another poll at 37 returns 3; at
        // 38 it gives 37.
        if (m_lastProgress == m_upgradeProgress - 1) {
            return 3; // nothing new
        }
        m_lastProgress = m_upgradeProgress - 1;
        if (percent) {
            *percent = m_lastProgress;
        }
        return 0;
    }
    // A progress outside -1..100 lands here: 0, with *percent and m_lastProgress left untouched.
    return 0;
}
