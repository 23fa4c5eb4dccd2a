#pragma once

#include "CNetDVSDevice.h"
#include "ScriptedDevice.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// One call of the session's owner callback, with what its data pointed at.
struct OwnerEvent
{
    int32_t event = 0;
    int32_t param = 0;
    int32_t extra = 0;
    Bytes data;               // param bytes at data (three words for event 2)
    bool hasData = false;     // data pointer was not null
    MEDIA_FRAME_INFO media{}; // events 0 and 5; its pointers are stale afterwards
    Bytes mediaHeader;        // the 40 bytes at media.header
    Bytes mediaData;          // media.dataLength bytes at media.data
};

// A session owner that records every event. Markers that Sync sends (event
// 13 with a payload starting "sync") are kept apart from the others.
class RecordingOwner
{
public:
    static int32_t Callback(void* user, CNetDevice* session, int32_t event, int32_t param,
                            const void* data, int32_t extra);

    std::vector<OwnerEvent> Events() const;
    int LinkLost() const;
    // True when an event (markers included) satisfying match was recorded
    // within timeoutMs.
    bool WaitFor(const std::function<bool(const OwnerEvent&)>& match, int timeoutMs = 5000);
    bool WaitLinkLost(int timeoutMs = 5000);
    bool WaitMarker(const Bytes& marker, int timeoutMs = 5000);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<OwnerEvent> m_events;
    std::vector<Bytes> m_markers;
};
