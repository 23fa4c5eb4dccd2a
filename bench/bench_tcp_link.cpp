// The link on loopback beside a plain blocking socket pair doing the same
// exchange: a 16-byte request and reply, and one 8 MB message (acknowledged
// with one byte). Prints both times and their ratio. The same round trip
// with the reply taken by the link's receive thread shows how soon a reply
// reaches its owner.
#include "CEvent.h"
#include "CSWL_TCPLink.h"
#include "CSpdLogger.h"
#include "SWL_Public.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int REQUEST_SIZE = 16;
constexpr int BULK_SIZE = 8 * 1024 * 1024;

// A connected loopback pair of blocking sockets.
struct LoopbackPair
{
    int client = -1;
    int server = -1;

    // The address has port 0, so bind lets the kernel pick a free port, and getsockname reads it
    // back for connect. The backlog of 1 lets the blocking connect finish before accept is called.
    LoopbackPair()
    {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t size = sizeof(address);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("listen");
        }
        client = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(client, reinterpret_cast<sockaddr*>(&address), size) != 0) {
            throw std::runtime_error("connect");
        }
        server = accept(listener, nullptr, nullptr);
        close(listener);
    }
    // Only descriptors still held are closed. Callers set them to -1 once a link has taken them
    // over.
    ~LoopbackPair()
    {
        if (client >= 0) {
            close(client);
        }
        if (server >= 0) {
            close(server);
        }
    }
};

void MakeNonBlocking(int fd)
{
    // O_NONBLOCK is added to the existing flags, and nothing is checked. Only the sockets handed
    // to a link get this; the plain pair stays blocking.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool SendPlain(int fd, const char* data, size_t size)
{
    // This loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error return instead
    // of a SIGPIPE, and any result of zero or less gives false.
    while (size > 0) {
        ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool RecvPlain(int fd, char* data, size_t size)
{
    while (size > 0) {
        ssize_t got = recv(fd, data, size, 0);
        // A result of 0 means the peer closed its side. PlainResponder's loop ends on this once
        // the client shuts down.
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// The far end of the link benchmarks: answers every message with a reply of
// replySize bytes until the client goes away.
void LinkResponder(CSWL_TCPLink* link, int replySize)
{
    std::vector<char> reply(static_cast<size_t>(replySize), 'r');
    for (;;) {
        char* message = nullptr;
        int length = 0;
        // Any nonzero result ends the thread. That is how it stops once the client link is
        // destroyed.
        int result = link->RecvFrame(&message, &length, true, 0);
        if (result != 0) {
            return;
        }
        CSWL_TCPLink::FreeBuffer(message);
        if (link->SendBuff(reply.data(), replySize) != 0) {
            return;
        }
    }
}

void PlainResponder(int fd, size_t requestSize, size_t replySize)
{
    std::vector<char> request(requestSize);
    std::vector<char> reply(replySize, 'r');
    while (RecvPlain(fd, request.data(), requestSize) && SendPlain(fd, reply.data(), replySize)) {
    }
}

void LinkExchange(benchmark::State& state, int requestSize, int replySize)
{
    LoopbackPair pair;
    MakeNonBlocking(pair.client);
    MakeNonBlocking(pair.server);
    CSWL_TCPLink* client = CSWL_TCPLink::Create(pair.client);
    CSWL_TCPLink* server = CSWL_TCPLink::Create(pair.server);
    // The links now own the sockets. Clearing the numbers keeps the pair's destructor from closing
    // them a second time.
    pair.client = pair.server = -1;
    std::thread responder(LinkResponder, server, replySize);
    std::vector<char> request(static_cast<size_t>(requestSize), 'q');
    for (auto _ : state) {
        char* reply = nullptr;
        int length = 0;
        if (client->SendBuff(request.data(), requestSize) != 0 ||
            client->RecvFrame(&reply, &length, true, 20000) != 0) {
            state.SkipWithError("link exchange failed");
            break;
        }
        CSWL_TCPLink::FreeBuffer(reply);
    }
    // The client is destroyed first so the responder's RecvFrame fails and its thread ends. The
    // server link is destroyed only after the join, while nothing else uses it.
    client->Destroy();
    responder.join();
    server->Destroy();
    // Both directions count. The 8 MB case adds 8388608 + 1 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * (requestSize + replySize));
}

// The owner's side of the receive thread: every message sets the event.
int SetReplyEvent(void* user, char* message, int)
{
    if (message) {
        static_cast<CEvent*>(user)->Set();
    }
    return 0;
}

void BM_LinkRoundTripViaReceiveThread(benchmark::State& state)
{
    LoopbackPair pair;
    MakeNonBlocking(pair.client);
    MakeNonBlocking(pair.server);
    CSWL_TCPLink* client = CSWL_TCPLink::Create(pair.client);
    CSWL_TCPLink* server = CSWL_TCPLink::Create(pair.server);
    pair.client = pair.server = -1;
    CEvent replied(false, false);
    // Replies now reach SetReplyEvent on the link's receive thread. Each iteration waits on the
    // event instead of calling RecvFrame itself.
    client->Init(&SetReplyEvent, &replied);
    client->StartAutoRecv();
    std::thread responder(LinkResponder, server, REQUEST_SIZE);
    std::vector<char> request(static_cast<size_t>(REQUEST_SIZE), 'q');
    for (auto _ : state) {
        if (client->SendBuff(request.data(), REQUEST_SIZE) != 0 || !replied.Wait(20000)) {
            state.SkipWithError("link exchange failed");
            break;
        }
    }
    client->Destroy();
    responder.join();
    server->Destroy();
}

void PlainExchange(benchmark::State& state, int requestSize, int replySize)
{
    LoopbackPair pair;
    std::thread responder(PlainResponder, pair.server, static_cast<size_t>(requestSize),
                          static_cast<size_t>(replySize));
    std::vector<char> request(static_cast<size_t>(requestSize), 'q');
    std::vector<char> reply(static_cast<size_t>(replySize));
    for (auto _ : state) {
        if (!SendPlain(pair.client, request.data(), request.size()) ||
            !RecvPlain(pair.client, reply.data(), reply.size())) {
            state.SkipWithError("plain exchange failed");
            break;
        }
    }
    // Shutting down the client side makes the responder's recv return 0, so its loop ends and the
    // join returns. The pair's destructor then closes both descriptors.
    shutdown(pair.client, SHUT_RDWR);
    responder.join();
    state.SetBytesProcessed(state.iterations() * (requestSize + replySize));
}

void BM_LinkRoundTrip(benchmark::State& state)
{
    LinkExchange(state, REQUEST_SIZE, REQUEST_SIZE);
}
void BM_PlainRoundTrip(benchmark::State& state)
{
    PlainExchange(state, REQUEST_SIZE, REQUEST_SIZE);
}
void BM_LinkTransfer8MB(benchmark::State& state)
{
    LinkExchange(state, BULK_SIZE, 1);
}
void BM_PlainTransfer8MB(benchmark::State& state)
{
    PlainExchange(state, BULK_SIZE, 1);
}

// The responders and receive thread work on other threads, so wall time is used; the main thread's
// CPU time would miss their share.
BENCHMARK(BM_LinkRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkRoundTripViaReceiveThread)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinkTransfer8MB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTransfer8MB)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's mean real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Only per-iteration runs are kept, not aggregates, and each is keyed by function name. For
    // example, 0.5 s accumulated over 1000 iterations is stored as 0.0005 s.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                m_seconds[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
    }

    // Nothing is printed when either benchmark did not run or the plain time is not positive. A
    // ratio above 1 means the link took longer.
    void PrintRatio(const char* what, const std::string& link, const std::string& plain) const
    {
        auto l = m_seconds.find(link);
        auto p = m_seconds.find(plain);
        if (l == m_seconds.end() || p == m_seconds.end() || p->second <= 0) {
            return;
        }
        std::printf("%-22s link %10.3f ms   plain %10.3f ms   ratio %8.1f\n", what, l->second * 1e3,
                    p->second * 1e3, l->second / p->second);
    }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace

int main(int argc, char** argv)
{
    // The level is set before any link exists, so link logging does not reach the timed loops.
    GetProcessLogger()->SetLevel(3);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.PrintRatio("round trip 16 B", "BM_LinkRoundTrip", "BM_PlainRoundTrip");
    reporter.PrintRatio("via receive thread", "BM_LinkRoundTripViaReceiveThread",
                        "BM_PlainRoundTrip");
    reporter.PrintRatio("transfer 8 MB", "BM_LinkTransfer8MB", "BM_PlainTransfer8MB");
    benchmark::Shutdown();
    return 0;
}
