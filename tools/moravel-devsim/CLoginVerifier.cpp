/*
 * Recomputes, from a camera's settings, the 32-byte user and password fields a correct login
 * request must carry. Check compares them with a received request after checking its reserved
 * bytes and client nonce. A nonzero encryptType takes precedence: the XOR type masks with
 * encryptParam, and other types leave the text plain. Only when encryptType is 0 does loginEncrypt
 * choose the nonce mask for the user and the digest for the password.
 */
#include "CLoginVerifier.h"

#include "CDeviceCrypto.h"
#include "CWireFormat.h"

#include <cstdio>
#include <cstring>

namespace {

// Copies at most 32 bytes and zero-fills the rest, so a text of 32 bytes or more has no
// terminator.
CLoginVerifier::FIELD Padded(const std::string& text)
{
    CLoginVerifier::FIELD field{};
    std::memcpy(field.data(), text.data(), std::min(text.size(), field.size()));
    return field;
}

bool AllZero(const uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

CLoginVerifier::FIELD CLoginVerifier::ExpectedUserField(const CAMERA_SETTINGS& camera)
{
    FIELD field = Padded(camera.user);
    if (camera.encryptType != 0) {
        if (camera.encryptType == ENCRYPT_TYPE_XOR) {
            // The text and its terminator, at most the whole field.
            const std::size_t n = std::min<std::size_t>(camera.user.size() + 1, field.size());
            CDeviceCrypto::XorWithKey(field.data(), n, camera.encryptParam, 4);
        }
        return field;
    }
    if (camera.loginEncrypt == 2) {
        char mask[16];
        // The mask is the nonce in decimal without padding: 4711 gives "4711" with length 4. Only
        // nonzero bytes are XORed, so the zero padding stays zero.
        const int length = std::snprintf(mask, sizeof mask, "%u", camera.loginNonce);
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] != 0) {
                field[i] ^= static_cast<uint8_t>(mask[i % length]);
            }
        }
    }
    return field;
}

CLoginVerifier::FIELD CLoginVerifier::ExpectedPasswordField(const CAMERA_SETTINGS& camera)
{
    FIELD field = Padded(camera.password);
    if (camera.encryptType != 0) {
        if (camera.encryptType == ENCRYPT_TYPE_XOR) {
            CDeviceCrypto::XorWithKey(field.data(), field.size(), camera.encryptParam, 4);
        }
        return field;
    }
    if (camera.loginEncrypt != 0) {
        char nonce[16];
        // Unlike the user mask, the nonce here is padded to eight digits: 4711 becomes "00004711".
        // The digest bytes go at the start of a zeroed field.
        std::snprintf(nonce, sizeof nonce, "%08u", camera.loginNonce);
        const auto digest =
            CDeviceCrypto::Sha1(CDeviceCrypto::Md5HexUpper(camera.password) + nonce);
        field.fill(0);
        std::memcpy(field.data(), digest.data(), digest.size());
    }
    return field;
}

LOGIN_CHECK CLoginVerifier::Check(const CAMERA_SETTINGS& camera, const uint8_t* request)
{
    LOGIN_CHECK check;
    // Offsets in the request: user at 4 and password at 36 (32 bytes each), client nonce
    // little-endian at 68, and the login mode in bit 0 of byte 111.
    check.loginMode = (request[111] & 1) != 0;
    const uint32_t clientNonce = CWireFormat::ReadLe32(request + 68);
    const bool digestForm = camera.encryptType == 0 && camera.loginEncrypt != 0;

    // Every byte the layout does not name is 0.
    if (!AllZero(request, 4) || !AllZero(request + 72, 32) || request[110] != 0 ||
        (request[111] & 0xFE) != 0 || !AllZero(request + 112, 4)) {
        check.code = CODE_MALFORMED;
        check.reason = "reserved bytes of the login request are not zero";
        return check;
    }
    // Structural checks run before the credentials, so a request with both kinds of error gets
    // CODE_MALFORMED. The client nonce must be nonzero in the digest form and zero in every other
    // form.
    if (digestForm && clientNonce == 0) {
        check.code = CODE_MALFORMED;
        check.reason = "clientNonce is 0 in the digest login form";
        return check;
    }
    if (!digestForm && clientNonce != 0) {
        check.code = CODE_MALFORMED;
        check.reason = "clientNonce is not 0 outside the digest login form";
        return check;
    }
    const FIELD user = ExpectedUserField(camera);
    const FIELD password = ExpectedPasswordField(camera);
    // Each comparison covers all 32 bytes, padding included, so stray bytes after the text make
    // the field wrong.
    const bool userOk = std::memcmp(request + 4, user.data(), user.size()) == 0;
    const bool passwordOk = std::memcmp(request + 36, password.data(), password.size()) == 0;
    if (!userOk || !passwordOk) {
        check.code = CODE_WRONG_CREDENTIALS;
        check.reason = !userOk && !passwordOk ? "user and password fields do not match"
                       : !userOk              ? "user field does not match"
                                              : "password field does not match";
        return check;
    }
    check.accepted = true;
    return check;
}
