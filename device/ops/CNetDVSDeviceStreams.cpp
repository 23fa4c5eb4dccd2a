#include "CNetDVSDeviceOps.h"

namespace {

constexpr uint32_t CMD_OPEN_STREAM = 0x0201;
constexpr uint32_t CMD_CLOSE_STREAM = 0x0202;
constexpr uint32_t CMD_REFRESH_STREAM = 0x0203;

} // namespace

int CNetDVSDeviceOps::OpenStream(uint8_t channel, uint8_t stream)
{
    {
        // The look, the send and the count go together, so that one pair
        // is never opened twice on the wire.
        PUB_AutoLock guard(&m_streamLock);
        auto found = m_streamRefs.find({channel, stream});
        if (found == m_streamRefs.end()) {
            const uint8_t request[4] = {channel, stream, 0, 0};
            const int sent = SendCommand(CMD_OPEN_STREAM, sizeof(request), request);
            if (sent != 0) {
                return sent;
            }
            m_streamRefs.emplace(std::make_pair(channel, stream), 1);
            return 0;
        }
        ++found->second;
    }
    // Already open: a newcomer wants the stream from its next key point.
    RefreshStream(stream);
    return 0;
}

int CNetDVSDeviceOps::CloseStream(uint8_t channel, uint8_t stream)
{
    PUB_AutoLock guard(&m_streamLock);
    auto found = m_streamRefs.find({channel, stream});
    if (found == m_streamRefs.end()) {
        return NetDVS::DECLINED;
    }
    if (--found->second > 0) {
        return 0;
    }
    m_streamRefs.erase(found);
    const uint8_t request[4] = {channel, stream, 0, 0};
    return SendCommand(CMD_CLOSE_STREAM, sizeof(request), request);
}

int CNetDVSDeviceOps::RefreshStream(uint8_t stream)
{
    const uint8_t request[4] = {stream, 0, 0, 0};
    return SendCommand(CMD_REFRESH_STREAM, sizeof(request), request);
}
