#pragma once

// The hardware address of the local adapter that carries the IPv4 address
// ipv4 (dotted text), in out's 8 bytes (the first 6 are the MAC address;
// bytes the adapter does not have are 0). False, with out untouched, when no
// adapter has that address or the adapters cannot be listed. The adapters are
// listed at most once a second: an address added since may be missed for that
// long.
bool GetAdapterHardwareAddress(const char* ipv4, unsigned char out[8]);
