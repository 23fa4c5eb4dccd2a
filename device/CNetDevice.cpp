/*
 * Supplies the base-class results for the device-session operations that a derived class does not
 * override. The stream, parameter-block, device-block and upgrade operations answer
 * NetDVS::UNSUPPORTED. The reserved slots, reply and exchange steps, channel operations and access
 * requests answer 0 (or false), which a caller cannot tell from success. GetLinkStatus answers
 * NetDVS::LINK_DOWN, so a class that does not report its link reads as never connected.
 */
#include "CNetDevice.h"

#include "NetDVSCodes.h"

// Defaults for the operations a device class does not offer: 11 marks the
// ones a caller needs, 0 the ones that have nothing to do.

int CNetDevice::Reserved1()
{
    return 0;
}

int CNetDevice::OpenStream(uint8_t, uint8_t)
{
    return NetDVS::UNSUPPORTED;
}

int CNetDevice::CloseStream(uint8_t, uint8_t)
{
    return NetDVS::UNSUPPORTED;
}

int CNetDevice::RefreshStream(uint8_t)
{
    return NetDVS::UNSUPPORTED;
}

int CNetDevice::GetReplyBlock(uint8_t*, uint32_t, uint32_t*)
{
    return 0;
}

int CNetDevice::Reserved6()
{
    return 0;
}

int CNetDevice::SendParamBlock(const uint8_t*, uint32_t)
{
    return NetDVS::UNSUPPORTED;
}

int CNetDevice::QueryParamBlock(const uint8_t*, uint32_t, uint8_t**, uint32_t*)
{
    return NetDVS::UNSUPPORTED;
}

int CNetDevice::QueryDeviceBlock(uint8_t**, uint32_t*)
{
    return NetDVS::UNSUPPORTED;
}

int CNetDevice::QueryDeviceState(uint8_t** reply, uint32_t* replyLength)
{
    // Either output may be null. Clearing the ones given leaves the caller a null reply and a zero
    // length, which it can pass to delete[] like a real reply.
    if (reply) {
        *reply = nullptr;
    }
    if (replyLength) {
        *replyLength = 0;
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
    return NetDVS::UNSUPPORTED;
}

int CNetDevice::Reserved14()
{
    return NetDVS::UNSUPPORTED;
}

int CNetDevice::SendUpgradeData(int, const uint8_t*, uint32_t)
{
    return NetDVS::UNSUPPORTED;
}

int CNetDevice::GetUpgradeError()
{
    return NetDVS::UNSUPPORTED;
}

int CNetDevice::GetUpgradeProgress()
{
    return NetDVS::UNSUPPORTED;
}

int CNetDevice::StartUpgrade()
{
    return NetDVS::UNSUPPORTED;
}

int CNetDevice::FinishUpgrade()
{
    return NetDVS::UNSUPPORTED;
}

int CNetDevice::PollUpgradeProgress(int*)
{
    return 0;
}

int CNetDevice::Reserved21()
{
    return 0;
}

int CNetDevice::SignalStreamService()
{
    return 0;
}

int CNetDevice::GetChannelValues(uint8_t[CHANNEL_COUNT][CHANNEL_VALUES])
{
    return 0;
}

bool CNetDevice::SendChannelValues(int, const uint8_t[CHANNEL_COUNT][CHANNEL_VALUES])
{
    return false;
}

int CNetDevice::SetChannelValue(int, int, const CHANNEL_VALUE*)
{
    return 0;
}

int CNetDevice::SignalChannelService()
{
    return 0;
}

int CNetDevice::Reserved27()
{
    return 0;
}

int CNetDevice::RequestAccess()
{
    return 0;
}

int CNetDevice::Reserved29()
{
    return 0;
}

int CNetDevice::EndAccess()
{
    return 0;
}

int CNetDevice::GetLinkStatus()
{
    return NetDVS::LINK_DOWN;
}

void CNetDevice::Release() {}

int CNetDevice::QueryDeviceRecord(uint8_t[DEVICE_RECORD_SIZE])
{
    return 0;
}

// Defined out of line. Being virtual in the class, it lets a derived session be deleted through a
// CNetDevice pointer.
CNetDevice::~CNetDevice() = default;
