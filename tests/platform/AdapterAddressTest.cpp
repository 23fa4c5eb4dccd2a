/*
 * Checks GetAdapterHardwareAddress, which finds an adapter by an IP address string and fills an
 * 8-byte hardware address. Each test fills out with 0xAA first, so written bytes can be told from
 * untouched ones.
 */
#include "AdapterAddress.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(AdapterAddress, LoopbackAdapterIsFoundByItsAddress)
{
    unsigned char out[8];
    std::memset(out, 0xAA, sizeof(out));
    ASSERT_TRUE(GetAdapterHardwareAddress("127.0.0.1", out));
    const unsigned char zero[8] = {};
    EXPECT_EQ(std::memcmp(out, zero, 8), 0) << "the loopback adapter has no hardware address";
}

TEST(AdapterAddress, UnknownOrMalformedAddressLeavesOutAlone)
{
    const char* cases[] = {"192.0.2.77", "127.0.0.2", "not an address", "", nullptr};
    for (const char* address : cases) {
        unsigned char out[8];
        std::memset(out, 0xAA, sizeof(out));
        EXPECT_FALSE(GetAdapterHardwareAddress(address, out)) << (address ? address : "null");
        EXPECT_EQ(out[0], 0xAA);
    }
}
