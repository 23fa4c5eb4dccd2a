#pragma once

#include "CSWL_TCPLinkDecoder.h"
#include "NetDVSProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CNetDVSDeviceOps;

// A session's reply handling driven by what a device sends instead of by a
// connection: the 64-byte hello, then the link's byte stream through the
// frame decoder, each message into the step of the exchange the session is
// in, as the session's own reads and its receive thread would hand it over.
// Nothing is sent (each request counts as made when its answer is awaited),
// no socket is opened and no thread runs: for fuzzers and tests.
class CNetDVSDeviceReplyFeed
{
public:
    enum class Path
    {
        // v3: the first message answers the import.
        Import,
        // v4: the login's answer, then every message through the receive
        // thread's dispatch while "ImportFacConf" waits for its reply.
        Login,
        // v4 without a receive thread: the login's answer, then the API
        // reply read by the request itself.
        LoginApiDirect,
    };

    // What the session made of the bytes: each operation's result as the
    // operation would return it, -1 while it has none.
    struct Outcome
    {
        int login = -1;     // LogIn
        int apiStatus = -1; // ConfigAPISet: the status, 0 without a status line, 4 no reply
        int import = -1;    // ImportConfig: 0 answered, 4 no reply
        uint32_t importAnswer = 0;
        int messages = 0; // link messages decoded
        bool framingError = false;
        bool linkLost = false; // the session heard that the link was lost
    };

    CNetDVSDeviceReplyFeed(Path path, DeviceEventCallback callback, void* user,
                           const char* mac = "00:00:00:00:00:00");
    ~CNetDVSDeviceReplyFeed();
    CNetDVSDeviceReplyFeed(const CNetDVSDeviceReplyFeed&) = delete;
    CNetDVSDeviceReplyFeed& operator=(const CNetDVSDeviceReplyFeed&) = delete;

    // The device's next bytes, in any pieces. A hello of another generation than 3
    // ends the feed, as it gets no session.
    void Feed(const uint8_t* data, size_t size);
    // The device is gone: what still waits gets no answer (4), and a session
    // past its hello hears that the link was lost, as from the link.
    void End();

    const Outcome& Result() const { return m_outcome; }
    // The session, for what it kept (reply values, upgrade progress...).
    CNetDVSDeviceOps& Session() { return *m_session; }

private:
    enum class Stage
    {
        Hello,
        Import,
        Login,
        Dispatch,
        ApiDirect,
        Done,
    };

    void HelloDone();
    void OnMessage(uint8_t* message, size_t length);
    void LoggedIn();

    Path m_path;
    Stage m_stage = Stage::Hello;
    CNetDVSDeviceOps* m_session;
    CSWL_TCPLinkDecoder m_decoder;
    uint8_t m_hello[sizeof(DEVICE_HELLO)] = {};
    size_t m_helloHave = 0;
    DEVICE_LOGIN_INFO m_loginInfo;
    Outcome m_outcome;
};
