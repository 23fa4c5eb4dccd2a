/*
 * Sends the per-channel value commands and keeps the 64-channel table of five byte values that
 * they draw from. SetChannelValue changes one table entry under the request lock and then resends
 * that channel's whole row as four words. Kinds 5 and 6 instead build records of their own and
 * leave the table alone. GetChannelValues copies the whole table out under the same lock.
 */
#include "CNetDVSDeviceOps.h"

#include <cstring>

namespace {

constexpr uint32_t CMD_CHANNEL_VALUES = 0x0301;
constexpr uint32_t CMD_CHANNEL_SIGNAL = 0x0302;
constexpr uint32_t CMD_CHANNEL_RECORD = 0x0303;
constexpr uint32_t CMD_CHANNEL_PAIR = 0x0305;

// Table position of the value sent as word 1, 2, 3, 4; position 4 is never sent.
constexpr int WORD_POSITION[4] = {0, 1, 3, 2};
constexpr int UNSENT_POSITION = 4;

bool ValidChannel(int channel)
{
    return channel >= 0 && channel < CHANNEL_COUNT;
}

} // namespace

int CNetDVSDeviceOps::SendChannelWords(const uint8_t values[CHANNEL_VALUES])
{
    // Each byte value travels widened to a 32-bit word of its own, 16 bytes in all; for example
    // words[2], word 3, takes table position 3.
    uint32_t words[4];
    for (int word = 0; word < 4; ++word) {
        words[word] = values[WORD_POSITION[word]];
    }
    return SendCommand(CMD_CHANNEL_VALUES, sizeof(words), words);
}

int CNetDVSDeviceOps::GetChannelValues(uint8_t table[CHANNEL_COUNT][CHANNEL_VALUES])
{
    if (table) {
        PUB_AutoLock guard(&m_requestLock);
        std::memcpy(table, m_channelValues, sizeof(m_channelValues));
    }
    return 0;
}

bool CNetDVSDeviceOps::SendChannelValues(int channel,
                                         const uint8_t table[CHANNEL_COUNT][CHANNEL_VALUES])
{
    if (!table || !ValidChannel(channel)) {
        return false;
    }
    return SendChannelWords(table[channel]) == 0;
}

int CNetDVSDeviceOps::SetChannelValue(int channel, int kind, const CHANNEL_VALUE* value)
{
    // A channel outside 0 to 63 returns NO_ANSWER without sending anything.
    if (!ValidChannel(channel)) {
        return NetDVS::NO_ANSWER;
    }
    // A null value reads as all zeros, so the kind is still applied and sent with value 0.
    const CHANNEL_VALUE given = value ? *value : CHANNEL_VALUE{};
    int sent;
    if (kind == 5) {
        // The channel byte, then value's low two bytes low first, then a zero pad: value 0x1234 on
        // channel 7 sends 07 34 12 00.
        const uint8_t request[4] = {uint8_t(channel), uint8_t(given.value),
                                    uint8_t(given.value >> 8), 0};
        sent = SendCommand(CMD_CHANNEL_PAIR, sizeof(request), request);
    } else if (kind == 6) {
        uint8_t request[12] = {uint8_t(given.value)};
        std::memcpy(request + 4, &given.word4, 4);
        std::memcpy(request + 8, &given.word8, 4);
        sent = SendCommand(CMD_CHANNEL_RECORD, sizeof(request), request);
    } else {
        uint8_t values[CHANNEL_VALUES];
        {
            // Stored under the lock; sent from a copy, outside it.
            PUB_AutoLock guard(&m_requestLock);
            // Kind k from 0 to 3 sets the value sent as word k + 1, so kind 2 lands at position 3.
            // A kind outside 0 to 6 changes nothing but still resends the current row.
            if (kind >= 0 && kind <= 3) {
                m_channelValues[channel][WORD_POSITION[kind]] = uint8_t(given.value);
            } else if (kind == 4) {
                m_channelValues[channel][UNSENT_POSITION] = uint8_t(given.value);
            }
            std::memcpy(values, m_channelValues[channel], sizeof(values));
        }
        sent = SendChannelWords(values);
    }
    // Any non-zero send result becomes NO_ANSWER.
    return sent != 0 ? NetDVS::NO_ANSWER : NetDVS::OK;
}

int CNetDVSDeviceOps::SignalChannelService()
{
    return SendCommand(CMD_CHANNEL_SIGNAL, 0, nullptr);
}
