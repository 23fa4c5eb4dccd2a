#include "CEncryptFactory.h"

#include "CEncryptXOR.h"

#include <map>

namespace {

using EncryptCreator = std::unique_ptr<CEncrypt> (*)();

// Built once, on first use, and only read afterwards, so the sessions'
// threads may look types up at the same time.
const std::map<int32_t, EncryptCreator>& Registry()
{
    static const std::map<int32_t, EncryptCreator> REGISTRY = {
        {ENCRYPT_TYPE_XOR,
         []() -> std::unique_ptr<CEncrypt> { return std::make_unique<CEncryptXOR>(); }},
    };
    return REGISTRY;
}

} // namespace

bool IsEncryptTypeRegistered(int32_t encryptType)
{
    return Registry().count(encryptType) != 0;
}

std::unique_ptr<CEncrypt> CreateEncrypt(int32_t encryptType)
{
    auto found = Registry().find(encryptType);
    if (found != Registry().end()) {
        return found->second();
    }
    return std::make_unique<CEncrypt>();
}

void EncryptByType(std::vector<unsigned char>& data, const std::vector<unsigned char>& key,
                   int32_t encryptType)
{
    CreateEncrypt(encryptType)->Encrypt(data, key);
}
