#pragma once

#include "CEvent.h"
#include "CNetDVSDeviceOps.h"
#include "ScriptedDevice.h"

#include <atomic>
#include <memory>

// The owner's side of a session: counts the link-lost events it is given.
struct SessionOwner
{
    std::atomic<int> linkLost{0};
    std::atomic<int> otherEvents{0};
    CEvent lost{true, false};

    static int32_t Callback(void* user, CNetDevice* session, int32_t event, int32_t param,
                            const void* data, int32_t extra);
};

struct SessionRelease
{
    void operator()(CNetDVSDeviceOps* session) const
    {
        if (session) {
            session->Release();
        }
    }
};
using SessionPtr = std::unique_ptr<CNetDVSDeviceOps, SessionRelease>;

SessionPtr OpenSession(const ScriptedDevice& device, SessionOwner* owner = nullptr,
                       int32_t* error = nullptr, uint32_t timeoutMs = 5000);

// Device side: reads the login request (into *request when given) and
// accepts it with a 110-byte success reply.
bool AcceptLogin(ScriptedDevice::Connection& connection, DeviceFrame* request = nullptr);

constexpr const char* TEST_MAC = "00:1A:2B:3C:4D:5E";
