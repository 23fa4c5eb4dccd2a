#pragma once

#include <vector>

// Login-field cipher chosen by the encryption type of a device's hello. The
// base class stands for a type that is not registered: it tells the operator
// and leaves the data alone.
class CEncrypt
{
public:
    // Shows the message box "CEncrypt"; data unchanged.
    virtual void Encrypt(std::vector<unsigned char>& data, const std::vector<unsigned char>& key);
    // Does nothing.
    virtual void Decrypt(std::vector<unsigned char>& data, const std::vector<unsigned char>& key);
    // Objects are deleted through this class.
    virtual ~CEncrypt() = default;
};
