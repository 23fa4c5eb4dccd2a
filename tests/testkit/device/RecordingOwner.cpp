/*
 * Turns each callback into an OwnerEvent holding its own copies of the bytes. It appends the event
 * under m_lock to the event list, or to a separate list for sync markers, and then wakes waiters.
 * Events, LinkLost and the Wait methods read those lists under the same lock.
 */
#include "RecordingOwner.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

bool IsMarker(const OwnerEvent& e)
{
    // Compares the first four data bytes with the characters of "sync"; data shorter than four
    // bytes never matches.
    return e.event == 13 && e.data.size() >= 4 &&
           std::equal(e.data.begin(), e.data.begin() + 4, "sync");
}

} // namespace

int32_t RecordingOwner::Callback(void* user, CNetDevice*, int32_t event, int32_t param,
                                 const void* data, int32_t extra)
{
    auto* owner = static_cast<RecordingOwner*>(user);
    OwnerEvent e;
    e.event = event;
    e.param = param;
    e.extra = extra;
    e.hasData = data != nullptr;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (event == EVENT_MEDIA_FRAME || event == EVENT_MEDIA_FRAME_EX) {
        // The frame info, and the header and data it points to, are copied now, since those
        // pointers go stale once the callback returns.
        std::memcpy(&e.media, data, sizeof(e.media));
        e.mediaHeader.assign(e.media.header, e.media.header + MEDIA_HEADER_SIZE);
        e.mediaData.assign(e.media.data, e.media.data + e.media.dataLength);
    } else if (bytes && param > 0) {
        // Non-media data is param bytes long. A null pointer, or a param of zero or less, leaves
        // data empty.
        e.data.assign(bytes, bytes + param);
    }
    {
        std::lock_guard<std::mutex> guard(owner->m_lock);
        if (IsMarker(e)) {
            owner->m_markers.push_back(e.data);
        } else {
            owner->m_events.push_back(std::move(e));
        }
    }
    // Notified after the lock is released, so woken waiters can take the lock at once.
    owner->m_changed.notify_all();
    return 0;
}

std::vector<OwnerEvent> RecordingOwner::Events() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
}

int RecordingOwner::LinkLost() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(std::count_if(m_events.begin(), m_events.end(),
                             [](const OwnerEvent& e) { return e.event == EVENT_LINK_LOST; }));
}

bool RecordingOwner::WaitFor(const std::function<bool(const OwnerEvent&)>& match, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Rechecks every recorded event on each wake-up, and returns false if none matches before
    // timeoutMs.
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return std::any_of(m_events.begin(), m_events.end(), match); });
}

bool RecordingOwner::WaitLinkLost(int timeoutMs)
{
    return WaitFor([](const OwnerEvent& e) { return e.event == EVENT_LINK_LOST; }, timeoutMs);
}

bool RecordingOwner::WaitMarker(const Bytes& marker, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return std::find(m_markers.begin(), m_markers.end(), marker) != m_markers.end();
    });
}
