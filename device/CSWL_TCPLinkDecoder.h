#pragma once

#include <cstddef>
#include <cstdint>

// The receiving half of the link's framing, without a socket: bytes in,
// whole messages and framing errors out. The caller puts the stream's next
// bytes where Space() points, at most Room() of them, and Commits them; Room()
// never reaches past the item being read, so a reader that asks for Room()
// bytes takes nothing of the next message from its socket.
//
// An item is one link header (the magic "1111" and a signed 32-bit
// little-endian length) with what it announces: a message of that length, a
// keep-alive (0) or a fragment (-1: a 24-byte descriptor, then the
// fragment's bytes, reassembled in one of two slots).
//
// Every length and descriptor field comes from the peer and is checked
// before anything is allocated or written. A message's buffer grows with the
// bytes that came, up to the length announced, so a peer that announces much
// and sends little holds little. A framing error is latched: the stream has
// lost its boundaries and nothing after it is a message.
class CSWL_TCPLinkDecoder
{
public:
    static constexpr char MAGIC[4] = {'1', '1', '1', '1'};
    static constexpr int HEADER_SIZE = 8;
    static constexpr int FRAGMENT_DESC_SIZE = 24;
    // Largest message or fragment total a peer may announce (64 MiB).
    static constexpr int MAX_MESSAGE_SIZE = 64 * 1024 * 1024;
    // Room() of a fragment that is read only to be dropped.
    static constexpr int DISCARD_CHUNK = 4096;
    // A message's first buffer at most; it doubles as the bytes come.
    static constexpr int FIRST_CHUNK = 64 * 1024;

    enum class Result
    {
        NeedMore, // the item goes on
        Message,  // a whole message is ready: TakeMessage
        Nothing,  // the item ended without a message: a keep-alive, a fragment kept or dropped
        BadFrame, // a bad magic, or a length or descriptor that cannot be honoured (latched)
        NoMemory, // an announced message could not be allocated (latched)
    };

    CSWL_TCPLinkDecoder() = default;
    ~CSWL_TCPLinkDecoder();
    CSWL_TCPLinkDecoder(const CSWL_TCPLinkDecoder&) = delete;
    CSWL_TCPLinkDecoder& operator=(const CSWL_TCPLinkDecoder&) = delete;

    // Where the next bytes go, and how many the current item still takes at
    // most (at least 1; 0 only once a framing error is latched).
    char* Space();
    size_t Room() const;
    // count (1..Room()) bytes were written at Space(). A message not taken
    // before the next Commit is dropped.
    Result Commit(size_t count);
    // Copies bytes in as Commit would, up to the end of the first item that
    // ends among them; *used is set to the bytes taken.
    Result Feed(const void* data, size_t size, size_t* used);

    // The message of the last Message result, or null; the caller frees it
    // with delete[] (CSWL_TCPLink::FreeBuffer). length may be 0 (an empty
    // message in fragments).
    char* TakeMessage(int* length);

    // Some bytes of an item came, not all of them.
    bool InItem() const;
    bool Failed() const { return m_step == Step::Failed; }

private:
    enum class Step
    {
        Header,
        Body,
        Descriptor,
        FragmentBytes,
        Discard,
        Failed,
    };

    struct FragmentSlot
    {
        int32_t inProgress = 0;
        int32_t id = 0;
        int32_t count = 0;
        int32_t total = 0;
        int32_t received = 0;
        char* buffer = nullptr;
        size_t capacity = 0;
    };

    Result HeaderDone();
    Result DescriptorDone();
    Result FragmentDone();
    // Starts the next step, which takes need bytes.
    void Expect(Step step, size_t need);
    // Grows the buffer being filled when it has no room for the next byte;
    // false when memory ran out.
    bool MakeRoom();
    Result EndItem(Result result);
    Result Fail(Result result);
    void DropReady();
    static void ClearSlot(FragmentSlot& slot);

    Step m_step = Step::Header;
    size_t m_need = HEADER_SIZE; // bytes the current step takes
    size_t m_have = 0;           // of them, already here
    Result m_failure = Result::BadFrame;
    unsigned char m_fixed[FRAGMENT_DESC_SIZE] = {}; // the header, then the descriptor
    char m_scratch[DISCARD_CHUNK] = {};
    char* m_body = nullptr; // the message being read
    size_t m_bodyCapacity = 0;
    int32_t m_bodyLength = 0;
    char* m_ready = nullptr; // the message handed out by TakeMessage
    int32_t m_readyLength = 0;
    FragmentSlot m_slots[2];
    // The fragment being read.
    int32_t m_channel = 0;
    int32_t m_index = 0;
    int32_t m_count = 0;
};
