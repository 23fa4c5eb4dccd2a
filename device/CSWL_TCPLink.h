#pragma once

#include "CEvent.h"
#include "CSWL_TCPLinkDecoder.h"
#include "PUB_Lock.h"
#include "PUB_Thread.h"
#include "SWL_Public.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

// Called for every complete message the receive thread reads (the link frees
// the message when the call returns), and once with (user, nullptr, -1) when
// the link breaks (from the keep-alive or the receive thread, whichever sees
// it first). Never called under a link lock.
// The result is ignored.
using LinkDataCallback = int (*)(void* user, char* buffer, int length);

// Turns one connected non-blocking socket into a message channel. Every
// message goes out behind an 8-byte header: the magic "1111" and a signed
// 32-bit little-endian length (0 = keep-alive, -1 = a fragment follows).
// What comes in is split into messages by a CSWL_TCPLinkDecoder; the link
// itself only reads, waits and sends.
// Any failure latches the broken flag; after it every send gives -1 and every
// receive 3 without touching the socket.
//
// Every wait (for the socket, for the keep-alive's turn) sleeps in poll or
// on an event, and a break wakes all of them at once.
//
// Made by Create, ended by Destroy (which frees the object).
class CSWL_TCPLink
{
public:
    using Clock = std::chrono::steady_clock;

    // Why the link broke (the first reason wins).
    enum class BreakCause : int
    {
        None,
        Closed,    // the peer closed its end
        Error,     // a socket error
        Stalled,   // nothing moved for the stall limit
        Deadline,  // a deadline passed inside an item or a send
        BadFrame,  // a header or fragment that cannot be honoured
        Destroyed, // Destroy
        Aborted,   // the run's abort signal
    };

    // One run of a message's bytes for SendPieces.
    struct Piece
    {
        const void* data = nullptr;
        size_t size = 0;
    };
    // Hands out the next run of the message; false ends the send with a
    // failure. A piece stays valid until the next call.
    using PieceSource = std::function<bool(Piece& piece)>;

    static constexpr int HEADER_SIZE = CSWL_TCPLinkDecoder::HEADER_SIZE;
    // Bytes a link leaves queued in its socket but not yet sent.
    static constexpr int UNSENT_LIMIT = 128 * 1024;
    static constexpr int FRAGMENT_DESC_SIZE = CSWL_TCPLinkDecoder::FRAGMENT_DESC_SIZE;
    // Largest message or fragment total a peer may announce (64 MiB).
    static constexpr int MAX_MESSAGE_SIZE = CSWL_TCPLinkDecoder::MAX_MESSAGE_SIZE;
    // The stall limit and the keep-alive rhythm until SetTimings.
    static constexpr uint32_t RECV_STALL_MS = 20000;
    static constexpr uint32_t KEEP_ALIVE_MS = 1000;

    // Receive results.
    static constexpr int RECV_OK = 0;      // data ready / all read
    static constexpr int RECV_NOTHING = 1; // nothing complete yet / time-out
    static constexpr int RECV_CLOSED = 2;  // peer closed
    static constexpr int RECV_BROKEN = 3;  // error, broken link, bad data

    // Takes ownership of sock (closed by Destroy). Null when sock is -1.
    static CSWL_TCPLink* Create(SWL_SOCKET sock);

    // Stores the callback and starts the keep-alive thread (a header every
    // second by default; reports a broken link as soon as it breaks). 0, or 1 when the
    // thread cannot be started (logs "PUB_CreateThread failed %d"). A second
    // call replaces the callback and keeps the running thread.
    int Init(LinkDataCallback callback, void* user);

    // The stall limit of sends and partly received items, and the rhythm of
    // the keep-alive thread (which takes it at its next turn).
    void SetTimings(std::chrono::milliseconds stall, std::chrono::milliseconds keepAlive);
    // An absolute deadline for every wait of the link from now on; running
    // out inside an item or a send breaks the link (BreakCause::Deadline).
    void SetDeadline(Clock::time_point deadline);
    BreakCause Cause() const { return static_cast<BreakCause>(m_cause.load()); }
    // A descriptor that, once readable, breaks the link from inside any wait
    // (BreakCause::Aborted); -1 for none. It stays the caller's.
    void SetAbortFd(int fd) { m_abortFd = fd; }

    // Starts the receive thread, which hands every message to the callback.
    // 0 started, 1 already running, 2 the thread could not be started (logs
    // "PUB_CreateThread failed %d").
    int StartAutoRecv();

    // Sends one message (header, then data) under the send lock. 0, or -1 when
    // the link is (or becomes) broken or nothing moves for 20 s.
    int SendBuff(const void* data, int length);

    // Sends one message of length bytes that next hands out piece by piece
    // (header and first piece in one gathered write), under the send lock
    // like SendBuff. 0, or -1 as SendBuff; a source that fails or hands out
    // more or less than length bytes breaks the link. next runs under the
    // send lock: it must not block or call into the link.
    int SendPieces(int32_t length, const PieceSource& next);

    // Reads exactly size raw bytes (no header), all of them by deadline (and
    // the link's own). 0 all read; 1 no progress within timeoutMs or the
    // deadline passed (the link is then broken); 2 peer closed; 3 error or
    // broken.
    int RecvRawData(void* buffer, int size, uint32_t timeoutMs,
                    Clock::time_point deadline = Clock::time_point::max());

    // Reads one message. 0: *buffer (release with FreeBuffer) and *length are
    // set; 1 nothing complete (wait: not within timeoutMs); 2 peer closed;
    // 3 error, broken link, bad magic or a length or fragment descriptor that
    // cannot be honoured (all latched). Keep-alives are consumed.
    // wait: keep reading until a message is complete or timeoutMs has passed;
    // timeoutMs 0 never runs out.
    int RecvFrame(char** buffer, int* length, bool wait, uint32_t timeoutMs);
    // RecvFrame in wait mode until deadline, which also holds inside a
    // message: 1 when none came by then (a message cut off by the deadline
    // breaks the link, as would the stall limit).
    int RecvFrameUntil(char** buffer, int* length, Clock::time_point deadline);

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
    explicit CSWL_TCPLink(SWL_SOCKET sock);
    ~CSWL_TCPLink();

    // What poll said: the socket is ready, the wait ran out, or the link broke.
    enum class Ready
    {
        Yes,
        TimedOut,
        Broken
    };

    int SendAll(const void* data, int length);
    // Sends every byte of the runs; 0 or -1 (broken).
    int SendAllVec(struct iovec* parts, int count);
    // Reads the socket into the decoder until an item ends. RECV_OK with a
    // message; RECV_NOTHING when the item made none, or when nothing was
    // waiting (idle); else as RecvFrame. Once an item has begun, its rest
    // must come within the stall limit and by deadline.
    int ReadItem(char** buffer, int* length, Clock::time_point deadline, bool& idle);
    int RecvFrameLocked(char** buffer, int* length, bool wait, Clock::time_point deadline);
    // Waits until the socket is ready for events, until (or the link's own
    // deadline, whichever is first) or the link breaks.
    Ready WaitSocket(short events, Clock::time_point until);
    // The earlier of deadline and the link's own.
    Clock::time_point Limit(Clock::time_point deadline) const;
    Clock::duration Stall() const;
    // Latches the broken flag with its cause and wakes every wait.
    void MarkBroken(BreakCause cause);
    int Break(int result, BreakCause cause);
    void CopyCallback(LinkDataCallback& callback, void*& user);

    static PUB_THREAD_RESULT KeepAliveThread(void* param);
    static PUB_THREAD_RESULT RecvThread(void* param);
    void KeepAliveLoop();
    void RecvLoop();
    // Hands the break to the callback, the first time only.
    void ReportBreak();

    SWL_SOCKET m_socket;
    int m_wakeFd = -1; // readable once the link is broken
    std::atomic<int> m_abortFd{-1};
    std::atomic<int> m_cause{0};
    std::atomic<Clock::rep> m_deadline{Clock::time_point::max().time_since_epoch().count()};
    std::atomic<int64_t> m_stallMs{RECV_STALL_MS};
    std::atomic<int64_t> m_keepAliveMs{KEEP_ALIVE_MS};
    std::mutex m_callbackLock; // guards the callback pair
    LinkDataCallback m_callback = nullptr;
    void* m_user = nullptr;
    std::atomic<bool> m_broken{false};
    std::atomic<bool> m_breakReported{false};
    PUB_RUNNING_FLAG m_recvRunning{false};
    PUB_THREAD m_recvThread = nullptr;
    PUB_RUNNING_FLAG m_keepAliveRunning{false};
    CEvent m_keepAliveWake{true, false}; // set by a break: ends the keep-alive nap
    PUB_THREAD m_keepAliveThread = nullptr;
    CSWL_TCPLinkDecoder m_decoder; // under the receive lock
    PUB_LOCK m_sendLock;
    PUB_LOCK m_recvLock;
    PUB_LOCK m_startLock;
};
