#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A device on 127.0.0.1 that answers search probes with whatever it is told
// to; its thread ends with the object.
class FakeSearchDevice
{
public:
    using ANSWER = std::function<std::vector<std::string>(const std::string& searchId)>;

    FakeSearchDevice();
    ~FakeSearchDevice();
    FakeSearchDevice(const FakeSearchDevice&) = delete;
    FakeSearchDevice& operator=(const FakeSearchDevice&) = delete;

    std::string Target() const { return "127.0.0.1:" + std::to_string(m_port); }

    // answer(searchId) returns the datagrams to send back (none: silent).
    void SetAnswer(ANSWER answer);
    int Probes() const { return m_probes; }

private:
    void Run();

    int m_socket = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_probes{0};
    std::mutex m_lock;
    ANSWER m_answer;
    std::thread m_thread;
};
