#pragma once

#include "CEncrypt.h"

// Repeating-key XOR: data byte i ^= key byte (i mod key length). Its own
// inverse. An empty key leaves the data unchanged.
class CEncryptXOR : public CEncrypt
{
public:
    void Encrypt(std::vector<unsigned char>& data, const std::vector<unsigned char>& key) override;
    void Decrypt(std::vector<unsigned char>& data, const std::vector<unsigned char>& key) override;
};
