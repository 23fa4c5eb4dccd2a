/*
 * Drives one CNetDVSDeviceOps session from a device's bytes alone. Feed first gathers the
 * fixed-size hello, and HelloDone picks the stage from its generation and the path. After that,
 * the bytes go through the frame decoder, and each whole message goes to OnMessage, which acts on
 * it by the current stage. A login reply moves the feed on through LoggedIn, and each answered
 * request ends it. End settles whatever still waits with no answer and tells the session of the
 * lost link, at most once.
 */
#include "CNetDVSDeviceReplyFeed.h"

#include "CNetDVSDeviceOps.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// The session is built with no connect procedure and no link, so nothing it sends can reach a
// socket; the destructor lets go of it through Release.
CNetDVSDeviceReplyFeed::CNetDVSDeviceReplyFeed(Path path, DeviceEventCallback callback, void* user,
                                               const char* mac)
    : m_path(path), m_session(new CNetDVSDeviceOps(mac, nullptr, nullptr, callback, user))
{}

CNetDVSDeviceReplyFeed::~CNetDVSDeviceReplyFeed()
{
    m_session->Release();
}

void CNetDVSDeviceReplyFeed::Feed(const uint8_t* data, size_t size)
{
    // Once the stage is Done, any bytes left are dropped unread.
    while (size > 0 && m_stage != Stage::Done) {
        if (m_stage == Stage::Hello) {
            // Only the bytes still missing from the hello are taken, so a hello may arrive in
            // pieces: a 64-byte hello fed as 40 then 30 bytes takes 40, then 24, and the last 6 go
            // to the decoder.
            const size_t count = std::min(size, sizeof(m_hello) - m_helloHave);
            std::memcpy(m_hello + m_helloHave, data, count);
            m_helloHave += count;
            data += count;
            size -= count;
            if (m_helloHave == sizeof(m_hello)) {
                HelloDone();
            }
            // The loop goes on, so that bytes after the hello reach the decoder in the same call,
            // unless HelloDone ended the feed.
            continue;
        }
        size_t used = 0;
        const auto result = m_decoder.Feed(data, size, &used);
        data += used;
        size -= used;
        if (result == CSWL_TCPLinkDecoder::Result::Message) {
            int length = 0;
            // The decoded message is freed with delete[] when this block ends, after OnMessage has
            // used it.
            std::unique_ptr<char[]> message(m_decoder.TakeMessage(&length));
            ++m_outcome.messages;
            OnMessage(reinterpret_cast<uint8_t*>(message.get()), size_t(length));
        } else if (result == CSWL_TCPLinkDecoder::Result::BadFrame ||
                   result == CSWL_TCPLinkDecoder::Result::NoMemory) {
            // The link breaks on it, as on a lost connection.
            m_outcome.framingError = true;
            // End sets the stage to Done, which stops the loop.
            End();
        }
    }
}

void CNetDVSDeviceReplyFeed::HelloDone()
{
    std::memcpy(&m_session->m_hello, m_hello, sizeof(m_hello));
    // Another generation gets no session.
    const bool spoken = m_session->m_hello.generation == 3;
    // Both login paths start in the Login stage; only LoggedIn tells them apart.
    m_stage = !spoken ? Stage::Done : m_path == Path::Import ? Stage::Import : Stage::Login;
}

void CNetDVSDeviceReplyFeed::OnMessage(uint8_t* message, size_t length)
{
    switch (m_stage) {
    case Stage::Import:
        // A message that is not the import answer is ignored, and the feed keeps waiting.
        if (CNetDVSDevice::TakeImportAnswer(message, length, m_outcome.importAnswer)) {
            m_outcome.import = NetDVS::OK;
            m_stage = Stage::Done;
        }
        break;
    case Stage::Login: {
        int result = 0;
        // A message that is not a login reply leaves the stage unchanged.
        if (!m_session->TakeLoginReply(message, length, &m_loginInfo, result)) {
            break;
        }
        m_outcome.login = result;
        if (result == NetDVS::OK) {
            LoggedIn();
        } else {
            m_stage = Stage::Done;
        }
        break;
    }
    case Stage::Dispatch: {
        // As the receive thread hands it over: media frames are deciphered in place.
        CNetDVSDevice::OnRecvFrame(static_cast<CNetDVSDevice*>(m_session),
                                   reinterpret_cast<char*>(message), int(length));
        std::vector<uint8_t> reply;
        // Only the first API reply is scored, and disarming stops later messages from being handed
        // over as replies.
        if (m_outcome.apiStatus < 0 && m_session->HandedOverApiReply(reply)) {
            m_session->ArmApiReply(false);
            m_outcome.apiStatus = m_session->ApiReplyStatus(reply);
        }
        break;
    }
    case Stage::ApiDirect: {
        std::vector<uint8_t> reply;
        if (CNetDVSDevice::TakeApiReply(message, length, reply)) {
            m_outcome.apiStatus = m_session->ApiReplyStatus(reply);
            m_stage = Stage::Done;
        }
        break;
    }
    case Stage::Hello:
    case Stage::Done:
        break;
    }
}

void CNetDVSDeviceReplyFeed::LoggedIn()
{
    {
        // The link status is written under m_statusLock, as the session's readers such as
        // PollUpgradeProgress take it.
        PUB_AutoLock guard(&m_session->m_statusLock);
        m_session->m_linkStatus = NetDVS::LINK_UP;
    }
    if (m_path == Path::Login) {
        // The receive thread runs and the API request waits for its reply.
        m_session->m_autoRecv = true;
        m_session->ArmApiReply(true);
        m_stage = Stage::Dispatch;
    } else {
        m_stage = Stage::ApiDirect;
    }
}

void CNetDVSDeviceReplyFeed::End()
{
    // From the login on the link's keep-alive thread runs and reports the
    // break, unless the login was refused and the session let go.
    const bool heard = m_path != Path::Import && m_stage != Stage::Hello &&
                       (m_stage != Stage::Done || m_outcome.login == NetDVS::OK);
    switch (m_stage) {
    case Stage::Import:
        m_outcome.import = NetDVS::NO_ANSWER;
        break;
    case Stage::Login:
        m_outcome.login = NetDVS::NO_ANSWER;
        break;
    case Stage::Dispatch:
    case Stage::ApiDirect:
        // A status already taken from a reply is kept; only one still waiting becomes 4.
        if (m_outcome.apiStatus < 0) {
            m_outcome.apiStatus = NetDVS::NO_ANSWER;
        }
        break;
    case Stage::Hello:
    case Stage::Done:
        break;
    }
    // linkLost makes a second End, such as one after a framing error, report nothing more.
    if (heard && !m_outcome.linkLost) {
        m_outcome.linkLost = true;
        CNetDVSDevice::OnRecvFrame(static_cast<CNetDVSDevice*>(m_session), nullptr, -1);
    }
    m_stage = Stage::Done;
}
