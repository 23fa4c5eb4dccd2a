/*
 * Formats a six-byte MAC address as hexadecimal pairs, either in one call with no separator or
 * pair by pair with a separator between them.
 */
#include "MacText.h"

#include <cstdio>

std::string FormatMac(const unsigned char mac[6], char separator, int lower)
{
    // 18 = 6 pairs + 5 separators + the terminator.
    char text[18];
    if (separator == 0) {
        std::snprintf(text, sizeof(text),
                      lower ? "%02x%02x%02x%02x%02x%02x" : "%02X%02X%02X%02X%02X%02X", mac[0],
                      mac[1], mac[2], mac[3], mac[4], mac[5]);
        return text;
    }
    std::string joined;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            joined += separator;
        }
        // The buffer is reused for each pair; for example, bytes 00 1A with ':' build "00:1A".
        std::snprintf(text, sizeof(text), lower ? "%02x" : "%02X", mac[i]);
        joined += text;
    }
    return joined;
}
