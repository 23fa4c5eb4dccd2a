#include "CNetDVSDevice.h"

#include "CDataEncryption.h"
#include "CSWL_TCPLink.h"
#include "PUB_Thread.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr char API_NAME[] = "ImportFacConf";

// What sscanf(text, "HTTP/1.1 %d ", &status) reads, without its undefined
// behaviour for numbers out of range: 0 when the text is not a status line.
int ScanHttpStatus(const char* text)
{
    static const char prefix[] = "HTTP/1.1";
    if (std::strncmp(text, prefix, sizeof(prefix) - 1) != 0) {
        return 0;
    }
    const char* p = text + sizeof(prefix) - 1;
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
    if (length > uint32_t(INT_MAX) - API_NAME_SIZE - 16 * 2) {
        return NetDVS::kNoMemory;
    }
    const uint32_t plainLength = length + API_NAME_SIZE;
    auto* plain = new (std::nothrow) uint8_t[plainLength]();
    if (!plain) {
        return NetDVS::kNoMemory;
    }
    std::memcpy(plain, API_NAME, sizeof(API_NAME));
    if (length != 0 && data) {
        std::memcpy(plain + API_NAME_SIZE, data, length);
    }
    const std::string key = SessionKeyText();
    const bool enciphered = m_hello.dataEncrypt != 0;

    // With the receive thread running, the reply reaches this call through
    // ProcRecvCmd; it is armed before the request goes out so that a quick
    // reply cannot slip past.
    const bool handedOver = m_autoRecv;
    m_statusEvent.Reset();
    if (handedOver) {
        PUB_AutoLock guard(&m_requestLock);
        m_httpReply.clear();
        m_httpReplyReady = false;
        m_httpReplyWanted = true;
    }

    if (enciphered) {
        unsigned char* cipher = nullptr;
        uint32_t cipherLength = 0;
        bool allocated = GetDataEncryption()->EncryptCmdData(plain, int(plainLength), key.c_str(),
                                                             cipher, cipherLength);
        SendCommand(CMD_API_REQUEST, cipherLength, cipher);
        if (allocated) {
            delete[] cipher;
        }
    } else {
        SendCommand(CMD_API_REQUEST, plainLength, plain);
    }
    delete[] plain;

    // A failed send shows up as a missing reply.
    std::vector<uint8_t> reply;
    bool got = handedOver ? AwaitApiReplyHandedOver(reply) : AwaitApiReplyDirect(reply);
    if (handedOver) {
        PUB_AutoLock guard(&m_requestLock);
        m_httpReplyWanted = false;
        m_httpReplyReady = false;
        m_httpReply.clear();
    }
    m_statusEvent.Set();
    if (!got) {
        return NetDVS::kNoAnswer;
    }

    // reply holds the payload as it arrived; the text ends at its first zero.
    std::vector<char> text;
    if (enciphered && !reply.empty()) {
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
    return ScanHttpStatus(text.data());
}

bool CNetDVSDevice::AwaitApiReplyDirect(std::vector<uint8_t>& reply)
{
    for (;;) {
        char* frame = nullptr;
        int frameLength = 0;
        // Each read has its own limit: a device may send other frames first.
        if (ReadFrameWithin(PUB_GetTickCount(), REPLY_MS, &frame, &frameLength) != 0) {
            return false;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
        const uint32_t code = PayloadWord(bytes, size_t(frameLength), 0);
        const uint32_t param = PayloadWord(bytes, size_t(frameLength), 4);
        if (code == REPLY_API_REQUEST && param == 0) {
            const size_t available = size_t(frameLength) > sizeof(CMD_HEADER)
                                         ? size_t(frameLength) - sizeof(CMD_HEADER)
                                         : 0;
            const size_t announced = PayloadWord(bytes, size_t(frameLength), 12);
            const size_t payloadLength = announced < available ? announced : available;
            if (payloadLength) {
                reply.assign(bytes + sizeof(CMD_HEADER),
                             bytes + sizeof(CMD_HEADER) + payloadLength);
            }
            CSWL_TCPLink::FreeBuffer(frame);
            return true;
        }
        CSWL_TCPLink::FreeBuffer(frame);
    }
}

bool CNetDVSDevice::AwaitApiReplyHandedOver(std::vector<uint8_t>& reply)
{
    for (;;) {
        // Every frame the receive thread delivers sets the event, so the
        // limit runs from the last frame, as for a reader of its own.
        if (!m_dataEvent.Wait(REPLY_MS)) {
            return false;
        }
        {
            PUB_AutoLock guard(&m_requestLock);
            if (m_httpReplyReady) {
                // Without the zero byte that ProcRecvCmd appended.
                reply.assign(m_httpReply.begin(), m_httpReply.end() - 1);
                return true;
            }
        }
        if (m_linkLost) {
            return false;
        }
    }
}

int CNetDVSDevice::ConfigAPISetShared(const SharedPayload& payload, uint32_t length)
{
    return ConfigAPISet(payload.get(), length);
}
