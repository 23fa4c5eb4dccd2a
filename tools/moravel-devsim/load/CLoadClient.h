#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct LOAD_OPTIONS
{
    std::size_t count = 1;
    uint32_t firstIp = 0x7F00000A; // 127.0.0.10, host order
    uint16_t port = 6036;
    std::size_t payloadBytes = 5 * 1024 * 1024;
    std::string user = "admin";
    std::string password = "402817";
    int timeoutSeconds = 300;
};

struct LOAD_RESULT
{
    std::size_t succeeded = 0;
    std::size_t failed = 0;
    double wallSeconds = 0;
    std::vector<double> secondsPerCamera;        // of the cameras that succeeded
    std::map<std::string, std::size_t> failures; // reason -> cameras
};

// Logs in to N cameras and sends each one "ImportFacConf" with the same v4
// payload, all connections at once on one epoll thread, with the simulator
// client's framing, login and cipher (DevsimProtocol). Bodies are streamed
// from one shared buffer, enciphered chunk by chunk when a camera asks for it.
class CLoadClient
{
public:
    explicit CLoadClient(const LOAD_OPTIONS& options);
    ~CLoadClient();
    CLoadClient(const CLoadClient&) = delete;
    CLoadClient& operator=(const CLoadClient&) = delete;

    LOAD_RESULT Run();

    // A valid v4 payload of exactly size bytes: block head, configuration
    // text, then one "wallpaper" image entry filling the rest. A size below
    // the 85 bytes without image data gives those alone.
    static std::string BuildPayload(std::size_t size);

private:
    struct CONN;

    bool Begin(CONN& conn);
    void OnEvent(CONN& conn, uint32_t events);
    bool ReadHello(CONN& conn);
    bool ReadReply(CONN& conn);
    bool OnReply(CONN& conn, uint32_t code, const std::string& payload);
    bool SendPending(CONN& conn);
    bool SendBody(CONN& conn);
    void Finish(CONN& conn, const std::string& failure);
    void Watch(CONN& conn, bool writable);

    LOAD_OPTIONS m_options;
    std::string m_plain; // API name + payload + zero padding to 16
    std::size_t m_plainLength = 0;
    int m_epoll = -1;
    std::vector<std::unique_ptr<CONN>> m_conns;
    std::size_t m_open = 0;
    LOAD_RESULT m_result;
};
