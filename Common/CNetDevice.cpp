/*
 * Base bodies for every virtual operation of a network device. A device class overrides only what
 * it supports, and any call it does not override returns the fixed result shown here without
 * touching the connection.
 */
#include "CNetDevice.h"

// Defaults for the operations a device class does not offer: 11 marks the
// ones a caller needs, 0 the ones that have nothing to do.

int CNetDevice::Reserved1()
{
    return 0;
}

int CNetDevice::GetReplyBlock(uint8_t*, uint32_t*)
{
    return 0;
}

int CNetDevice::Reserved6()
{
    return 0;
}

int CNetDevice::SendParamBlock(const uint8_t*, uint32_t)
{
    return 11;
}

int CNetDevice::QueryParamBlock(const uint8_t*, uint32_t, uint8_t**, uint32_t*)
{
    return 11;
}

int CNetDevice::QueryDeviceBlock(uint8_t**, uint32_t*)
{
    return 11;
}

int CNetDevice::QueryDeviceState(uint8_t** reply)
{
    // When the caller passes a place for the reply, it is cleared so the caller never sees a stale
    // pointer with a result of 0.
    if (reply) {
        *reply = nullptr;
    }
    return 0;
}

int CNetDevice::EndParamExchange()
{
    return 0;
}

int CNetDevice::RefreshParamBlock()
{
    return 0;
}

int CNetDevice::ResetUpgrade()
{
    return 11;
}

int CNetDevice::Reserved14()
{
    return 11;
}

int CNetDevice::SendUpgradeData(int, const uint8_t*, uint32_t)
{
    return 11;
}

int CNetDevice::GetUpgradeError()
{
    return 11;
}

int CNetDevice::GetUpgradeProgress()
{
    return 11;
}

int CNetDevice::StartUpgrade()
{
    return 11;
}

int CNetDevice::FinishUpgrade()
{
    return 11;
}

int CNetDevice::PollUpgradeProgress(int*)
{
    return 0;
}

int CNetDevice::Reserved21()
{
    return 0;
}

int CNetDevice::Command0205()
{
    return 0;
}

int CNetDevice::GetChannelValues(uint8_t[64][5])
{
    return 0;
}

// This one reports by bool, so "not done" is false rather than a code.
bool CNetDevice::SendChannelValues(int, const uint8_t[64][5])
{
    return false;
}

int CNetDevice::SetChannelValue(int, int, const void*)
{
    return 0;
}

int CNetDevice::Command0302()
{
    return 0;
}

int CNetDevice::Reserved27()
{
    return 0;
}

int CNetDevice::Command0701()
{
    return 0;
}

int CNetDevice::Reserved29()
{
    return 0;
}

int CNetDevice::Command0703()
{
    return 0;
}

// 4 matches the link status that a CNetDVSDevice session starts with.
int CNetDevice::GetLinkStatus()
{
    return 4;
}

void CNetDevice::Release() {}

int CNetDevice::QueryBlock0206(uint8_t[260])
{
    return 0;
}

CNetDevice::~CNetDevice() = default;
