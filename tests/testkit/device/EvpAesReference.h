#pragma once

#include <vector>

// AES-128-ECB without padding through OpenSSL EVP: the independent
// computation the session's own cipher is checked against.
std::vector<unsigned char> EvpAesEcb(const std::vector<unsigned char>& data,
                                     const unsigned char key[16], bool encrypt);
