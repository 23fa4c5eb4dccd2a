// Feeds arbitrary bytes to the link's frame decoder, once whole and once in
// pieces whose size the first byte picks: both must give the same messages
// and end the same way, and every message must lie within the limits.
#include "CSWL_TCPLinkDecoder.h"
#include "CSpdLogger.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Decoder = CSWL_TCPLinkDecoder;

// One entry per item that ended: its result and, for a message, its length
// and a digest of its bytes.
struct Item
{
    Decoder::Result result;
    int length;
    uint64_t digest;

    bool operator==(const Item&) const = default;
};

uint64_t Digest(const char* data, int length)
{
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (int i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    }
    return hash;
}

void Note(Decoder& decoder, Decoder::Result result, std::vector<Item>& items)
{
    Item item{result, 0, 0};
    if (result == Decoder::Result::Message) {
        char* message = decoder.TakeMessage(&item.length);
        if (!message || item.length < 0 || item.length > Decoder::MAX_MESSAGE_SIZE) {
            std::abort();
        }
        item.digest = Digest(message, item.length);
        delete[] message;
    }
    items.push_back(item);
}

// piece 0: Feed with everything left; else Commit at most piece bytes at a time.
std::vector<Item> Decode(const uint8_t* data, size_t size, size_t piece)
{
    Decoder decoder;
    std::vector<Item> items;
    size_t at = 0;
    while (at < size && !decoder.Failed()) {
        Decoder::Result result;
        if (piece == 0) {
            size_t used = 0;
            result = decoder.Feed(data + at, size - at, &used);
            if (used == 0) {
                std::abort(); // a decoder that takes nothing never ends
            }
            at += used;
        } else {
            const size_t room = decoder.Room();
            if (room == 0) {
                std::abort();
            }
            size_t count = room < piece ? room : piece;
            count = count < size - at ? count : size - at;
            std::memcpy(decoder.Space(), data + at, count);
            at += count;
            result = decoder.Commit(count);
        }
        if (result != Decoder::Result::NeedMore) {
            Note(decoder, result, items);
        }
    }
    if (decoder.Failed() !=
        (!items.empty() && (items.back().result == Decoder::Result::BadFrame ||
                            items.back().result == Decoder::Result::NoMemory))) {
        std::abort();
    }
    return items;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("MORAVEL_LOG_FILE", "", 0);
    // Hostile frames are logged at level 2; keep the output to the findings.
    GetProcessLogger()->SetLevel(3);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t piece = data[0] == 0 ? 1 : data[0];
    ++data;
    --size;
    if (Decode(data, size, 0) != Decode(data, size, piece)) {
        std::abort();
    }
    return 0;
}
