#include "CNetDVSDevice.h"

#include "CDataEncryption.h"
#include "CSWL_TCPLink.h"
#include "PUB_Thread.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr char API_NAME[] = "ImportFacConf";

// What sscanf(text, "HTTP/1.1 %d ", &status) reads, without its undefined
// behaviour for numbers out of range: 0 when the text is not a status line.
int ScanHttpStatus(const char* text)
{
    static const char PREFIX[] = "HTTP/1.1";
    if (std::strncmp(text, PREFIX, sizeof(PREFIX) - 1) != 0) {
        return 0;
    }
    const char* p = text + sizeof(PREFIX) - 1;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    char* end = nullptr;
    long value = std::strtol(p, &end, 10);
    if (end == p) {
        return 0;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return int(value);
}

} // namespace

int CNetDVSDevice::ConfigAPISet(const uint8_t* data, uint32_t length, int)
{
    SetFailure({});
    if (length > uint32_t(INT_MAX) - API_NAME_SIZE - 16 * 2) {
        SetFailure("payload too large");
        return NetDVS::NO_MEMORY;
    }
    uint8_t name[API_NAME_SIZE] = {};
    std::memcpy(name, API_NAME, sizeof(API_NAME));
    const std::string key = SessionKeyText();
    const bool enciphered = m_hello.dataEncrypt != 0;

    // With the receive thread running, the reply reaches this call through
    // ProcRecvCmd; it is armed before the request goes out so that a quick
    // reply cannot slip past.
    const bool handedOver = m_autoRecv;
    m_statusEvent.Reset();
    if (handedOver) {
        ArmApiReply(true);
    }

    // The data goes out from the caller's buffer, enciphered piece by piece
    // when the session enciphers. A failed send shows up as a missing reply.
    const int sent = SendStreamed(CMD_API_REQUEST, name, API_NAME_SIZE, data, length,
                                  enciphered ? key.c_str() : nullptr);
    if (sent == NetDVS::NO_MEMORY) {
        if (handedOver) {
            ArmApiReply(false);
        }
        m_statusEvent.Set();
        SetFailure("no memory");
        return NetDVS::NO_MEMORY;
    }

    // One window from the request's end: frames of other kinds do not
    // extend it.
    const auto until = WindowEnd(m_timeouts.apiReply);
    std::vector<uint8_t> reply;
    bool got =
        handedOver ? AwaitApiReplyHandedOver(reply, until) : AwaitApiReplyDirect(reply, until);
    if (handedOver) {
        ArmApiReply(false);
    }
    m_statusEvent.Set();
    if (!got) {
        SetFailure(NoAnswerReason(m_timeouts.apiReply, until));
        return NetDVS::NO_ANSWER;
    }
    return ApiReplyStatus(reply);
}

int CNetDVSDevice::ApiReplyStatus(std::vector<uint8_t>& reply)
{
    // reply holds the payload as it arrived; the text ends at its first zero.
    std::vector<char> text;
    if (m_hello.dataEncrypt != 0 && !reply.empty()) {
        const std::string key = SessionKeyText();
        unsigned char* clear = nullptr;
        uint32_t clearLength = 0;
        bool allocated = GetDataEncryption()->DecryptCmdData(reply.data(), int(reply.size()),
                                                             key.c_str(), clear, clearLength);
        text.assign(clear, clear + clearLength);
        if (allocated) {
            delete[] clear;
        }
    } else {
        text.assign(reply.begin(), reply.end());
    }
    text.push_back('\0');
    const int status = ScanHttpStatus(text.data());
    if (status == 0) {
        SetFailure("answer without a status line");
    } else if (status != NetDVS::HTTP_OK) {
        SetFailure("status " + std::to_string(status));
    }
    return status;
}

void CNetDVSDevice::ArmApiReply(bool armed)
{
    PUB_AutoLock guard(&m_requestLock);
    m_httpReplyWanted = armed;
    m_httpReplyReady = false;
    m_httpReply.clear();
}

bool CNetDVSDevice::AwaitApiReplyDirect(std::vector<uint8_t>& reply, Clock::time_point until)
{
    for (;;) {
        char* frame = nullptr;
        int frameLength = 0;
        if (m_link->RecvFrameUntil(&frame, &frameLength, until) != CSWL_TCPLink::RECV_OK) {
            return false;
        }
        const bool taken =
            TakeApiReply(reinterpret_cast<const uint8_t*>(frame), size_t(frameLength), reply);
        CSWL_TCPLink::FreeBuffer(frame);
        if (taken) {
            return true;
        }
    }
}

bool CNetDVSDevice::TakeApiReply(const uint8_t* frame, size_t length, std::vector<uint8_t>& reply)
{
    const uint32_t code = PayloadWord(frame, length, 0);
    const uint32_t param = PayloadWord(frame, length, 4);
    if (code != REPLY_API_REQUEST || param != 0) {
        return false;
    }
    const size_t available = length > sizeof(CMD_HEADER) ? length - sizeof(CMD_HEADER) : 0;
    const size_t announced = PayloadWord(frame, length, 12);
    const size_t payloadLength = announced < available ? announced : available;
    reply.clear();
    if (payloadLength) {
        reply.assign(frame + sizeof(CMD_HEADER), frame + sizeof(CMD_HEADER) + payloadLength);
    }
    return true;
}

bool CNetDVSDevice::AwaitApiReplyHandedOver(std::vector<uint8_t>& reply, Clock::time_point until)
{
    for (;;) {
        if (HandedOverApiReply(reply)) {
            return true;
        }
        if (m_linkLost) {
            return false;
        }
        // The reply and a lost link both set the event; other values that
        // come in set it too, and each wake looks again.
        const uint32_t wait = WaitMs(until);
        if (wait == 0) {
            return false;
        }
        m_dataEvent.Wait(wait);
    }
}

bool CNetDVSDevice::HandedOverApiReply(std::vector<uint8_t>& reply)
{
    PUB_AutoLock guard(&m_requestLock);
    if (!m_httpReplyReady) {
        return false;
    }
    // Without the zero byte that ProcRecvCmd appended.
    reply.assign(m_httpReply.begin(), m_httpReply.end() - 1);
    return true;
}
