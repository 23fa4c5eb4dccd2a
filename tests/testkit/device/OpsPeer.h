#pragma once

#include "ScriptedDevice.h"
#include "WireFrames.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// A camera that accepts every login and hands every other command it reads
// to a responder on its own thread. Any thread may send it frames to pass on;
// sends never interleave. The connection ends when the session closes it,
// when Drop is called or when the peer is destroyed.
class OpsPeer
{
public:
    using Responder = std::function<void(OpsPeer& peer, const DeviceFrame& command)>;

    explicit OpsPeer(Responder responder = nullptr, const HelloFields& hello = {},
                     Bytes loginReply = Bytes(110, 0));
    OpsPeer(const OpsPeer&) = delete;
    OpsPeer& operator=(const OpsPeer&) = delete;

    const ScriptedDevice& Device() const { return m_device; }

    bool Send(uint32_t code, uint32_t param, const Bytes& payload);
    bool SendMessage(const Bytes& message);
    // The session finds its link lost.
    void Drop();

    // Commands read, logins and markers left out, in order.
    std::vector<DeviceFrame> Commands() const;
    bool WaitCommands(size_t count, int timeoutMs = 5000);

    // A command of this code is a marker: kept apart, never answered.
    static constexpr uint32_t MARKER_COMMAND = 0x7FFE;
    bool WaitMarker(const Bytes& marker, int timeoutMs = 5000);

private:
    void Run(ScriptedDevice::Connection& connection);

    Responder m_responder;
    HelloFields m_hello;
    Bytes m_loginReply;
    mutable std::mutex m_lock; // the connection pointer, sends and commands
    std::condition_variable m_changed;
    ScriptedDevice::Connection* m_connection = nullptr;
    std::vector<DeviceFrame> m_commands;
    std::vector<Bytes> m_markers;
    ScriptedDevice m_device; // last: its thread uses the members above
};
