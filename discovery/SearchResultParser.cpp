/*
 * Turns one search callback into a message for the sink. The XML is first checked against the
 * product filter. A gone report then becomes a zeroed MAC buffer; a new or changed report becomes
 * a zero-filled DEVICE_SEARCH_INFO filled from the addresses, ports and product info. Each reader
 * rewinds its level afterwards, so each lookup starts from that level's first element.
 */
#include "SearchResultParser.h"

#include "CXmlReader.h"
#include "DeviceSearchInfo.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Copies at most width - 1 bytes: the zero-filled field keeps its terminator.
template <size_t N>
void CopyField(char (&field)[N], const std::string& value)
{
    // E.g. a 70-byte name copies 63 bytes into devName[64]; byte 63 stays zero.
    std::memcpy(field, value.data(), std::min(value.size(), N - 1));
}

template <size_t N>
void CopyField(char (&field)[N], const char* value)
{
    std::memcpy(field, value, strnlen(value, N - 1));
}

// The leading digits, 0 when there are none; a value beyond 32 bits is clamped,
// not wrapped.
int32_t LeadingNumber(const std::string& text)
{
    // strtol stops at the first non-digit. E.g. "8000x" gives 8000, and "abc" or "" give 0. On a
    // 64-bit long, "99999999999" is clamped to 2147483647.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(value, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
}

// Finds name at the current level, reads its text, and rewinds the level.
bool ReadElement(CXmlReader& xml, const char* name, std::string& text)
{
    bool found = xml.FindElement(name);
    if (found) {
        text = xml.ElementText();
    }
    // Rewinding makes the next lookup at this level start from its first element again.
    xml.RewindElements();
    return found;
}

bool ReadChild(CXmlReader& xml, const char* name, std::string& text)
{
    bool found = xml.FindChildElement(name);
    if (found) {
        text = xml.ChildElementText();
    }
    xml.RewindChildren();
    return found;
}

// Steps 1-3: load, find the root and apply the product filter.
bool PassesProductFilter(CXmlReader& xml)
{
    if (!xml.FindElement("multicastSearchResult")) {
        return false;
    }
    xml.EnterElement();
    if (xml.FindElement("productInfo")) {
        xml.EnterElement();
        // Only a productSeries that is present and lacks "KRV" rejects the document; a missing
        // productInfo or productSeries passes.
        if (xml.FindElement("productSeries") &&
            xml.ElementText().find("KRV") == std::string::npos) {
            return false;
        }
        xml.LeaveElement();
    }
    // Leaves the reader inside the root, where the other readers look.
    xml.RewindElements();
    return true;
}

void ReadAddresses(CXmlReader& xml, DEVICE_SEARCH_INFO& info)
{
    if (!xml.FindElement("tcpIp")) {
        xml.RewindElements();
        return;
    }
    xml.EnterElement();
    if (xml.FindElement("ipAddr")) {
        xml.EnterElement();
        std::string text;
        if (xml.FindElement("item")) {
            if (ReadChild(xml, "ip", text)) {
                CopyField(info.ip, text);
            }
            if (ReadChild(xml, "mask", text)) {
                CopyField(info.mask, text);
            }
            // The second entry is searched onward from the first.
            if (xml.FindElement("item")) {
                if (ReadChild(xml, "ip", text)) {
                    CopyField(info.ip2, text);
                }
                if (ReadChild(xml, "mask", text)) {
                    CopyField(info.mask2, text);
                }
            }
        }
        // Leaves ipAddr, then tcpIp, rewinding each level, so the reader is back at the root's
        // first child.
        xml.LeaveElement();
        xml.RewindElements();
    }
    xml.LeaveElement();
    xml.RewindElements();
}

// A port outside 1..65535 would be cut to another one when connecting: 0,
// as for a port that is not a number, so the device is reached nowhere.
int32_t PortNumber(const std::string& text)
{
    const int32_t port = LeadingNumber(text);
    // E.g. "554" stays 554, while "70000" and "-1" become 0.
    return port >= 1 && port <= 65535 ? port : 0;
}

void ReadPorts(CXmlReader& xml, DEVICE_SEARCH_INFO& info)
{
    if (xml.FindElement("port")) {
        xml.EnterElement();
        std::string text;
        if (ReadElement(xml, "dataPort", text)) {
            info.dataPort = PortNumber(text);
        }
        if (ReadElement(xml, "httpPort", text)) {
            info.httpPort = PortNumber(text);
        }
        xml.LeaveElement();
    }
    xml.RewindElements();
}

void ReadProductInfo(CXmlReader& xml, DEVICE_SEARCH_INFO& info)
{
    if (xml.FindElement("productInfo")) {
        xml.EnterElement();
        std::string text;
        if (ReadElement(xml, "devName", text)) {
            CopyField(info.devName, text);
        }
        if (ReadElement(xml, "productModel", text)) {
            CopyField(info.productModel, text);
        }
        if (ReadElement(xml, "softwareVer", text)) {
            CopyField(info.softwareVer, text);
        }
        // Inside productInfo a missing build reads as -1; without productInfo, build keeps the
        // zero fill.
        info.build = -1;
        if (ReadElement(xml, "build", text)) {
            info.build = LeadingNumber(text);
        }
        xml.LeaveElement();
    }
    xml.RewindElements();
}

} // namespace

void ParseSearchResult(const char* mac, int kind, const char* xmlText, CSearchNotifySink& sink)
{
    // Kinds 1, 2 and 3 mean new, gone and changed, as the search loop reports them. Any other
    // kind, or a null pointer, is dropped.
    if ((kind != 1 && kind != 2 && kind != 3) || !mac || !xmlText) {
        return;
    }
    CXmlReader xml(xmlText, std::strlen(xmlText));
    // The filter runs before the kind is looked at, so gone reports are filtered by their document
    // too.
    if (!PassesProductFilter(xml)) {
        return;
    }

    if (kind == 2) {
        // Zeroed by (), so the up to 19 MAC bytes copied keep a terminator. The sink owns the
        // buffer from here.
        char* buffer = new char[DEVICE_MAC_BUFFER_SIZE]();
        std::memcpy(buffer, mac, strnlen(mac, DEVICE_MAC_BUFFER_SIZE - 1));
        sink.PostSearchNotify(SEARCH_NOTIFY_GONE, buffer);
        return;
    }

    // New and changed reports both post PRESENT; the table tells them apart by MAC.
    auto* info = new DEVICE_SEARCH_INFO();
    CopyField(info->mac, mac);
    ReadAddresses(xml, *info);
    ReadPorts(xml, *info);
    ReadProductInfo(xml, *info);
    sink.PostSearchNotify(SEARCH_NOTIFY_PRESENT, info);
}
