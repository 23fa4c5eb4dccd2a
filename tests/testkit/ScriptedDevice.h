#pragma once

#include "CEvent.h"
#include "WireFrames.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// One command frame as the device sees it.
struct DeviceFrame
{
    uint32_t command = 0;
    uint32_t param = 0;
    uint32_t reserved = 0;
    uint32_t length = 0;
    Bytes payload;
};

// A camera on 127.0.0.1 (port chosen by the system) that accepts one
// connection and plays a script on a thread of its own, from the device's
// side of the protocol. Every wait is bounded; the destructor ends the
// script's waits and joins it.
class ScriptedDevice
{
public:
    static constexpr int WAIT_MS = 5000;

    class Connection
    {
    public:
        bool Valid() const { return m_fd >= 0; }
        bool SendRaw(const Bytes& bytes);
        // message as the body of one link message.
        bool SendMessage(const Bytes& message);
        bool SendFrame(uint32_t command, uint32_t param, const Bytes& payload)
        {
            return SendMessage(MakeFrame(command, param, payload));
        }
        bool SendKeepAlive();
        // message as `pieces` link fragments of one id on channel.
        bool SendFragmented(const Bytes& message, int pieces, int32_t id, int32_t channel);
        // The next command frame; keep-alives are counted and skipped. False
        // on time-out, close or a malformed message.
        bool ReadFrame(DeviceFrame& frame, int timeoutMs = WAIT_MS);
        // True when a keep-alive header arrives within timeoutMs.
        bool ReadKeepAlive(int timeoutMs);
        // True when the session closed its end within timeoutMs.
        bool WaitClosed(int timeoutMs = WAIT_MS);
        // Waits for the test's Signal().
        bool AwaitSignal(int timeoutMs = WAIT_MS);
        void Close();
        // Shuts the socket down both ways without closing it: safe from
        // another thread while the script still reads.
        void Shutdown();

    private:
        friend class ScriptedDevice;
        Connection(int fd, ScriptedDevice& owner) : m_fd(fd), m_owner(owner) {}
        // 1 all read, 0 closed, -1 time-out or error.
        int ReadExactly(uint8_t* out, size_t size, int timeoutMs);
        bool ReadMessage(int32_t& length, Bytes& body, int timeoutMs);

        int m_fd;
        ScriptedDevice& m_owner;
    };

    using Script = std::function<void(Connection&)>;

    explicit ScriptedDevice(Script script);
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    uint16_t Port() const { return m_port; }
    // Lets the script's AwaitSignal return.
    void Signal() { m_signal.Set(); }
    // Waits for the script to end (bounded by its own waits).
    void Join();
    // Whether a connection came in.
    bool Accepted() const { return m_accepted; }

private:
    void Run(Script script);

    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_accepted{false};
    CEvent m_signal{false, false};
    std::thread m_thread;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t ClosedLoopbackPort();
