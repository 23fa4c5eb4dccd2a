#pragma once

#include "CEvent.h"
#include "PUB_Lock.h"
#include "PUB_Thread.h"
#include "SWL_Public.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// Called for every complete message the receive thread reads (the link frees
// the message when the call returns), and once with (user, nullptr, -1) when
// the keep-alive thread finds the link broken. Never called under a link lock.
// The result is ignored.
using LinkDataCallback = int (*)(void* user, char* buffer, int length);

// Turns one connected non-blocking socket into a message channel. Every
// message goes out behind an 8-byte header: the magic "1111" and a signed
// 32-bit little-endian length (0 = keep-alive, -1 = a fragment follows).
// Any failure latches the broken flag; after it every send gives -1 and every
// receive 3 without touching the socket.
//
// Made by Create, ended by Destroy (which frees the object).
class CSWL_TCPLink
{
public:
    static constexpr int HEADER_SIZE = 8;
    static constexpr int FRAGMENT_DESC_SIZE = 24;
    // Largest message or fragment total a peer may announce (64 MiB).
    static constexpr int MAX_MESSAGE_SIZE = 64 * 1024 * 1024;
    static constexpr uint32_t SEND_TIMEOUT_MS = 20000;
    static constexpr uint32_t RECV_STALL_MS = 20000;

    // Receive results.
    static constexpr int RECV_OK = 0;      // data ready / all read
    static constexpr int RECV_NOTHING = 1; // nothing complete yet / time-out
    static constexpr int RECV_CLOSED = 2;  // peer closed
    static constexpr int RECV_BROKEN = 3;  // error, broken link, bad data

    // Takes ownership of sock (closed by Destroy). Null when sock is -1.
    static CSWL_TCPLink* Create(SWL_SOCKET sock);

    // Stores the callback and starts the keep-alive thread (a header every
    // second; reports a broken link within about 100 ms). 0, or 1 when the
    // thread cannot be started (logs "PUB_CreateThread failed %d"). A second
    // call replaces the callback and keeps the running thread.
    int Init(LinkDataCallback callback, void* user);

    // Starts the receive thread, which hands every message to the callback.
    // 0 started, 1 already running, 2 the thread could not be started (logs
    // "PUB_CreateThread failed %d").
    int StartAutoRecv();

    // Sends one message (header, then data) under the send lock. 0, or -1 when
    // the link is (or becomes) broken or nothing moves for 20 s.
    int SendBuff(const void* data, int length);

    // Reads exactly size raw bytes (no header). 0 all read; 1 no progress
    // within timeoutMs (the link is then broken); 2 peer closed; 3 error or
    // broken.
    int RecvRawData(void* buffer, int size, uint32_t timeoutMs);

    // Reads one message. 0: *buffer (release with FreeBuffer) and *length are
    // set; 1 nothing complete (wait: not within timeoutMs); 2 peer closed;
    // 3 error, broken link, bad magic (not latched) or a length or fragment
    // descriptor that cannot be honoured (latched). Keep-alives are consumed.
    // wait: keep reading until a message is complete or timeoutMs has passed;
    // timeoutMs 0 never runs out.
    int RecvFrame(char** buffer, int* length, bool wait, uint32_t timeoutMs);

    // Frees a message handed out by RecvFrame. 0.
    static int FreeBuffer(char* buffer);

    // Latches the broken flag, stops the receive thread and then the
    // keep-alive thread (which may still report the break through the
    // callback meanwhile), shuts down and closes the socket and frees the
    // link. 0.
    int Destroy();

    bool IsBroken() const { return m_broken.load(); }
    SWL_SOCKET GetSocket() const { return m_socket; }

    CSWL_TCPLink(const CSWL_TCPLink&) = delete;
    CSWL_TCPLink& operator=(const CSWL_TCPLink&) = delete;

private:
    struct FRAGMENT_SLOT
    {
        int32_t inProgress = 0;
        int32_t id = 0;
        int32_t count = 0;
        int32_t total = 0;
        int32_t received = 0;
        char* buffer = nullptr;
    };

    explicit CSWL_TCPLink(SWL_SOCKET sock);
    ~CSWL_TCPLink();

    int SendAll(const void* data, int length, uint32_t timeoutMs);
    int RecvBuff(void* buffer, int size, int mode);
    int ReadHeader(int32_t& length);
    int ReadMessage(int32_t length, char** buffer, int* outLength);
    int ReadFragment(char** buffer, int* outLength);
    int DiscardBytes(int32_t size);
    int Break(int result);
    void ClearSlot(FRAGMENT_SLOT& slot);
    void CopyCallback(LinkDataCallback& callback, void*& user);

    static PUB_THREAD_RESULT KeepAliveThread(void* param);
    static PUB_THREAD_RESULT RecvThread(void* param);
    void KeepAliveLoop();
    void RecvLoop();

    SWL_SOCKET m_socket;
    std::mutex m_callbackLock; // guards the callback pair
    LinkDataCallback m_callback = nullptr;
    void* m_user = nullptr;
    std::atomic<bool> m_broken{false};
    PUB_RUNNING_FLAG m_recvRunning{false};
    PUB_THREAD m_recvThread = nullptr;
    PUB_RUNNING_FLAG m_keepAliveRunning{false};
    CEvent m_keepAliveWake{true, false}; // set by Destroy: ends the keep-alive nap
    PUB_THREAD m_keepAliveThread = nullptr;
    FRAGMENT_SLOT m_slots[2];
    PUB_LOCK m_sendLock;
    PUB_LOCK m_recvLock;
    PUB_LOCK m_startLock;
};
