#pragma once

#include "CEvent.h"
#include "CNetDevice.h"
#include "PUB_Lock.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CSWL_ConnectProc;
class CSWL_TCPLink;

// One TCP session with one camera over its private protocol. Made only by
// CreateServerObject, ended only by Release. The owner's thread makes every
// call; after a successful LogIn the link's receive thread delivers what the
// device sends, and the keep-alive thread reports a lost link.
class CNetDVSDevice : public CNetDevice
{
public:
    static constexpr uint32_t LOGIN_REPLY_MS = 20000;
    static constexpr uint32_t REPLY_MS = 5000;
    static constexpr size_t FIELD_SIZE = 32;
    static constexpr uint32_t LOGIN_REQUEST_SIZE = 116;
    static constexpr uint32_t API_NAME_SIZE = 64;

    // Connects to ip:port within timeoutMs and reads the device's hello
    // within timeoutMs more. The session, or null with *error set: 15 no
    // connection or no whole hello, 13 generation below 3, 14 above 3, 65535
    // no memory. On success *error is 0. Nothing stays open on failure.
    static CNetDVSDevice* CreateServerObject(const char* mac, const char* ip, uint16_t port,
                                             DeviceEventCallback callback, void* user,
                                             int32_t* error, uint32_t timeoutMs);

    // 0 success; 1, 5, 6 or the device's own code for a refusal (code 2 -> 1,
    // 3, 4 and 0 -> 6, 13 -> 5); 6 also for a user name or password longer
    // than 32 bytes (nothing is sent); 4 the request could not be sent, the
    // link was lost or no reply came within 20 s; 11 an encryptType without a
    // registered cipher (nothing is sent). On success the receive thread runs.
    int LogIn(const char* userName, const char* password, DEVICE_LOGIN_INFO* info,
              uint8_t loginMode) override;

    // Operations of the device class that are not offered yet: 11.
    int OpenStream(uint8_t channel, uint8_t stream) override;
    int CloseStream(uint8_t channel, uint8_t stream) override;
    int RefreshStream(uint8_t channel, uint8_t stream) override;
    int Reserved14() override;
    int GetLinkStatus() override;
    void Release() override;

    // Slots 35-47; not offered yet: 11.
    virtual int ReadParamBlock(uint8_t* buffer, uint32_t capacity, uint32_t* length);
    virtual int GetSessionParams(int* first, int* second, int* third);
    virtual int SetSessionParams(int first, int second, int third);
    virtual int Query030D(uint32_t* value);
    virtual int Query0326(uint32_t* value);
    virtual int Query0328(uint8_t* buffer, uint32_t capacity, uint32_t* length);
    virtual int Send0212(const uint8_t* data, uint32_t length, uint32_t* value);
    virtual int Send0216(const char* text, const uint8_t* data, uint32_t length, uint32_t* value);
    virtual int SetNetworkQRCode(const char* text);
    virtual int Command0C04(uint32_t value);
    virtual int Query0C05(const uint8_t* data, uint32_t length, uint32_t* value);
    virtual int Query0C06(uint8_t* buffer, uint32_t capacity, uint32_t* length);
    virtual int Command0C07();

    // Sends "ImportFacConf" with data (enciphered when the hello asks for it)
    // and returns the status code of the device's "HTTP/1.1 %d " answer; 0
    // when the answer is not a status line; 4 when no reply frame came for
    // 5 s or the link was lost; 65535 no memory. rowIndex is not used.
    int ConfigAPISet(const uint8_t* data, uint32_t length, int rowIndex = 0);

    // v3 import without login. 0 with *result = the reply's first payload word
    // (0 when it has none), whatever the reply code; 4 no reply within 5 s.
    int ImportConfig(const uint8_t* data, uint32_t length, uint32_t* result);

    // One frame: 0 sent, 4 the link failed, 65535 no memory.
    int SendCommand(uint32_t command, uint32_t length, const void* payload, uint32_t param = 0);

    const DEVICE_HELLO& Hello() const { return m_hello; }
    const uint8_t* LocalMac() const { return m_localMac; }
    const std::string& Mac() const { return m_mac; }

    // The link's callback: a frame, or (null, -1) when the link is lost.
    static int OnRecvFrame(void* user, char* frame, int length);

private:
    CNetDVSDevice(const char* mac, CSWL_ConnectProc* connect, CSWL_TCPLink* link,
                  DeviceEventCallback callback, void* user);
    ~CNetDVSDevice() override;

    bool GetMacAddr(int sock, uint8_t out[8]);
    std::string SessionKeyText() const;

    // A frame from the link (or null frame with -1): on the link's threads.
    void HandleFrame(const uint8_t* frame, int length);
    void HandleLinkLost();
    void ProcRecvCmd(uint32_t code, const uint8_t* payload, uint32_t length, uint32_t extra);

    // RecvFrame in wait mode until a frame arrives or limitMs have passed
    // since startTick; the link's result.
    int ReadFrameWithin(uint32_t startTick, uint32_t limitMs, char** frame, int* length);

    // The request-and-wait pattern: sends, then polls the request state every
    // 100 ms. maxPolls 0 waits without limit. 2 done, 3 refused, 4 link lost,
    // 15 gave up, or the send's own failure (4, 65535).
    int RequestAndWait(uint32_t command, uint32_t length, const void* payload, int maxPolls);

    // Login pieces.
    int BuildLoginRequest(const char* userName, const char* password, uint8_t loginMode,
                          uint8_t request[LOGIN_REQUEST_SIZE], uint32_t* clientNonce);
    void LogLoginRequest(const char* userName, const uint8_t request[LOGIN_REQUEST_SIZE],
                         uint32_t clientNonce, uint8_t loginMode);
    int AwaitLoginReply(DEVICE_LOGIN_INFO* info);
    void TakeLoginSuccess(const uint8_t* payload, uint32_t length, DEVICE_LOGIN_INFO* info);

    // API request pieces.
    bool AwaitApiReplyDirect(std::vector<uint8_t>& reply);
    bool AwaitApiReplyHandedOver(std::vector<uint8_t>& reply);

    std::string m_mac;
    CSWL_ConnectProc* m_connect;
    CSWL_TCPLink* m_link;
    DeviceEventCallback m_callback;
    void* m_user;
    DEVICE_HELLO m_hello{};
    uint8_t m_localMac[8] = {};

    PUB_LOCK m_requestLock;
    std::atomic<int32_t> m_requestState{0}; // 0 idle, 1 waiting, 2 done, 3 refused, 4 link lost
    // Set while no request is outstanding; the session's own, never shared.
    CEvent m_statusEvent{true, true};

    PUB_LOCK m_statusLock;
    int32_t m_linkStatus = 4;

    DEVICE_LOGIN_INFO m_loginInfo;
    uint8_t m_loginMediaFlag = 0;  // login reply byte 24
    uint32_t m_loginMediaWord = 0; // word 36
    uint8_t m_loginMediaByte34 = 0;
    uint8_t m_loginMediaByte35 = 0;

    // The API reply handed over by the receive thread (request lock).
    std::atomic<bool> m_httpReplyWanted{false};
    bool m_httpReplyReady = false;
    std::vector<uint8_t> m_httpReply;
    CEvent m_dataEvent{false, false};

    std::atomic<bool> m_autoRecv{false};  // the link's receive thread runs
    std::atomic<bool> m_linkLost{false};  // latched by the link's break notice
    std::atomic<bool> m_releasing{false}; // Release has begun: the owner hears no more
};
