#include "CEncryptXOR.h"

#include <cstddef>

void CEncryptXOR::Encrypt(std::vector<unsigned char>& data, const std::vector<unsigned char>& key)
{
    if (key.empty()) {
        return;
    }
    std::size_t k = 0;
    for (auto& byte : data) {
        byte ^= key[k];
        if (++k == key.size()) {
            k = 0;
        }
    }
}

void CEncryptXOR::Decrypt(std::vector<unsigned char>& data, const std::vector<unsigned char>& key)
{
    Encrypt(data, key);
}
