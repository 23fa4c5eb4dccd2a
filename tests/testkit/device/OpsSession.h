#pragma once

#include "OpsPeer.h"
#include "RecordingOwner.h"
#include "SessionTestKit.h"

// A session opened to an OpsPeer, its owner recording every event; logged
// in unless asked not to. Ready() tells whether that worked.
class OpsSession
{
public:
    explicit OpsSession(OpsPeer::Responder responder = nullptr, const HelloFields& hello = {},
                        bool logIn = true, Bytes loginReply = Bytes(110, 0));
    OpsSession(const OpsSession&) = delete;
    OpsSession& operator=(const OpsSession&) = delete;

    bool Ready() const { return m_ready; }
    CNetDVSDeviceOps* operator->() const { return m_session.get(); }
    CNetDVSDeviceOps* Get() const { return m_session.get(); }
    OpsPeer& Peer() { return m_peer; }
    RecordingOwner& Owner() { return m_owner; }

    // Sends a marker after everything sent so far and waits until the
    // session has handed it on: every earlier frame has been handled.
    bool Sync();
    // Sends a marker command and waits until the peer has read it: every
    // command sent before has arrived.
    bool SyncCommands();
    // Releases the session now.
    void Release() { m_session.reset(); }

private:
    RecordingOwner m_owner;
    OpsPeer m_peer;
    SessionPtr m_session;
    bool m_ready = false;
    int m_syncs = 0;
    int m_marks = 0;
};
