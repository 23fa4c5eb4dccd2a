/*
 * Takes a configuration request body in pieces of any size and checks it as it streams. Feed
 * deciphers whole AES blocks when a key was given, Plain peels off the 64-byte API name for Api
 * bodies, and PayloadBytes keeps the first HEAD bytes, checks padding and appends to a
 * per-connection part file. Finish runs the checks that need the whole body, then renames the part
 * file to the payload path or deletes it. Fail keeps only the first error, and every later step
 * skips or stops once m_failed is set.
 */
#include "CConfigReceiver.h"

#include "CDeviceCrypto.h"
#include "CWireFormat.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace {

const char API_NAME[] = "ImportFacConf";
const char BLOCK_NAME[] = "facConfig";
const char MARKER[] = "[IPCamera-Config-File]\r\n";

// The name as text for a report, up to its first zero byte.
std::string FieldText(const uint8_t* p, std::size_t n)
{
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, n));
    return std::string(reinterpret_cast<const char*>(p), end ? end - p : n);
}

// Zero-pads the expected name to the field width, so a field matches only if every byte after the
// name is zero.
bool NameIs(const uint8_t* field, std::size_t width, const char* name)
{
    uint8_t expected[64] = {};
    std::memcpy(expected, name, std::strlen(name));
    return std::memcmp(field, expected, width) == 0;
}

} // namespace

CConfigReceiver::CConfigReceiver(KIND kind, uint32_t bodyLength, const std::string& keyText,
                                 bool record, CEventRecorder& recorder, const std::string& mac,
                                 uint64_t conn)
    : m_kind(kind), m_recorder(recorder), m_mac(mac)
{
    // For Api bodies the first 64 plain bytes are the name, so m_space is what follows. For
    // example, a body of 1088 leaves 1024 payload bytes, padding included.
    const uint64_t nameBytes = kind == KIND::Api ? CWireFormat::API_NAME : 0;
    m_space = bodyLength >= nameBytes ? bodyLength - nameBytes : 0;
    if (!keyText.empty()) {
        m_cipher = std::make_unique<CAesEcbCipher>(CDeviceCrypto::AesKeyFromText(keyText), false);
        if (bodyLength % CAesEcbCipher::BLOCK != 0) {
            Fail(400,
                 "enciphered length " + std::to_string(bodyLength) + " is not a multiple of 16");
        } else if (!m_cipher->Ok()) {
            Fail(500, "cannot set up AES");
        }
    }
    if (bodyLength < nameBytes) {
        Fail(400, "request shorter than the 64-byte API name");
    }
    // A part file is opened only when construction found no error, so a refused request never
    // leaves a file behind.
    if (!m_failed && record && m_recorder.Enabled()) {
        m_part = m_recorder.PartPath(mac, conn);
        m_file = std::fopen(m_part.c_str(), "wb");
    }
}

CConfigReceiver::~CConfigReceiver()
{
    DropPart();
}

void CConfigReceiver::Feed(const uint8_t* data, std::size_t length)
{
    if (!m_cipher) {
        Plain(data, length);
        return;
    }
    if (m_failed) {
        return; // nothing more to learn from the rest
    }
    uint8_t plain[4096];
    while (length > 0) {
        // A partial block is still pending, or the piece is too short for a whole block, so bytes
        // are gathered in m_block until 16 are present. For example, after 5 leftover bytes a
        // 20-byte piece takes 11 to finish the block, deciphers it, then buffers the last 9.
        if (m_blockHave > 0 || length < CAesEcbCipher::BLOCK) {
            const std::size_t take = std::min(length, CAesEcbCipher::BLOCK - m_blockHave);
            std::memcpy(m_block + m_blockHave, data, take);
            m_blockHave += take;
            data += take;
            length -= take;
            if (m_blockHave == CAesEcbCipher::BLOCK) {
                m_cipher->Process(m_block, plain, CAesEcbCipher::BLOCK);
                m_blockHave = 0;
                Plain(plain, CAesEcbCipher::BLOCK);
            }
            continue;
        }
        // Deciphers as many whole blocks as fit in the 4096-byte buffer straight from the input.
        // ECB handles each block alone, so splitting the input differently gives the same plain
        // bytes.
        const std::size_t whole = std::min(sizeof plain, length - length % CAesEcbCipher::BLOCK);
        m_cipher->Process(data, plain, whole);
        Plain(plain, whole);
        data += whole;
        length -= whole;
    }
}

void CConfigReceiver::Plain(const uint8_t* data, std::size_t length)
{
    if (m_kind == KIND::Api && m_nameHave < sizeof m_name) {
        const std::size_t take = std::min(length, sizeof m_name - m_nameHave);
        std::memcpy(m_name + m_nameHave, data, take);
        m_nameHave += take;
        data += take;
        length -= take;
        // The name is checked once, when its 64th byte arrives, and a mismatch fails with 404
        // rather than 400.
        if (m_nameHave == sizeof m_name && !NameIs(m_name, sizeof m_name, API_NAME)) {
            Fail(404, "unknown API name \"" + FieldText(m_name, sizeof m_name) + "\"");
        }
    }
    if (length > 0) {
        PayloadBytes(data, length);
    }
}

void CConfigReceiver::PayloadBytes(const uint8_t* data, std::size_t length)
{
    // Only copies into m_head and does not advance data, so the same bytes still go through the
    // padding check and into the file below.
    if (m_headHave < HEAD) {
        const std::size_t take = std::min(length, HEAD - m_headHave);
        std::memcpy(m_head + m_headHave, data, take);
        m_headHave += take;
        if (!m_lengthKnown && m_headHave >= 4) {
            m_lengthKnown = true;
            m_payloadLength = CWireFormat::ReadLe32(m_head);
            CheckHead();
        }
    }
    if (m_lengthKnown && m_cipher && !m_failed) {
        // Past the payload's own length only the cipher's zero padding may follow.
        const uint64_t from = m_payloadLength > m_payloadSeen ? m_payloadLength - m_payloadSeen : 0;
        for (uint64_t i = from; i < length; ++i) {
            if (data[i] != 0) {
                Fail(400, "bytes after the payload's length are not zero padding");
                break;
            }
        }
    }
    // A failed write logs an event and drops the part file. m_file then stays null, so later
    // pieces are not written and Finish reports the payload as not recorded.
    if (m_file != nullptr && std::fwrite(data, 1, length, m_file) != length) {
        m_recorder.Event(m_mac, 0, "record-failed", {{"file", m_part.string()}});
        DropPart();
    }
    m_payloadSeen += length;
}

void CConfigReceiver::CheckHead()
{
    if (m_kind == KIND::Import) {
        // The v3 payload: item count c, then c items of 64 bytes.
        const uint64_t items = m_payloadLength;
        // The first word is an item count for Import. With m_space 132, two items fit (4 + 128),
        // but three need 196 and fail.
        if (4 + 64 * items > m_space) {
            Fail(400, "item count " + std::to_string(items) + " does not fit in " +
                          std::to_string(m_space) + " bytes");
        }
        return;
    }
    // Unenciphered Api payloads must declare exactly the bytes sent. Enciphered ones may be up to
    // 15 bytes shorter, the zero padding of the last block. For example, with m_space 1024, 1010
    // passes but 1008 would mean a whole padding block and fails.
    if (!m_cipher && m_payloadLength != m_space) {
        Fail(400, "payload length field " + std::to_string(m_payloadLength) + " is not the " +
                      std::to_string(m_space) + " bytes sent");
    } else if (m_cipher &&
               (m_payloadLength > m_space || m_space - m_payloadLength >= CAesEcbCipher::BLOCK)) {
        Fail(400, "payload length field " + std::to_string(m_payloadLength) + " does not fit the " +
                      std::to_string(m_space) + " deciphered bytes");
    }
}

RECEIVE_RESULT CConfigReceiver::Finish()
{
    if (!m_failed && m_blockHave != 0) {
        Fail(400, "body ended inside a cipher block");
    }
    if (!m_failed && m_kind == KIND::Import && m_space < 4) {
        Fail(400, "import payload shorter than its item count");
    }
    if (!m_failed && m_kind == KIND::Api) {
        // The text length sits at offset 20 of the head, after the 4-byte length word and the
        // 16-byte block name. The text itself starts at 24.
        const uint64_t textLength = m_headHave >= 24 ? CWireFormat::ReadLe32(m_head + 20) : 0;
        if (m_headHave < HEAD || m_payloadLength < HEAD) {
            Fail(400, "payload shorter than a v4 block head");
        } else if (!NameIs(m_head + 4, 16, BLOCK_NAME)) {
            Fail(400, "block name \"" + FieldText(m_head + 4, 16) + "\" is not \"facConfig\"");
        } else if (textLength < sizeof MARKER - 1 || textLength > m_payloadLength - 24) {
            Fail(400, "configuration text length " + std::to_string(textLength) +
                          " does not fit the payload");
        } else if (std::memcmp(m_head + 24, MARKER, sizeof MARKER - 1) != 0) {
            Fail(400, "configuration text does not begin with [IPCamera-Config-File]");
        }
    }
    RECEIVE_RESULT result;
    result.ok = !m_failed;
    result.status = m_status;
    result.reason = m_reason;
    // For Api this excludes the padding, and the recorded file is cut to this size below.
    result.payloadBytes = m_kind == KIND::Api ? m_payloadLength : m_space;
    if (result.ok && m_file != nullptr) {
        const bool written = std::fclose(m_file) == 0;
        m_file = nullptr;
        std::error_code ec;
        if (written) {
            // Deciphered bodies carry zero padding beyond the payload's length.
            std::filesystem::resize_file(m_part, result.payloadBytes, ec);
        }
        if (written && !ec) {
            std::filesystem::rename(m_part, m_recorder.PayloadPath(m_mac), ec);
        }
        result.recorded = written && !ec;
        if (result.recorded) {
            // Clearing the path keeps DropPart from deleting the renamed payload. On any failure
            // the path stays, so DropPart removes the leftover part file.
            m_part.clear();
        }
        if (!result.recorded) {
            m_recorder.Event(m_mac, 0, "record-failed", {{"file", m_part.string()}});
        }
    }
    DropPart();
    return result;
}

void CConfigReceiver::Fail(int status, const std::string& reason)
{
    // The first failure's status and reason are kept, and later checks cannot overwrite them.
    if (m_failed) {
        return;
    }
    m_failed = true;
    m_status = status;
    m_reason = reason;
    DropPart();
}

void CConfigReceiver::DropPart()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_part.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_part, ec);
        m_part.clear();
    }
}
