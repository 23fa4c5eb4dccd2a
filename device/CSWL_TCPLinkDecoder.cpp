/*
 * Splits a byte stream into messages, one item at a time, in a state machine that moves from the
 * 8-byte header to a body, a fragment descriptor, fragment bytes or discarded bytes. The caller
 * either writes into Space() up to Room() bytes and calls Commit, or lets Feed do the copying;
 * each completed message waits for TakeMessage. Fragmented messages collect in one of two
 * per-channel slots. Any bad frame or failed allocation latches the Failed step, after which every
 * call returns the same failure and all buffers except a ready message are freed.
 */
#include "CSWL_TCPLinkDecoder.h"

#include "CLogger.h"

#include <cstring>
#include <new>

namespace {

// Assembles four bytes least significant first, whatever the host byte order; for example, bytes
// FF FF FF FF give -1, the fragment marker.
int32_t GetInt32(const unsigned char* at)
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        bits |= static_cast<uint32_t>(at[i]) << (8 * i);
    }
    return static_cast<int32_t>(bits);
}

} // namespace

// Also frees a ready message that was never taken.
CSWL_TCPLinkDecoder::~CSWL_TCPLinkDecoder()
{
    delete[] m_body;
    delete[] m_ready;
    ClearSlot(m_slots[0]);
    ClearSlot(m_slots[1]);
}

// Where the next incoming bytes must go; in Discard it is always the start of the scratch buffer,
// since those bytes are thrown away; null once failed.
char* CSWL_TCPLinkDecoder::Space()
{
    switch (m_step) {
    case Step::Header:
    case Step::Descriptor:
        return reinterpret_cast<char*>(m_fixed) + m_have;
    case Step::Body:
        return m_body + m_have;
    case Step::FragmentBytes: {
        const FragmentSlot& slot = m_slots[m_channel];
        return slot.buffer + slot.received + m_have;
    }
    case Step::Discard:
        return m_scratch;
    case Step::Failed:
        break;
    }
    return nullptr;
}

// How many bytes may be written at Space now: the smaller of what the step still needs and what
// its buffer can hold; e.g. a 100-byte body with capacity 64 and 10 bytes had gives min(90, 54) =
// 54.
size_t CSWL_TCPLinkDecoder::Room() const
{
    const size_t left = m_need - m_have;
    size_t room = left;
    switch (m_step) {
    case Step::Header:
    case Step::Descriptor:
        break;
    case Step::Body:
        room = m_bodyCapacity - m_have;
        break;
    case Step::FragmentBytes: {
        const FragmentSlot& slot = m_slots[m_channel];
        room = slot.capacity - size_t(slot.received) - m_have;
        break;
    }
    case Step::Discard:
        room = size_t(DISCARD_CHUNK);
        break;
    case Step::Failed:
        return 0;
    }
    return room < left ? room : left;
}

// Idle only at the very start of a header; a failed decoder counts as not being in an item.
bool CSWL_TCPLinkDecoder::InItem() const
{
    return m_step != Step::Failed && (m_step != Step::Header || m_have > 0);
}

// Records count bytes already written at Space, which must not exceed Room. It first frees any
// ready message not yet taken, so TakeMessage must come before the next Commit or Feed.
CSWL_TCPLinkDecoder::Result CSWL_TCPLinkDecoder::Commit(size_t count)
{
    if (m_step == Step::Failed) {
        return m_failure;
    }
    DropReady();
    if (count == 0) {
        return Result::NeedMore;
    }
    if (count > Room()) {
        // More than was asked for: the bytes went past the buffer.
        return Fail(Result::BadFrame);
    }
    m_have += count;
    // The buffer can fill before the step is done; MakeRoom grows it so that Room is non-zero next
    // time.
    if (m_have < m_need) {
        return MakeRoom() ? Result::NeedMore : Fail(Result::NoMemory);
    }
    switch (m_step) {
    case Step::Header:
        return HeaderDone();
    case Step::Body:
        m_ready = m_body;
        m_readyLength = m_bodyLength;
        m_body = nullptr;
        m_bodyCapacity = 0;
        return EndItem(Result::Message);
    case Step::Descriptor:
        return DescriptorDone();
    case Step::FragmentBytes:
        return FragmentDone();
    case Step::Discard:
        return EndItem(Result::Nothing);
    case Step::Failed:
        break;
    }
    return m_failure;
}

// Stops at the first result other than NeedMore, so one call completes at most one item; *used
// tells the caller where the rest of data starts. Empty input returns NeedMore (or the latched
// failure) without a Commit.
CSWL_TCPLinkDecoder::Result CSWL_TCPLinkDecoder::Feed(const void* data, size_t size, size_t* used)
{
    const auto* from = static_cast<const char*>(data);
    size_t taken = 0;
    Result result = Failed() ? m_failure : Result::NeedMore;
    while (!Failed() && taken < size) {
        const size_t room = Room();
        const size_t count = size - taken < room ? size - taken : room;
        std::memcpy(Space(), from + taken, count);
        taken += count;
        result = Commit(count);
        if (result != Result::NeedMore) {
            break;
        }
    }
    if (used) {
        *used = taken;
    }
    return result;
}

// Hands the ready message, allocated with new[], to the caller; null with length 0 when there is
// none.
char* CSWL_TCPLinkDecoder::TakeMessage(int* length)
{
    char* message = m_ready;
    if (length) {
        *length = message ? m_readyLength : 0;
    }
    m_ready = nullptr;
    m_readyLength = 0;
    return message;
}

CSWL_TCPLinkDecoder::Result CSWL_TCPLinkDecoder::HeaderDone()
{
    if (std::memcmp(m_fixed, MAGIC, sizeof(MAGIC)) != 0) {
        return Fail(Result::BadFrame);
    }
    const int32_t length = GetInt32(m_fixed + 4);
    if (length == 0) {
        return EndItem(Result::Nothing); // keep-alive
    }
    if (length == -1) {
        Expect(Step::Descriptor, FRAGMENT_DESC_SIZE);
        return Result::NeedMore;
    }
    if (length < 0 || length > MAX_MESSAGE_SIZE) {
        MORAVEL_LOG(2, "bad frame length %d", length);
        return Fail(Result::BadFrame);
    }
    m_bodyLength = length;
    Expect(Step::Body, size_t(length));
    // Without memory the bytes cannot be skipped without reading them: the
    // stream is lost.
    return MakeRoom() ? Result::NeedMore : Fail(Result::NoMemory);
}

CSWL_TCPLinkDecoder::Result CSWL_TCPLinkDecoder::DescriptorDone()
{
    // Six little-endian fields in order: id, count, total, index, length, channel.
    const int32_t id = GetInt32(m_fixed);
    const int32_t count = GetInt32(m_fixed + 4);
    const int32_t total = GetInt32(m_fixed + 8);
    const int32_t index = GetInt32(m_fixed + 12);
    const int32_t length = GetInt32(m_fixed + 16);
    const int32_t channel = GetInt32(m_fixed + 20);
    // Every field comes from the peer: check all of them before any
    // allocation or write.
    if ((channel != 0 && channel != 1) || count <= 0 || index <= 0 || index > count || total < 0 ||
        total > MAX_MESSAGE_SIZE || length < 0 || length > total) {
        MORAVEL_LOG(2, "bad fragment %d/%d, channel: %d, total: %d, length: %d", index, count,
                    channel, total, length);
        return Fail(Result::BadFrame);
    }

    FragmentSlot& slot = m_slots[channel];
    // A first fragment restarts its channel's slot, dropping any message still in progress there.
    if (index == 1) {
        ClearSlot(slot);
        // One byte at least, so that an empty message still has a buffer.
        slot.capacity = total < 1 ? 1 : total < FIRST_CHUNK ? size_t(total) : size_t(FIRST_CHUNK);
        slot.buffer = new (std::nothrow) char[slot.capacity];
        if (!slot.buffer) {
            return Fail(Result::NoMemory);
        }
        slot.inProgress = 1;
        slot.id = id;
        slot.count = count;
        slot.total = total;
        slot.received = 0;
    } else if (!slot.inProgress || id != slot.id || count != slot.count || total != slot.total) {
        // Not the slot's message: read and dropped.
        if (length == 0) {
            return EndItem(Result::Nothing);
        }
        Expect(Step::Discard, size_t(length));
        return Result::NeedMore;
    }

    // The fragment must fit what is left of the announced total; e.g. total 100, 80 received,
    // length 30 fails.
    if (length > slot.total - slot.received) {
        MORAVEL_LOG(2, "bad fragment %d/%d, channel: %d, total: %d, length: %d", index, count,
                    channel, total, length);
        ClearSlot(slot);
        return Fail(Result::BadFrame);
    }
    m_channel = channel;
    m_index = index;
    m_count = count;
    Expect(Step::FragmentBytes, size_t(length));
    // A zero-length fragment needs no bytes, so it completes at once.
    if (length == 0) {
        return FragmentDone();
    }
    return MakeRoom() ? Result::NeedMore : Fail(Result::NoMemory);
}

// Fragment bytes are appended in arrival order, whatever their index; the message ends with the
// fragment whose index equals count, and only the byte total decides whether it is whole.
CSWL_TCPLinkDecoder::Result CSWL_TCPLinkDecoder::FragmentDone()
{
    FragmentSlot& slot = m_slots[m_channel];
    slot.received += int32_t(m_need);
    if (m_index != m_count) {
        return EndItem(Result::Nothing);
    }
    if (slot.received != slot.total) {
        // A hole in the message: handing it up would pass off garbage as data.
        MORAVEL_LOG(2, "incomplete message %d dropped, %d of %d", slot.id, slot.received,
                    slot.total);
        ClearSlot(slot);
        return EndItem(Result::Nothing);
    }
    m_ready = slot.buffer;
    m_readyLength = slot.total;
    slot.buffer = nullptr;
    ClearSlot(slot);
    return EndItem(Result::Message);
}

// Grows to FIRST_CHUNK while the capacity is below half of it, otherwise doubles, never past the
// item's full length, and copies the bytes already held. Outside Body and FragmentBytes, or while
// room remains or nothing more is due, it does nothing and succeeds.
bool CSWL_TCPLinkDecoder::MakeRoom()
{
    char** buffer = nullptr;
    size_t* capacity = nullptr;
    size_t used = m_have;
    size_t limit = 0;
    if (m_step == Step::Body) {
        buffer = &m_body;
        capacity = &m_bodyCapacity;
        limit = size_t(m_bodyLength);
    } else if (m_step == Step::FragmentBytes) {
        FragmentSlot& slot = m_slots[m_channel];
        buffer = &slot.buffer;
        capacity = &slot.capacity;
        used += size_t(slot.received);
        limit = size_t(slot.total);
    } else {
        return true;
    }
    if (used < *capacity || used >= limit) {
        return true;
    }
    size_t grown = *capacity < size_t(FIRST_CHUNK) / 2 ? size_t(FIRST_CHUNK) : *capacity * 2;
    grown = grown < limit ? grown : limit;
    char* bigger = new (std::nothrow) char[grown];
    if (!bigger) {
        return false;
    }
    if (used > 0) {
        std::memcpy(bigger, *buffer, used);
    }
    delete[] * buffer;
    *buffer = bigger;
    *capacity = grown;
    return true;
}

// Starts a step with no bytes held yet.
void CSWL_TCPLinkDecoder::Expect(Step step, size_t need)
{
    m_step = step;
    m_need = need;
    m_have = 0;
}

// Every finished item returns the decoder to waiting for a header.
CSWL_TCPLinkDecoder::Result CSWL_TCPLinkDecoder::EndItem(Result result)
{
    Expect(Step::Header, HEADER_SIZE);
    return result;
}

// Latches the failure; a ready message is left alone so it can still be taken.
CSWL_TCPLinkDecoder::Result CSWL_TCPLinkDecoder::Fail(Result result)
{
    m_failure = result;
    m_step = Step::Failed;
    m_need = 0;
    m_have = 0;
    // Nothing after a lost boundary can complete: the memory goes now.
    delete[] m_body;
    m_body = nullptr;
    m_bodyCapacity = 0;
    ClearSlot(m_slots[0]);
    ClearSlot(m_slots[1]);
    return result;
}

void CSWL_TCPLinkDecoder::DropReady()
{
    delete[] m_ready;
    m_ready = nullptr;
    m_readyLength = 0;
}

void CSWL_TCPLinkDecoder::ClearSlot(FragmentSlot& slot)
{
    delete[] slot.buffer;
    // Field by field: clang's analyser does not see a whole-record
    // assignment clear the pointer it just saw freed.
    slot.buffer = nullptr;
    slot.capacity = 0;
    slot.inProgress = 0;
    slot.id = 0;
    slot.count = 0;
    slot.total = 0;
    slot.received = 0;
}
