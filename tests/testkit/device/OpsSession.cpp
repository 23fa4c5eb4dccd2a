/*
 * Builds a peer, opens a session to its port with m_owner recording events, and logs in unless
 * told not to. Sync and SyncCommands then order test steps against both directions of the link
 * using numbered markers.
 */
#include "OpsSession.h"

#include <string>

OpsSession::OpsSession(OpsPeer::Responder responder, const HelloFields& hello, bool logIn,
                       Bytes loginReply)
    : m_peer(std::move(responder), hello, std::move(loginReply))
{
    int32_t error = -1;
    m_session.reset(
        CNetDVSDeviceOps::CreateServerObject(TEST_MAC, "127.0.0.1", m_peer.Device().Port(),
                                             &RecordingOwner::Callback, &m_owner, &error, 5000));
    // If the session fails to open, m_ready stays false and no login is tried.
    if (!m_session) {
        return;
    }
    if (logIn) {
        DEVICE_LOGIN_INFO info;
        m_ready = m_session->LogIn("admin", "pw", &info, 0) == 0;
    } else {
        m_ready = true;
    }
}

bool OpsSession::Sync()
{
    // The counter makes each marker distinct, so a marker left from an earlier call cannot satisfy
    // this wait.
    const std::string text = "sync" + std::to_string(++m_syncs);
    const Bytes marker(text.begin(), text.end());
    return m_peer.Send(0x01003004, 0, marker) && m_owner.WaitMarker(marker);
}

bool OpsSession::SyncCommands()
{
    const std::string text = "mark" + std::to_string(++m_marks);
    const Bytes marker(text.begin(), text.end());
    return m_session &&
           m_session->SendCommand(OpsPeer::MARKER_COMMAND, uint32_t(marker.size()),
                                  marker.data()) == 0 &&
           m_peer.WaitMarker(marker);
}
