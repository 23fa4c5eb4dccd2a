/*
 * Carries length-prefixed messages over one TCP socket. Each header is four marker bytes and a
 * little-endian int32. A length of 0 is a keep-alive, -1 announces a fragment descriptor, and a
 * positive length is a whole message. m_sendLock keeps each header and its payload together on the
 * wire, and m_recvLock serializes readers. Any failure latches m_broken, which ends every loop.
 * The keep-alive thread sends an empty header each second and, once broken, reports (null, -1)
 * through the callback. The receive thread polls RecvFrame and hands each message to the callback.
 */
#include "CSWL_TCPLink.h"

#include "CLogger.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// ReadHeader rejects any header that does not begin with these bytes.
constexpr char LINK_MAGIC[4] = {'1', '1', '1', '1'};
// Payloads up to this size go out in one send with their header, so that a
// small message never waits behind Nagle for the header's acknowledgement.
constexpr int COMBINED_SEND_MAX = 1024;

// The byte order is fixed regardless of host: 0x01020304 is written as 04 03 02 01.
void PutInt32(unsigned char* at, int32_t value)
{
    auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

// The inverse of PutInt32. Bytes 04 03 02 01 read back as 0x01020304, then reinterpreted as
// signed.
int32_t GetInt32(const unsigned char* at)
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        bits |= static_cast<uint32_t>(at[i]) << (8 * i);
    }
    return static_cast<int32_t>(bits);
}

void PutHeader(unsigned char* at, int32_t length)
{
    std::memcpy(at, LINK_MAGIC, sizeof(LINK_MAGIC));
    PutInt32(at + 4, length);
}

} // namespace

// Returns null for an invalid socket. If the allocation fails, the socket stays the caller's to
// close.
CSWL_TCPLink* CSWL_TCPLink::Create(SWL_SOCKET sock)
{
    if (sock == SWL_INVALID_SOCKET) {
        return nullptr;
    }
    // Every send is a whole message (or its header): Nagle would only hold a
    // payload back until the header's acknowledgement, up to 40 ms a message.
    SWL_SetNoDelay(sock);
    return new (std::nothrow) CSWL_TCPLink(sock);
}

CSWL_TCPLink::CSWL_TCPLink(SWL_SOCKET sock) : m_socket(sock)
{
    PUB_InitLock(&m_sendLock);
    PUB_InitLock(&m_recvLock);
    PUB_InitLock(&m_startLock);
}

CSWL_TCPLink::~CSWL_TCPLink()
{
    ClearSlot(m_slots[0]);
    ClearSlot(m_slots[1]);
    PUB_DestroyLock(&m_startLock);
    PUB_DestroyLock(&m_recvLock);
    PUB_DestroyLock(&m_sendLock);
}

// The callback and user are stored as a pair under their mutex, so a thread copying them never
// sees one new and one old. A second call replaces the pair and starts no second thread.
int CSWL_TCPLink::Init(LinkDataCallback callback, void* user)
{
    {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        m_callback = callback;
        m_user = user;
    }
    PUB_AutoLock guard(&m_startLock);
    if (m_keepAliveThread) {
        return 0;
    }
    m_keepAliveThread =
        PUB_CreateThread(KeepAliveThread, this, &m_keepAliveRunning, "link-keepalive");
    if (!m_keepAliveThread) {
        MORAVEL_LOG(2, "PUB_CreateThread failed %d", PUB_GetLastError());
        return 1;
    }
    return 0;
}

// Returns 1 when the receive thread already runs and 2 when it cannot be created.
int CSWL_TCPLink::StartAutoRecv()
{
    PUB_AutoLock guard(&m_startLock);
    if (m_recvThread) {
        return 1;
    }
    m_recvThread = PUB_CreateThread(RecvThread, this, &m_recvRunning, "link-recv");
    if (!m_recvThread) {
        MORAVEL_LOG(2, "PUB_CreateThread failed %d", PUB_GetLastError());
        return 2;
    }
    return 0;
}

// Returns -1 for bad arguments or a broken link. A 100-byte payload goes out with its header in a
// single SendAll. A 5000-byte payload goes out as the header and then the data, both under the
// send lock so a keep-alive cannot land between them.
int CSWL_TCPLink::SendBuff(const void* data, int length)
{
    if (length < 0 || (length > 0 && !data)) {
        return -1;
    }
    if (m_broken) {
        return -1;
    }
    PUB_AutoLock guard(&m_sendLock);
    if (length <= COMBINED_SEND_MAX) {
        unsigned char frame[HEADER_SIZE + COMBINED_SEND_MAX];
        PutHeader(frame, length);
        if (length > 0) {
            std::memcpy(frame + HEADER_SIZE, data, static_cast<size_t>(length));
        }
        return SendAll(frame, HEADER_SIZE + length, SEND_TIMEOUT_MS);
    }
    unsigned char header[HEADER_SIZE];
    PutHeader(header, length);
    if (SendAll(header, HEADER_SIZE, SEND_TIMEOUT_MS) != 0) {
        return -1;
    }
    return SendAll(data, length, SEND_TIMEOUT_MS);
}

// The time-out runs from the last byte sent, not from the start. A slow peer that accepts some
// bytes every second therefore never times out. A return of 0 from SWL_Send counts as a failure
// and is logged as 0.
int CSWL_TCPLink::SendAll(const void* data, int length, uint32_t timeoutMs)
{
    const auto* next = static_cast<const char*>(data);
    int left = length;
    uint32_t progress = PUB_GetTickCount();
    while (left > 0) {
        if (m_broken) {
            return -1;
        }
        int sent = SWL_Send(m_socket, next, left);
        if (sent > 0) {
            next += sent;
            left -= sent;
            progress = PUB_GetTickCount();
            continue;
        }
        if (sent < 0 && SWL_WouldBlock() && !m_broken) {
            if (PUB_TickElapsed(progress, PUB_GetTickCount()) < timeoutMs) {
                PUB_Sleep(0);
                continue;
            }
            m_broken = true;
            return -1;
        }
        int error = SWL_GetLastError();
        m_broken = true;
        MORAVEL_LOG(2, "SWL_Send failed %d", sent == 0 ? 0 : error);
        return -1;
    }
    return 0;
}

// Reads exactly size bytes with no framing, as used for the hello. Running out of time also
// latches m_broken, so the link is unusable afterwards.
int CSWL_TCPLink::RecvRawData(void* buffer, int size, uint32_t timeoutMs)
{
    if (size < 0 || (size > 0 && !buffer)) {
        return RECV_BROKEN;
    }
    PUB_AutoLock guard(&m_recvLock);
    auto* next = static_cast<char*>(buffer);
    int left = size;
    uint32_t progress = PUB_GetTickCount();
    while (left > 0) {
        if (m_broken) {
            return RECV_BROKEN;
        }
        int received = SWL_Recv(m_socket, next, left);
        if (received > 0) {
            next += received;
            left -= received;
            progress = PUB_GetTickCount();
            continue;
        }
        if (received == 0) {
            // The peer closed: there is no error code to show.
            MORAVEL_LOG(2, "SWL_Recv failed %d", 0);
            m_broken = true;
            return RECV_CLOSED;
        }
        if (!SWL_WouldBlock() || m_broken) {
            int error = SWL_GetLastError();
            MORAVEL_LOG(2, "SWL_Recv failed %d", error);
            m_broken = true;
            return RECV_BROKEN;
        }
        if (PUB_TickElapsed(progress, PUB_GetTickCount()) > timeoutMs) {
            m_broken = true;
            return RECV_NOTHING;
        }
        PUB_Sleep(0);
    }
    return RECV_OK;
}

// This runs under the caller's m_recvLock. Mode 0 returns RECV_NOTHING only while no byte of this
// call has arrived. Once some bytes have come, it reads on like mode 1 until the rest arrives or
// RECV_STALL_MS pass without progress.
int CSWL_TCPLink::RecvBuff(void* buffer, int size, int mode)
{
    if (m_broken) {
        return RECV_BROKEN;
    }
    auto* next = static_cast<char*>(buffer);
    int left = size;
    bool someCame = false;
    uint32_t progress = PUB_GetTickCount();
    while (left > 0 && !m_broken) {
        int received = SWL_Recv(m_socket, next, left);
        if (received > 0) {
            next += received;
            left -= received;
            progress = PUB_GetTickCount();
            someCame = true;
            continue;
        }
        if (received == 0) {
            MORAVEL_LOG(2, "SWL_Recv failed %d", 0);
            m_broken = true;
            return RECV_CLOSED;
        }
        if (!SWL_WouldBlock() || m_broken ||
            PUB_TickElapsed(progress, PUB_GetTickCount()) > RECV_STALL_MS) {
            m_broken = true;
            return RECV_BROKEN;
        }
        if (mode == 0 && !someCame) {
            return RECV_NOTHING;
        }
        PUB_Sleep(0);
    }
    // A break latched by another thread mid-read ends the loop with bytes still missing, which is
    // reported as RECV_BROKEN.
    return left == 0 ? RECV_OK : RECV_BROKEN;
}

int CSWL_TCPLink::ReadHeader(int32_t& length)
{
    unsigned char header[HEADER_SIZE];
    // Mode 0 lets an idle link return at once, but a header that has begun to arrive is read to
    // its end.
    int result = RecvBuff(header, HEADER_SIZE, 0);
    if (result != RECV_OK) {
        return result;
    }
    if (std::memcmp(header, LINK_MAGIC, sizeof(LINK_MAGIC)) != 0) {
        return RECV_BROKEN;
    }
    length = GetInt32(header + 4);
    return RECV_OK;
}

int CSWL_TCPLink::Break(int result)
{
    m_broken = true;
    return result;
}

// Frees the buffer and zeroes every field. Calling it on an empty slot is harmless.
void CSWL_TCPLink::ClearSlot(FRAGMENT_SLOT& slot)
{
    delete[] slot.buffer;
    slot = FRAGMENT_SLOT{};
}

int CSWL_TCPLink::ReadMessage(int32_t length, char** buffer, int* outLength)
{
    // Oversized or unallocatable messages break the link, because the stream cannot be realigned
    // without consuming their bytes.
    if (length > MAX_MESSAGE_SIZE) {
        MORAVEL_LOG(2, "bad frame length %d", length);
        return Break(RECV_BROKEN);
    }
    char* message = new (std::nothrow) char[static_cast<size_t>(length)];
    if (!message) {
        // The bytes cannot be skipped without reading them: the stream is lost.
        return Break(RECV_BROKEN);
    }
    int result = RecvBuff(message, length, 1);
    if (result != RECV_OK) {
        delete[] message;
        return result;
    }
    *buffer = message;
    *outLength = length;
    return RECV_OK;
}

int CSWL_TCPLink::DiscardBytes(int32_t size)
{
    // Bytes are consumed in 4096-byte pieces: 10000 bytes are read as 4096, 4096 and 1808.
    char scratch[4096];
    while (size > 0) {
        const int32_t room = static_cast<int32_t>(sizeof(scratch));
        int chunk = size < room ? size : room;
        int result = RecvBuff(scratch, chunk, 1);
        if (result != RECV_OK) {
            return result;
        }
        size -= chunk;
    }
    return RECV_OK;
}

int CSWL_TCPLink::ReadFragment(char** buffer, int* outLength)
{
    // The descriptor is six int32 values: id, count, total, a 1-based index, this fragment's
    // length and a channel of 0 or 1.
    unsigned char desc[FRAGMENT_DESC_SIZE];
    int result = RecvBuff(desc, FRAGMENT_DESC_SIZE, 1);
    if (result != RECV_OK) {
        return result;
    }
    const int32_t id = GetInt32(desc);
    const int32_t count = GetInt32(desc + 4);
    const int32_t total = GetInt32(desc + 8);
    const int32_t index = GetInt32(desc + 12);
    const int32_t length = GetInt32(desc + 16);
    const int32_t channel = GetInt32(desc + 20);
    // Every field comes from the peer: check all of them before any
    // allocation or write.
    if ((channel != 0 && channel != 1) || count <= 0 || index <= 0 || index > count || total < 0 ||
        total > MAX_MESSAGE_SIZE || length < 0 || length > total) {
        MORAVEL_LOG(2, "bad fragment %d/%d, channel: %d, total: %d, length: %d", index, count,
                    channel, total, length);
        return Break(RECV_BROKEN);
    }

    FRAGMENT_SLOT& slot = m_slots[channel];
    // Fragment 1 always starts over and drops any unfinished message in that channel's slot.
    if (index == 1) {
        ClearSlot(slot);
        // One byte at least, so that an empty message still has a buffer.
        slot.buffer = new (std::nothrow) char[total > 0 ? static_cast<size_t>(total) : 1];
        if (!slot.buffer) {
            return Break(RECV_BROKEN);
        }
        slot.inProgress = 1;
        slot.id = id;
        slot.count = count;
        slot.total = total;
        slot.received = 0;
    } else if (!slot.inProgress || id != slot.id || count != slot.count || total != slot.total) {
        // A fragment of another message is read and dropped so the stream stays aligned; the slot
        // is left as it was.
        result = DiscardBytes(length);
        return result == RECV_OK ? RECV_NOTHING : result;
    }

    // Keeps every write inside the total-byte buffer, even when indexes repeat.
    if (length > slot.total - slot.received) {
        MORAVEL_LOG(2, "bad fragment %d/%d, channel: %d, total: %d, length: %d", index, count,
                    channel, total, length);
        ClearSlot(slot);
        return Break(RECV_BROKEN);
    }
    result = RecvBuff(slot.buffer + slot.received, length, 1);
    if (result != RECV_OK) {
        ClearSlot(slot);
        return result;
    }
    slot.received += length;
    // Only the fragment whose index equals count completes a message. With count 3 and total 10,
    // lengths of 4, 4 and 2 deliver it on index 3.
    if (index != count) {
        return RECV_NOTHING;
    }
    if (slot.received != slot.total) {
        // A hole in the message: handing it up would pass off garbage as data.
        MORAVEL_LOG(2, "incomplete message %d dropped, %d of %d", slot.id, slot.received,
                    slot.total);
        ClearSlot(slot);
        return RECV_NOTHING;
    }
    *buffer = slot.buffer;
    *outLength = slot.total;
    // The buffer now belongs to the caller, so it is detached before the slot is cleared.
    slot.buffer = nullptr;
    ClearSlot(slot);
    return RECV_OK;
}

// The whole call holds m_recvLock, so a direct reader and the receive thread never interleave.
// With wait set, a timeoutMs of 0 means no limit.
int CSWL_TCPLink::RecvFrame(char** buffer, int* length, bool wait, uint32_t timeoutMs)
{
    if (!buffer || !length) {
        return RECV_BROKEN;
    }
    *buffer = nullptr;
    *length = 0;
    PUB_AutoLock guard(&m_recvLock);
    const uint32_t start = PUB_GetTickCount();
    for (;;) {
        int32_t announced = 0;
        int result = ReadHeader(announced);
        const bool nothingWaiting = result == RECV_NOTHING;
        if (result == RECV_OK) {
            if (announced > 0) {
                return ReadMessage(announced, buffer, length);
            }
            if (announced == 0) {
                result = RECV_NOTHING; // keep-alive
            } else if (announced == -1) {
                result = ReadFragment(buffer, length);
                if (result != RECV_NOTHING) {
                    return result;
                }
            } else {
                MORAVEL_LOG(2, "bad frame length %d", announced);
                return Break(RECV_BROKEN);
            }
        }
        if (result != RECV_NOTHING) {
            return result;
        }
        // Nothing complete yet: a waiting caller reads on through keep-alives
        // and the further fragments of a message.
        if (!wait) {
            return RECV_NOTHING;
        }
        if (timeoutMs != 0 && PUB_TickElapsed(start, PUB_GetTickCount()) > timeoutMs) {
            return RECV_NOTHING;
        }
        // The loop naps only when nothing was waiting. After a keep-alive or a middle fragment it
        // reads on at once.
        if (nothingWaiting) {
            PUB_Sleep(0);
        }
    }
}

// Frees buffers that RecvFrame handed out, whether from ReadMessage or from a completed fragment
// slot.
int CSWL_TCPLink::FreeBuffer(char* buffer)
{
    delete[] buffer;
    return 0;
}

// The order matters. The link is marked broken and the keep-alive nap is woken, so both loops end.
// The threads are stopped before the socket closes, and the object deletes itself, so the pointer
// is invalid once this returns.
int CSWL_TCPLink::Destroy()
{
    m_broken = true;
    m_keepAliveWake.Set();
    {
        PUB_AutoLock guard(&m_startLock);
        PUB_StopThread(m_recvThread, &m_recvRunning);
        PUB_StopThread(m_keepAliveThread, &m_keepAliveRunning);
    }
    if (SWL_Shutdown(m_socket, SHUT_RDWR) != 0) {
        int error = SWL_GetLastError();
        MORAVEL_LOG(2, "SWL_Shutdown failed %d", error);
    }
    if (SWL_CloseSocketEx(m_socket) != 0) {
        int error = SWL_GetLastError();
        MORAVEL_LOG(2, "SWL_CloseSocketEx failed %d", error);
    }
    delete this;
    return 0;
}

void CSWL_TCPLink::CopyCallback(LinkDataCallback& callback, void*& user)
{
    std::lock_guard<std::mutex> guard(m_callbackLock);
    callback = m_callback;
    user = m_user;
}

PUB_THREAD_RESULT CSWL_TCPLink::KeepAliveThread(void* param)
{
    static_cast<CSWL_TCPLink*>(param)->KeepAliveLoop();
    return 0;
}

PUB_THREAD_RESULT CSWL_TCPLink::RecvThread(void* param)
{
    static_cast<CSWL_TCPLink*>(param)->RecvLoop();
    return 0;
}

// Ten 100 ms waits make a keep-alive about every second. A break latched by any reader or sender
// is seen here within one wait.
void CSWL_TCPLink::KeepAliveLoop()
{
    // Ten 100 ms naps: a keep-alive a second, a break seen within 100 ms.
    int counter = 0;
    while (!m_broken) {
        if (counter == 10) {
            unsigned char header[HEADER_SIZE];
            PutHeader(header, 0);
            int result;
            {
                PUB_AutoLock guard(&m_sendLock);
                result = SendAll(header, HEADER_SIZE, SEND_TIMEOUT_MS);
            }
            if (result != 0) {
                m_broken = true;
                break;
            }
            counter = 0;
        }
        // A nap that Destroy cuts short, so closing a session never waits for it.
        m_keepAliveWake.Wait(100);
        ++counter;
        // When the thread is told to stop, it returns without the break notice.
        if (!m_keepAliveRunning) {
            return;
        }
    }
    LinkDataCallback callback = nullptr;
    void* user = nullptr;
    CopyCallback(callback, user);
    // (null, -1) is the break notice: the one report of a lost link, whichever path broke it.
    if (callback) {
        callback(user, nullptr, -1);
    }
}

// Polls without waiting and naps 3 ms when nothing is complete. On a break or close it just
// returns, leaving the report to the keep-alive thread.
void CSWL_TCPLink::RecvLoop()
{
    while (m_recvRunning) {
        char* message = nullptr;
        int length = 0;
        int result = RecvFrame(&message, &length, false, 0);
        if (result == RECV_OK) {
            LinkDataCallback callback = nullptr;
            void* user = nullptr;
            CopyCallback(callback, user);
            if (callback) {
                callback(user, message, length);
            }
            // The message is freed as soon as the callback returns, so the callback must copy
            // anything it keeps.
            FreeBuffer(message);
            continue;
        }
        if (result != RECV_NOTHING) {
            return;
        }
        PUB_Sleep(3);
    }
}
