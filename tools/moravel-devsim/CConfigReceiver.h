#pragma once

#include "CAesEcbCipher.h"
#include "CEventRecorder.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

struct RECEIVE_RESULT
{
    bool ok = false;
    int status = 0; // HTTP status for a refused API request
    std::string reason;
    uint64_t payloadBytes = 0;
    bool recorded = false;
};

// Takes the body of a configuration request as it arrives, in pieces of any
// size: deciphers it block by block where the camera deciphers, checks it and
// streams the payload to DIR/<mac>.payload, so a 5 MB body never sits in
// memory.
//   Import: the v3 import command 0x0D01, payload as sent.
//   Api: command 0x0411, 64-byte API name then the v4 payload, whose first
//        word (its total length) tells where the zero padding begins.
class CConfigReceiver
{
public:
    enum class KIND
    {
        Import,
        Api
    };

    // keyText: the session key text when the body is enciphered, else empty.
    // record: write the payload when the recorder has a directory.
    CConfigReceiver(KIND kind, uint32_t bodyLength, const std::string& keyText, bool record,
                    CEventRecorder& recorder, const std::string& mac, uint64_t conn);
    ~CConfigReceiver();
    CConfigReceiver(const CConfigReceiver&) = delete;
    CConfigReceiver& operator=(const CConfigReceiver&) = delete;

    void Feed(const uint8_t* data, std::size_t length);
    // After bodyLength bytes were fed.
    RECEIVE_RESULT Finish();

private:
    static constexpr std::size_t HEAD = 48; // v4 block head and its marker line

    void Plain(const uint8_t* data, std::size_t length);
    void PayloadBytes(const uint8_t* data, std::size_t length);
    void CheckHead();
    void Fail(int status, const std::string& reason);
    void DropPart();

    KIND m_kind;
    uint64_t m_space = 0; // plain payload bytes the body carries (padding included)
    std::unique_ptr<CAesEcbCipher> m_cipher;
    uint8_t m_block[CAesEcbCipher::BLOCK] = {};
    std::size_t m_blockHave = 0;
    uint8_t m_name[64] = {};
    std::size_t m_nameHave = 0;
    uint8_t m_head[HEAD] = {};
    std::size_t m_headHave = 0;
    uint64_t m_payloadSeen = 0;
    uint64_t m_payloadLength = 0; // from the first word
    bool m_lengthKnown = false;
    bool m_failed = false;
    int m_status = 0;
    std::string m_reason;
    CEventRecorder& m_recorder;
    std::string m_mac;
    std::FILE* m_file = nullptr;
    std::filesystem::path m_part;
};
