// The simulator client's reassembly of fragments sent by a misbehaving peer:
// the sizes come from the network and must not be trusted.
#include "DevsimClient.h"
#include "DevsimProtocol.h"
#include "LoopbackListener.h"
#include "WireFrames.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// A loopback peer that sends the given bytes to one client and then either
// closes or stays silent.
class Peer
{
public:
    Peer() = default;
    ~Peer()
    {
        if (m_peer >= 0) {
            close(m_peer);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Connect(DevsimClient& client)
    {
        if (m_listener.Port() == 0 ||
            !client.Connect("127.0.0.1:" + std::to_string(m_listener.Port()))) {
            return false;
        }
        m_peer = accept(m_listener.Fd(), nullptr, nullptr);
        return m_peer >= 0;
    }
    void Send(const Bytes& bytes, bool thenClose)
    {
        ASSERT_EQ(send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
        if (thenClose) {
            shutdown(m_peer, SHUT_WR);
        }
    }

private:
    LoopbackListener m_listener{"127.0.0.1", 1};
    int m_peer = -1;
};

} // namespace

TEST(DevsimClientFragments, SizesFromThePeerAreChecked)
{
    // The frame as it would travel unfragmented, without its link header.
    const std::string frame =
        DevsimProtocol::Message(DevsimProtocol::API_REPLY, std::string(40, 'p')).substr(8);
    const auto total = static_cast<int32_t>(frame.size());
    struct Case
    {
        const char* what;
        Bytes bytes;
        bool thenClose;
        DevsimClient::READ expected;
    };
    const Case cases[] = {
        {"two fragments that add up",
         Join({Fragment(0, 2, total, 1, frame.substr(0, 20), 0),
               Fragment(0, 2, total, 2, frame.substr(20), 0)}),
         false, DevsimClient::READ::Frame},
        // A peer announcing many fragments would otherwise be read on and on
        // past the total; the silence after it would end as a time-out.
        {"fragments beyond the announced total",
         Join({Fragment(0, 1000, total, 1, frame, 0), Fragment(0, 1000, total, 2, frame, 0)}),
         false, DevsimClient::READ::Error},
        {"fragment cut short by a close",
         Join({FragmentHead(0, 2, total, 1, 20, 0), Text(frame.substr(0, 5))}), true,
         DevsimClient::READ::Error},
    };
    for (const auto& c : cases) {
        Peer peer;
        DevsimClient client;
        ASSERT_TRUE(peer.Connect(client)) << c.what;
        peer.Send(c.bytes, c.thenClose);
        DEVSIM_FRAME got;
        EXPECT_EQ(client.ReadFrame(got, 2000), c.expected) << c.what;
        if (c.expected == DevsimClient::READ::Frame) {
            EXPECT_EQ(got.code, DevsimProtocol::API_REPLY) << c.what;
            EXPECT_EQ(got.payload, std::string(40, 'p')) << c.what;
        }
    }
}
