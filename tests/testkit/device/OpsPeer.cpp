/*
 * Runs a fake camera on ScriptedDevice's thread. It sends the hello, answers each login itself,
 * and files markers and other commands under m_lock. Test threads can send frames, drop the link,
 * or wait on m_changed for what has arrived.
 */
#include "OpsPeer.h"

#include <algorithm>
#include <chrono>

OpsPeer::OpsPeer(Responder responder, const HelloFields& hello, Bytes loginReply)
    : m_responder(std::move(responder)), m_hello(hello), m_loginReply(std::move(loginReply)),
      m_device([this](ScriptedDevice::Connection& connection) { Run(connection); })
{}

void OpsPeer::Run(ScriptedDevice::Connection& connection)
{
    // The hello goes out before m_connection is published, so no send from another thread can
    // reach the wire ahead of it.
    connection.SendRaw(MakeHello(m_hello));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_connection = &connection;
    }
    DeviceFrame command;
    // Bounded: each read gives up after 60 s of silence, and the session's
    // close, Drop or the peer's end stop it at once.
    while (connection.ReadFrame(command, 60000)) {
        if (command.command == 0x0101) {
            // Logins are answered here and are never recorded or passed to the responder.
            Send(0x01000101, 0, m_loginReply);
            continue;
        }
        const bool marker = command.command == MARKER_COMMAND;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (marker) {
                m_markers.push_back(command.payload);
            } else {
                m_commands.push_back(command);
            }
        }
        m_changed.notify_all();
        if (m_responder && !marker) {
            // The responder is called outside m_lock, so a responder that calls Send, which takes
            // the same mutex, does not deadlock.
            m_responder(*this, command);
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Cleared once reading stops, so later Send calls return false and Drop does nothing.
    m_connection = nullptr;
}

bool OpsPeer::SendMessage(const Bytes& message)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The lock is held for the whole send, which keeps messages from different threads from
    // interleaving on the socket.
    return m_connection && m_connection->SendMessage(message);
}

bool OpsPeer::Send(uint32_t code, uint32_t param, const Bytes& payload)
{
    return SendMessage(MakeFrame(code, param, payload));
}

void OpsPeer::Drop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_connection) {
        // Uses Shutdown rather than Close, because Run may be blocked reading on this socket.
        m_connection->Shutdown();
    }
}

std::vector<DeviceFrame> OpsPeer::Commands() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
}

bool OpsPeer::WaitCommands(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_commands.size() >= count; });
}

bool OpsPeer::WaitMarker(const Bytes& marker, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return std::find(m_markers.begin(), m_markers.end(), marker) != m_markers.end();
    });
}
