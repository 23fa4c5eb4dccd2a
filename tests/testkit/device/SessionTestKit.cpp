/*
 * A lighter owner that only counts events, plus helpers to open a session to a ScriptedDevice and
 * to accept one login from a script.
 */
#include "SessionTestKit.h"

int32_t SessionOwner::Callback(void* user, CNetDevice*, int32_t event, int32_t param, const void*,
                               int32_t)
{
    auto* owner = static_cast<SessionOwner*>(user);
    // Only event 1 with param -1 counts as a lost link and sets lost; every other call only
    // increments otherEvents.
    if (event == 1 && param == -1) {
        ++owner->linkLost;
        owner->lost.Set();
    } else {
        ++owner->otherEvents;
    }
    return 0;
}

SessionPtr OpenSession(const ScriptedDevice& device, SessionOwner* owner, int32_t* error,
                       uint32_t timeoutMs)
{
    int32_t ignored = -1;
    // A null owner registers no callback. A null error is redirected to a local, so the call
    // always has somewhere to write.
    return SessionPtr(CNetDVSDeviceOps::CreateServerObject(
        TEST_MAC, "127.0.0.1", device.Port(), owner ? &SessionOwner::Callback : nullptr, owner,
        error ? error : &ignored, timeoutMs));
}

bool AcceptLogin(ScriptedDevice::Connection& connection, DeviceFrame* request)
{
    DeviceFrame frame;
    // Fails on time-out or when the first frame is not 0x0101; otherwise it answers with 110 zero
    // bytes.
    if (!connection.ReadFrame(frame) || frame.command != 0x0101) {
        return false;
    }
    if (request) {
        *request = frame;
    }
    return connection.SendFrame(0x01000101, 0, Bytes(110, 0));
}
