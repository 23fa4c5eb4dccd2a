#pragma once

#include "CNetDVSDevice.h"

// The session with its further operations: streams, upgrade, channels,
// parameter blocks. A library of its own, linked only by the programs that
// use them; its sessions are made by its own CreateServerObject.
class CNetDVSDeviceOps : public CNetDVSDevice
{
public:
    // As CNetDVSDevice::CreateServerObject, both forms.
    static CNetDVSDeviceOps* CreateServerObject(const char* mac, const char* ip, uint16_t port,
                                                DeviceEventCallback callback, void* user,
                                                int32_t* error, uint32_t timeoutMs);
    static CNetDVSDeviceOps* CreateServerObject(const char* mac, const char* ip, uint16_t port,
                                                DeviceEventCallback callback, void* user,
                                                int32_t* error, const SessionTimeouts& timeouts,
                                                Clock::time_point jobDeadline,
                                                std::string* reason = nullptr, int abortFd = -1);

    // Streams are counted per (channel, stream) pair. Open sends 0x0201
    // {channel, stream, 0, 0} only for a pair not open yet (0, or the failed
    // send's 4 and the pair stays closed); an open pair gains a count and
    // is refreshed, 0. Close gives 15 for a pair not open; it sends 0x0202
    // (same payload) only when the count falls to 0 (send result), else 0.
    // Refresh sends 0x0203 {stream, 0, 0, 0} (send result).
    int OpenStream(uint8_t channel, uint8_t stream) override;
    int CloseStream(uint8_t channel, uint8_t stream) override;
    int RefreshStream(uint8_t stream) override;

    // 0x0405, no limit. Done: *length = the reply's length and the reply is
    // copied when it fits capacity (a larger *length means nothing was
    // copied), 0. Refused: *length = 0 and 3 for reason 6, 2 for reason 5,
    // else 4. Link lost or send failed: 4.
    int GetReplyBlock(uint8_t* buffer, uint32_t capacity, uint32_t* length) override;
    // 0x0408 with data; the send result.
    int SendParamBlock(const uint8_t* data, uint32_t length) override;
    // 0x0407 with data, no limit; one caller at a time. Done: a copy of the
    // reply, 0. Otherwise 4 and no buffer.
    int QueryParamBlock(const uint8_t* data, uint32_t length, uint8_t** reply,
                        uint32_t* replyLength) override;
    // 0x020E, 30 polls. Done: a copy of the reply, 0; link lost 4; the
    // send's own failure (4, 65535); else 15.
    int QueryDeviceBlock(uint8_t** reply, uint32_t* replyLength) override;
    // 0x0208, no limit. Done: a copy of the reply, 0; link lost or send
    // failed 4; refused 15.
    int QueryDeviceState(uint8_t** reply, uint32_t* replyLength) override;
    // 0x0406, then the stored reply is dropped and the request settled; the
    // send result.
    int EndParamExchange() override;
    // ReadParamBlock without a buffer: the block stays with the session.
    int RefreshParamBlock() override;

    // Upgrades. Progress is -1 until the device reports, 0 once it has
    // begun (and after ResetUpgrade), then its percentage.
    int ResetUpgrade() override; // progress and error := 0; 0
    int Reserved14() override;
    // kind 0 -> 0x0A02, 1 -> 0x0801, 2 -> 0x0802, 3 -> 0x0805, with data; the
    // send result. Any other kind: 11, nothing sent.
    int SendUpgradeData(int kind, const uint8_t* data, uint32_t length) override;
    int GetUpgradeError() override; // 1 -> 20, 22 -> 22, other non-zero -> 8, 0 -> 0
    int GetUpgradeProgress() override;
    int StartUpgrade() override;  // progress := -1, then 0x0504; the send result
    int FinishUpgrade() override; // 0x0505, no limit: done 0, refused 15, lost 4
    // 4 link lost; 3 no report yet or nothing new; 8 the upgrade reported 0;
    // 0 with *percent = progress - 1 when that is new (or an out-of-range
    // progress, *percent untouched).
    int PollUpgradeProgress(int* percent) override;

    // 0x0205, bare; the send result.
    int SignalStreamService() override;
    // Copies the whole channel value table; 0.
    int GetChannelValues(uint8_t table[CHANNEL_COUNT][CHANNEL_VALUES]) override;
    // 0x0301 with the channel's four sent values taken from table, as 32-bit
    // words; true when sent. False for a channel outside 0..63.
    bool SendChannelValues(int channel,
                           const uint8_t table[CHANNEL_COUNT][CHANNEL_VALUES]) override;
    // Kinds 0-3 store the low byte as the value of word 1-4, kind 4 the
    // unsent value, then 0x0301 goes out with the channel's values; kind 5
    // sends 0x0305 {channel, value's two low bytes, 0}; kind 6 sends 0x0303
    // {value's low byte, 0, 0, 0, word4, word8}; other kinds resend 0x0301.
    // 0, or 4 when the send failed or the channel is outside 0..63 (nothing
    // sent). A null value counts as zeros.
    int SetChannelValue(int channel, int kind, const CHANNEL_VALUE* value) override;
    // 0x0302, bare; the send result.
    int SignalChannelService() override;
    // 0x0701, no limit: done 0, refused 12, link lost 4, send failed 4 or
    // 65535.
    int RequestAccess() override;
    // 0x0703, then the request is settled; the send result.
    int EndAccess() override;

    // 0x0206, then up to 10 s for the 260-byte record: copied out and
    // dropped, 0; 4 send failure, link lost or no record in time.
    int QueryDeviceRecord(uint8_t record[DEVICE_RECORD_SIZE]) override;

    // 35: 0x0401, then up to 5 s for a parameter block. *length := its
    // length. With a buffer: copied when capacity holds it, and the session
    // drops it either way; without one it stays. 0; 4 send failure, link
    // lost or no block in time.
    virtual int ReadParamBlock(uint8_t* buffer, uint32_t capacity, uint32_t* length);
    // 36, 37: three values kept for the owner, not interpreted (34, 8000, 16).
    virtual int GetSessionParams(int* first, int* second, int* third);
    virtual int SetSessionParams(int first, int second, int third);
    // 38: 0x030D, 100 polls; *value from reply 0x01000302.
    virtual int QuerySettingValue(uint32_t* value);
    // 39: 0x0326, no limit; *value from reply 0x01000304. Refused 15.
    virtual int QuerySettingStatus(uint32_t* value);
    // 40: 0x0328, 30 polls; the reply copied as by GetReplyBlock.
    virtual int QuerySettingBlock(uint8_t* buffer, uint32_t capacity, uint32_t* length);
    // 41: 0x0212 with data, 60 polls; *value from reply 0x0100020F/0x01000214.
    virtual int SubmitStreamRequest(const uint8_t* data, uint32_t length, uint32_t* value);
    // 42: 0x0216 with 260 bytes {length, text at 4, data at 64}, 60 polls;
    // as 41. A text over 59 bytes or data over 196 bytes: 15, nothing sent.
    virtual int SubmitNamedStreamRequest(const char* text, const uint8_t* data, uint32_t length,
                                         uint32_t* value);
    // 43: 0x032C with the text in 256 bytes, then up to 5 s for reply
    // 0x01000308: result 1 -> 0, another -> 15; link lost 4; no answer 18.
    // A text over 255 bytes: 15, nothing sent.
    virtual int SetNetworkQRCode(const char* text);
    // 44: 0x0C04 with the 32-bit value; the send result.
    virtual int SetMediaOption(uint32_t value);
    // 45: 0x0C05 with data, 100 polls; *value from reply 0x01000C07.
    virtual int QueryMediaValue(const uint8_t* data, uint32_t length, uint32_t* value);
    // 46: 0x0C06, 30 polls; the reply copied as by GetReplyBlock.
    virtual int QueryMediaBlock(uint8_t* buffer, uint32_t capacity, uint32_t* length);
    // 47: 0x0C07, bare; 0 or 4.
    virtual int EndMediaExchange();

protected:
    friend class CNetDVSDeviceReplyFeed;

    using CNetDVSDevice::CNetDVSDevice;
    static CNetDVSDevice* Make(const char* mac, CSWL_ConnectProc* connect, CSWL_TCPLink* link,
                               DeviceEventCallback callback, void* user);

    // The stored reply as a new[] copy (request lock).
    void CopyReplyBuffer(uint8_t** reply, uint32_t* replyLength);
    // The stored reply into buffer when it fits; *length its length.
    void CopyReplyBuffer(uint8_t* buffer, uint32_t capacity, uint32_t* length);
    // A value query: 0 with *value, 4 lost, the send's failure, else 15.
    int QueryValue(uint32_t command, uint32_t length, const void* payload, int maxPolls,
                   ReplyValueIndex index, uint32_t* value);
    // A block query with a bounded wait, copied as by GetReplyBlock.
    int QueryBlock(uint32_t command, int maxPolls, uint8_t* buffer, uint32_t capacity,
                   uint32_t* length);
    // Waits on event until ready() (asked under the request lock) holds, the
    // link is lost or limit passes.
    template <typename Ready>
    bool AwaitReply(CEvent& event, SessionTimeouts::Duration limit, Ready ready);
    // 0x0301 with a channel's four sent values as 32-bit words.
    int SendChannelWords(const uint8_t values[CHANNEL_VALUES]);
};
