// Feeds arbitrary device bytes to a session's reply handling without a
// socket: the first byte picks the exchange (v3 import, login then the
// receive thread's dispatch with an API request waiting, or login then the
// API reply read directly) and the size of the pieces the bytes come in; the
// rest is what the device sends, hello first. Every event the owner hears
// must carry data it can read.
#include "CNetDVSDeviceOps.h"
#include "CNetDVSDeviceReplyFeed.h"
#include "CSpdLogger.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

volatile uint8_t g_sink;

void Touch(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum = uint8_t(sum + bytes[i]);
    }
    g_sink = sum;
}

int32_t OnEvent(void*, CNetDevice*, int32_t event, int32_t param, const void* data, int32_t)
{
    switch (event) {
    case EVENT_LINK_LOST:
        if (param != -1 || data) {
            std::abort();
        }
        break;
    case EVENT_MEDIA_FRAME:
    case EVENT_MEDIA_FRAME_EX: {
        const auto* info = static_cast<const MEDIA_FRAME_INFO*>(data);
        if (!info || param != -1 || info->data != info->header + MEDIA_HEADER_SIZE) {
            std::abort();
        }
        Touch(info->header, MEDIA_HEADER_SIZE + size_t(info->dataLength));
        break;
    }
    default:
        if (param < 0 || (param > 0 && !data)) {
            std::abort();
        }
        Touch(data, size_t(param));
        break;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("MORAVEL_LOG_FILE", "", 0);
    GetProcessLogger()->SetLevel(4); // nothing to log while fuzzing
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    static constexpr CNetDVSDeviceReplyFeed::Path PATHS[] = {
        CNetDVSDeviceReplyFeed::Path::Import, CNetDVSDeviceReplyFeed::Path::Login,
        CNetDVSDeviceReplyFeed::Path::LoginApiDirect, CNetDVSDeviceReplyFeed::Path::Login};
    const auto path = PATHS[data[0] & 3];
    const size_t piece = data[0] >> 2 == 0 ? size : size_t(data[0] >> 2);
    ++data;
    --size;

    CNetDVSDeviceReplyFeed feed(path, OnEvent, nullptr);
    for (size_t at = 0; at < size; at += piece) {
        feed.Feed(data + at, size - at < piece ? size - at : piece);
    }
    feed.End();

    // What the session kept must read back whole.
    CNetDVSDeviceOps& session = feed.Session();
    int percent = 0;
    session.PollUpgradeProgress(&percent);
    session.GetUpgradeError();
    Touch(session.GetNameText().data(), session.GetNameText().size());
    uint8_t table[CHANNEL_COUNT][CHANNEL_VALUES];
    session.GetChannelValues(table);
    return 0;
}
