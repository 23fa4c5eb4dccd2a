#pragma once

#include "NetDVSProtocol.h"

#include <cstdint>

// A device session. The virtual operations keep a fixed order (their slot
// numbers in the comments); every result is a plain code: 0 success, 4 send
// failed, link lost or no reply in time, 11 the operation is not supported by
// the class, 15 a bounded wait ran out, 65535 no memory. CNetDVSDevice
// documents what each operation sends and waits for.
class CNetDevice
{
public:
    // 0: 0, 4, 5, 6, 11, or the device's refusal code.
    virtual int LogIn(const char* userName, const char* password, DEVICE_LOGIN_INFO* info,
                      uint8_t loginMode) = 0;
    virtual int Reserved1();                                  // 1
    virtual int OpenStream(uint8_t channel, uint8_t stream);  // 2
    virtual int CloseStream(uint8_t channel, uint8_t stream); // 3
    virtual int RefreshStream(uint8_t stream);                // 4
    virtual int GetReplyBlock(uint8_t* buffer, uint32_t capacity,
                              uint32_t* length);                      // 5
    virtual int Reserved6();                                          // 6
    virtual int SendParamBlock(const uint8_t* data, uint32_t length); // 7
    // 8, 9, 10: *reply is a new[] array that the caller frees with delete[].
    virtual int QueryParamBlock(const uint8_t* data, uint32_t length, uint8_t** reply,
                                uint32_t* replyLength);                          // 8
    virtual int QueryDeviceBlock(uint8_t** reply, uint32_t* replyLength);        // 9
    virtual int QueryDeviceState(uint8_t** reply, uint32_t* replyLength);        // 10
    virtual int EndParamExchange();                                              // 11
    virtual int RefreshParamBlock();                                             // 12
    virtual int ResetUpgrade();                                                  // 13
    virtual int Reserved14();                                                    // 14
    virtual int SendUpgradeData(int kind, const uint8_t* data, uint32_t length); // 15
    virtual int GetUpgradeError();                                               // 16
    virtual int GetUpgradeProgress();                                            // 17
    virtual int StartUpgrade();                                                  // 18
    virtual int FinishUpgrade();                                                 // 19
    virtual int PollUpgradeProgress(int* percent);                               // 20
    virtual int Reserved21();                                                    // 21
    virtual int SignalStreamService();                                           // 22
    virtual int GetChannelValues(uint8_t table[CHANNEL_COUNT][CHANNEL_VALUES]);  // 23
    virtual bool SendChannelValues(int channel,
                                   const uint8_t table[CHANNEL_COUNT][CHANNEL_VALUES]); // 24
    virtual int SetChannelValue(int channel, int kind, const CHANNEL_VALUE* value);     // 25
    virtual int SignalChannelService();                                                 // 26
    virtual int Reserved27();                                                           // 27
    virtual int RequestAccess();                                                        // 28
    virtual int Reserved29();                                                           // 29
    virtual int EndAccess();                                                            // 30
    // 31: 0 while logged in, 4 before the login and once the link is lost.
    virtual int GetLinkStatus();
    // 32: ends the session and deletes the object.
    virtual void Release();
    virtual int QueryDeviceRecord(uint8_t record[DEVICE_RECORD_SIZE]); // 33
    virtual ~CNetDevice();                                             // 34
};
