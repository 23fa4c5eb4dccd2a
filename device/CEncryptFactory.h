#pragma once

#include "CEncrypt.h"

#include <cstdint>
#include <memory>
#include <vector>

// The login-field cipher registered for a device's encryptType.
constexpr int32_t ENCRYPT_TYPE_XOR = 0x10000;

// True when encryptType has a registered cipher.
bool IsEncryptTypeRegistered(int32_t encryptType);

// A new cipher of the registered class, or a plain CEncrypt for an unknown
// type (whose Encrypt shows the "CEncrypt" message and changes nothing).
std::unique_ptr<CEncrypt> CreateEncrypt(int32_t encryptType);

// CreateEncrypt, then Encrypt(data, key).
void EncryptByType(std::vector<unsigned char>& data, const std::vector<unsigned char>& key,
                   int32_t encryptType);
