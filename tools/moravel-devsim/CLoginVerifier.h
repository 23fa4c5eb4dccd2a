#pragma once

#include "CFleetConfig.h"

#include <array>
#include <cstdint>
#include <string>

struct LOGIN_CHECK
{
    bool accepted = false;
    int32_t code = 0; // the device failure code when refused
    std::string reason;
    bool loginMode = false;
};

// The camera's side of the login: it recomputes the user and password fields
// the tool must send for the camera's login form and cipher and compares.
class CLoginVerifier
{
public:
    static constexpr int32_t CODE_MALFORMED = 2;
    static constexpr int32_t CODE_WRONG_CREDENTIALS = 3;
    static constexpr uint32_t ENCRYPT_TYPE_XOR = 0x10000;

    using FIELD = std::array<uint8_t, 32>;

    static FIELD ExpectedUserField(const CAMERA_SETTINGS& camera);
    static FIELD ExpectedPasswordField(const CAMERA_SETTINGS& camera);

    // request: the 116-byte payload of command 0x0101.
    static LOGIN_CHECK Check(const CAMERA_SETTINGS& camera, const uint8_t* request);
};
