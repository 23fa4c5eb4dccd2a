/*
 * Builds, sends and answers the login request. LogIn checks the two texts and has
 * BuildLoginRequest fill a 116-byte request, protecting its fields according to the hello values
 * in m_hello. It logs the request with LogLoginRequest, sends it, and has AwaitLoginReply read
 * frames until a login success or failure code arrives. A success fills DEVICE_LOGIN_INFO and
 * stores the login bytes that OnMediaFrame later copies into every media frame. It then starts the
 * link's automatic receive, and m_autoRecv decides whether ConfigAPISet waits through ProcRecvCmd
 * or reads the link itself.
 */
#include "CNetDVSDevice.h"

#include "Base64.h"
#include "CEncryptFactory.h"
#include "CLogger.h"
#include "CSWL_TCPLink.h"
#include "MD5.h"
#include "PUB_Thread.h"
#include "SHA1.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// 116 = 4 + 32 + 32 + 4 + 32 + 6 + 6: the login request.
constexpr size_t USER_FIELD = 4;
// Byte offsets into the request: the user field covers bytes 4 to 35, the password 36 to 67, the
// client nonce 68 to 71 and the MAC 104 to 109, and bit 0 of byte 111 carries a non-zero login
// mode.
constexpr size_t PASSWORD_FIELD = 36;
constexpr size_t CLIENT_NONCE = 68;
constexpr size_t LOCAL_MAC = 104;
constexpr size_t LOGIN_MODE = 111;

// One generator for the process, seeded once with the time in seconds; its
// values r lie in 0..32767, the nonce is r mod 16776960 + 1.
uint32_t NextClientNonce()
{
    // The mutex covers both the one-time seeding and each step, so concurrent logins each advance
    // the state exactly once.
    static std::mutex lock;
    static bool seeded = false;
    static uint32_t state = 0;
    std::lock_guard<std::mutex> guard(lock);
    if (!seeded) {
        state = uint32_t(std::time(nullptr));
        seeded = true;
    }
    // A linear congruential step; the unsigned arithmetic wraps modulo 2^32.
    state = state * 214013u + 2531011u;
    uint32_t r = (state >> 16) & 0x7FFF;
    // r never reaches 16776960, so the remainder is r itself and the nonce lies in 1..32768; r = 0
    // gives 1.
    return r % 16776960u + 1;
}

// The length of the text in a 32-byte field, or FIELD_SIZE when the field has no terminator.
size_t FieldTextLength(const uint8_t* field)
{
    return strnlen(reinterpret_cast<const char*>(field), CNetDVSDevice::FIELD_SIZE);
}

} // namespace

int CNetDVSDevice::LogIn(const char* userName, const char* password, DEVICE_LOGIN_INFO* info,
                         uint8_t loginMode)
{
    SetFailure({});
    // A null name or password is sent as an empty text.
    const char* user = userName ? userName : "";
    const char* secret = password ? password : "";
    // Each travels in a 32-byte field; a longer one would be cut unseen.
    if (strnlen(user, FIELD_SIZE + 1) > FIELD_SIZE ||
        strnlen(secret, FIELD_SIZE + 1) > FIELD_SIZE) {
        SetFailure("user name or password too long");
        return NetDVS::LOGIN_REFUSED;
    }
    // Left uninitialised here because BuildLoginRequest zeroes all LOGIN_REQUEST_SIZE bytes first.
    uint8_t request[LOGIN_REQUEST_SIZE];
    uint32_t clientNonce = 0;
    // The only non-zero result is UNSUPPORTED, which comes from an encryptType that has no
    // registered cipher.
    int built = BuildLoginRequest(user, secret, loginMode, request, &clientNonce);
    if (built != 0) {
        SetFailure("unknown login cipher " + std::to_string(m_hello.encryptType));
        return built;
    }
    LogLoginRequest(user, request, clientNonce, loginMode);

    // The link is handed OnRecvFrame and this object before the request goes out, ahead of any
    // reply.
    m_link->Init(&CNetDVSDevice::OnRecvFrame, this);
    if (SendCommand(CMD_LOGIN, LOGIN_REQUEST_SIZE, request) != 0) {
        // A failed send is reported in the same way as a missing answer.
        SetFailure(NoAnswerReason(m_timeouts.login, WindowEnd(m_timeouts.login)));
        return NetDVS::NO_ANSWER;
    }
    // The reply window starts once the send has returned, so the time spent sending is not counted
    // against it.
    return AwaitLoginReply(info, WindowEnd(m_timeouts.login));
}

// Chooses one of three forms from the hello values. With a non-zero encryptType, both fields are
// ciphered with the 4 bytes of encryptParam. Otherwise a non-zero loginEncrypt replaces the
// password with a salted digest. With neither, both fields go as plain text. Returns 0 or
// UNSUPPORTED.
int CNetDVSDevice::BuildLoginRequest(const char* userName, const char* password, uint8_t loginMode,
                                     uint8_t request[LOGIN_REQUEST_SIZE], uint32_t* clientNonce)
{
    std::memset(request, 0, LOGIN_REQUEST_SIZE);
    std::memcpy(request + LOCAL_MAC, m_localMac, 6);
    // Fields are zeroed above; a text of the full field length goes without a terminator.
    std::memcpy(request + USER_FIELD, userName, strnlen(userName, FIELD_SIZE));
    std::memcpy(request + PASSWORD_FIELD, password, strnlen(password, FIELD_SIZE));
    if (loginMode != 0) {
        request[LOGIN_MODE] |= 1;
    }
    uint8_t* user = request + USER_FIELD;
    uint8_t* secret = request + PASSWORD_FIELD;
    *clientNonce = 0;

    if (m_hello.encryptType != 0) {
        const std::vector<unsigned char> key(m_hello.encryptParam, m_hello.encryptParam + 4);
        // The user name with its terminator, when it has room for one.
        size_t userLength = FieldTextLength(user) + 1;
        // For example, "admin" gives 6 bytes, terminator included; a name of the full 32 bytes has
        // no room for a terminator and stays at 32.
        if (userLength > FIELD_SIZE) {
            userLength = FIELD_SIZE;
        }
        std::vector<unsigned char> userBytes(user, user + userLength);
        // The cipher runs before the registration check, so an unknown type gets its chance to
        // report before the request is dropped.
        EncryptByType(userBytes, key, m_hello.encryptType);
        // An unknown cipher has told the operator; fields it cannot protect
        // are not sent.
        if (!IsEncryptTypeRegistered(m_hello.encryptType)) {
            return NetDVS::UNSUPPORTED;
        }
        std::memset(user, 0, FIELD_SIZE);
        std::memcpy(user, userBytes.data(), userBytes.size());
        // The whole 32-byte password field, padding zeros included, is ciphered.
        std::vector<unsigned char> secretBytes(secret, secret + FIELD_SIZE);
        EncryptByType(secretBytes, key, m_hello.encryptType);
        std::memcpy(secret, secretBytes.data(), FIELD_SIZE);
    } else if (m_hello.loginEncrypt != 0) {
        // The MD5 of the password text is written as 32 hex digits, followed by the nonce as 8
        // zero-padded decimal digits (nonce 1234 gives "00001234"). The SHA-1 of those 40
        // characters then takes the place of the password, and the last 12 bytes of the field stay
        // zero.
        const uint32_t nonce = HelloNonce(m_hello);
        // 41 = 32 hexadecimal digits, 8 nonce digits (N < 16777216), terminator.
        char salted[41];
        MD5HexDigest(secret, FieldTextLength(secret), salted, 1);
        std::snprintf(salted + 32, sizeof(salted) - 32, "%08d", int(nonce));
        uint8_t digest[20];
        SHA1Digest(salted, 40, digest);
        std::memset(secret, 0, FIELD_SIZE);
        std::memcpy(secret, digest, sizeof(digest));
        *clientNonce = NextClientNonce();
        // Mode 2 masks each non-zero byte of the user field with the nonce's decimal digits, taken
        // in turn without padding. With nonce 1234, byte i is XORed with the digit at i mod 4 of
        // "1234".
        if (m_hello.loginEncrypt == 2) {
            char mask[12];
            int maskLength = std::snprintf(mask, sizeof(mask), "%u", nonce);
            for (size_t i = 0; i < FIELD_SIZE; ++i) {
                if (user[i] != 0) {
                    user[i] ^= uint8_t(mask[i % size_t(maskLength)]);
                }
            }
        }
    }
    // Bytes 68 to 71 carry the nonce in host byte order, or zero when no nonce was drawn.
    std::memcpy(request + CLIENT_NONCE, clientNonce, 4);
    return 0;
}

void CNetDVSDevice::LogLoginRequest(const char* userName, const uint8_t request[LOGIN_REQUEST_SIZE],
                                    uint32_t clientNonce, uint8_t loginMode)
{
    // Logging happens only at level 1 or below.
    if (GetLogInstance()->GetLevel() > 1) {
        return;
    }
    uint32_t encryptParam = 0;
    std::memcpy(&encryptParam, m_hello.encryptParam, 4);
    // The password field is never shown in any form: clear, ciphered with the
    // key printed on this line, or a digest that gives a short password back
    // to a dictionary once the nonce beside it is known.
    // A transformed user field is shown as little.
    const bool userClear = m_hello.encryptType == 0 && m_hello.loginEncrypt != 2;
    const std::string userField =
        userClear ? Base64Encode(request + USER_FIELD, FIELD_SIZE) : std::string("***");
    const std::string secretField = "***";
    // The three loginNonce bytes are printed from index 2 down to 0.
    MORAVEL_LOG(1,
                "encryptType: 0x%08X, encryptParam: 0x%08X, loginEncrypt: %d, loginNonce: "
                "%d.%d.%d, clientNonce: 0x%08X, loginMode: %d, username: %s(%s), password: "
                "%s(%s), mac: %s",
                uint32_t(m_hello.encryptType), encryptParam, int(m_hello.loginEncrypt),
                int(m_hello.loginNonce[2]), int(m_hello.loginNonce[1]), int(m_hello.loginNonce[0]),
                clientNonce, int(loginMode), userName, userField.c_str(), "***",
                secretField.c_str(), m_mac.c_str());
}

int CNetDVSDevice::AwaitLoginReply(DEVICE_LOGIN_INFO* info, Clock::time_point until)
{
    for (;;) {
        char* frame = nullptr;
        int frameLength = 0;
        // The limit holds inside a frame too: a reply that drips in a byte at
        // a time ends with it.
        if (m_link->RecvFrameUntil(&frame, &frameLength, until) != CSWL_TCPLink::RECV_OK) {
            SetFailure(NoAnswerReason(m_timeouts.login, until));
            return NetDVS::NO_ANSWER;
        }
        int result = 0;
        const bool answered = TakeLoginReply(reinterpret_cast<const uint8_t*>(frame),
                                             size_t(frameLength), info, result);
        CSWL_TCPLink::FreeBuffer(frame);
        if (!answered) {
            continue; // a notification ahead of the reply: the wait goes on
        }
        // Automatic receive counts as running when StartAutoRecv returns 0 or 1; any other result
        // leaves replies to be read from the link directly.
        if (result == 0) {
            int started = m_link->StartAutoRecv();
            m_autoRecv = started == 0 || started == 1;
            PUB_AutoLock guard(&m_statusLock);
            // A link that was lost during the wait is reported as down, even though the login
            // itself returns 0.
            m_linkStatus = m_linkLost ? NetDVS::LINK_DOWN : NetDVS::LINK_UP;
        }
        return result;
    }
}

// Returns true only for the login success or failure codes, with result set. Any other frame
// returns false, and the caller keeps waiting. The payload length is the announced word at header
// offset 12, capped by the bytes that actually arrived; for example, a frame with 20 bytes past
// the header that announces 64 gives 20.
bool CNetDVSDevice::TakeLoginReply(const uint8_t* frame, size_t length, DEVICE_LOGIN_INFO* info,
                                   int& result)
{
    const uint32_t code = PayloadWord(frame, length, 0);
    const size_t available = length > sizeof(CMD_HEADER) ? length - sizeof(CMD_HEADER) : 0;
    const size_t announced = PayloadWord(frame, length, 12);
    const size_t payloadLength = announced < available ? announced : available;
    const uint8_t* payload = available ? frame + sizeof(CMD_HEADER) : nullptr;

    if (code == REPLY_LOGIN_FAILURE) {
        const uint32_t reason = PayloadWord(payload, payloadLength, 0);
        MORAVEL_LOG(2, "login failed %d, mac: %s", int(reason), m_mac.c_str());
        SetFailure("login refused, device code " + std::to_string(reason));
        result = NetDVS::LoginRefusal(reason);
        return true;
    }
    if (code == REPLY_LOGIN_SUCCESS) {
        TakeLoginSuccess(payload, uint32_t(payloadLength), info);
        result = 0;
        return true;
    }
    return false;
}

// Starts from a copy of the caller's info, so any field not assigned here keeps its old value. The
// other fields are read at fixed payload offsets. field19 maps word 40 to 15 for 1, 14 for 2 and
// 12 for anything else, and field8 takes byte 35 only when byte 31 is non-zero. The filled record
// is also kept in m_loginInfo, even when info is null.
void CNetDVSDevice::TakeLoginSuccess(const uint8_t* payload, uint32_t length,
                                     DEVICE_LOGIN_INFO* info)
{
    auto word = [&](size_t offset) { return PayloadWord(payload, length, offset); };
    auto byte = [&](size_t offset) { return PayloadByte(payload, length, offset); };
    DEVICE_LOGIN_INFO filled = info ? *info : DEVICE_LOGIN_INFO{};
    filled.field1 = 0;
    filled.field2 = 0;
    filled.field3 = byte(32) == 1;
    filled.field4 = byte(25) == 1;
    filled.field5 = word(44);
    filled.field6 = word(48);
    filled.field7 = 1;
    filled.field8 = byte(31) != 0 ? byte(35) : 0;
    filled.field9 = -1;
    filled.field10 = byte(26);
    filled.field11 = byte(27);
    filled.field12 = -1;
    filled.field13 = word(4);
    filled.field14 = word(8);
    filled.field15 = word(12);
    filled.field16 = word(16);
    filled.field17 = word(20);
    filled.field18 = word(0);
    filled.field19 = word(40) == 1 ? 15 : word(40) == 2 ? 14 : 12;
    filled.field24 = byte(96);
    filled.field25 = byte(97);
    filled.field26 = byte(98);
    filled.field27 = byte(99);
    for (size_t i = 0; i < 6; ++i) {
        filled.field31[i] = byte(52 + i);
    }
    filled.field32 = 15;
    filled.field33 = word(92);
    filled.field34 = byte(24) != 0;
    filled.field35 = byte(29) != 0;
    filled.field36 = byte(109) != 0;
    if (info) {
        *info = filled;
    }
    // OnMediaFrame copies these four values into every MEDIA_FRAME_INFO it passes to the owner.
    m_loginMediaFlag = byte(24);
    m_loginMediaWord = word(36);
    m_loginMediaByte34 = byte(34);
    m_loginMediaByte35 = byte(35);
    m_loginInfo = filled;
}
