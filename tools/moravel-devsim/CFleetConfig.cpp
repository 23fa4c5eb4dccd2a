/*
 * Turns the fleet JSON into a list of CAMERA_SETTINGS and checks it. LoadFile reads the file and
 * hands its text to FromJson, which starts each camera from Defaults for its index and overwrites
 * fields one key at a time through ApplySetting; the "fault" key goes on to ParseFault.
 * PaceArrivals can then rewrite the arrival and departure times of the whole list. Finish fills
 * the derived address defaults and checks rules that span cameras, so its window check covers what
 * PaceArrivals set only when it runs afterwards. Every step reports a failure as false with a
 * message in error.
 */
#include "CFleetConfig.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Accepts only JSON integers, not floats or strings of digits, and checks the value against the
// inclusive range [low, high], so the callers' narrowing casts cannot wrap. On a range failure out
// already holds the rejected value.
bool ReadInteger(const nlohmann::json& value, const std::string& key, int64_t low, int64_t high,
                 int64_t& out, std::string& error)
{
    if (!value.is_number_integer()) {
        error = "\"" + key + "\" must be an integer";
        return false;
    }
    out = value.get<int64_t>();
    if (out < low || out > high) {
        error = "\"" + key + "\" is out of range: " + std::to_string(out);
        return false;
    }
    return true;
}

bool ReadText(const nlohmann::json& value, const std::string& key, std::string& out,
              std::string& error)
{
    if (!value.is_string()) {
        error = "\"" + key + "\" must be a text";
        return false;
    }
    out = value.get<std::string>();
    return true;
}

// Parses the whole text as a decimal number: strtoll must consume every character (checked through
// end), so "12x" fails. The 12-character cap keeps the text well inside the range of long long
// before the inclusive bounds check. Empty text, as left after "slow:", is refused.
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t& out)
{
    if (text.empty() || text.size() > 12) {
        return false;
    }
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high) {
        return false;
    }
    out = v;
    return true;
}

// Returns the value of one hexadecimal digit in either case, or -1 for any other character, which
// callers treat as a parse error.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

CAMERA_SETTINGS CFleetConfig::Defaults(std::size_t index)
{
    CAMERA_SETTINGS camera;
    char text[32];
    const auto n = static_cast<unsigned>(index + 1);
    std::snprintf(text, sizeof text, "00:1a:2b:%02x:%02x:%02x", (n >> 16) & 0xFF, (n >> 8) & 0xFF,
                  n & 0xFF);
    camera.mac = text;
    camera.listenIp = FormatIpv4(FIRST_LISTEN_IP + static_cast<uint32_t>(index));
    camera.devName = "Camera " + std::to_string(n);
    return camera;
}

// Plain names must match the whole text. Valued faults match by prefix, and the rest must be a
// number in that fault's range: "slow:250" gives Slow with value 250, "fragment:0" and "slow:"
// fail as bad values, and "slow" is unknown.
bool CFleetConfig::ParseFault(const std::string& text, CAMERA_FAULT& out, std::string& error)
{
    static const std::pair<const char*, FAULT_KIND> PLAIN_FAULTS[] = {
        {"none", FAULT_KIND::None},
        {"refuse", FAULT_KIND::Refuse},
        {"close-on-connect", FAULT_KIND::CloseOnConnect},
        {"short-hello", FAULT_KIND::ShortHello},
        {"no-reply", FAULT_KIND::NoReply},
        {"no-api-reply", FAULT_KIND::NoApiReply},
        {"wrong-password", FAULT_KIND::WrongPassword},
        {"drop-after-login", FAULT_KIND::DropAfterLogin},
        {"keepalive-noise", FAULT_KIND::KeepaliveNoise},
        {"notify-first", FAULT_KIND::NotifyFirst},
        {"bad-magic", FAULT_KIND::BadMagic},
    };
    // name, kind, smallest and largest value
    struct VALUED
    {
        const char* prefix;
        FAULT_KIND kind;
        int64_t low;
        int64_t high;
    };
    static const VALUED VALUED_FAULTS[] = {
        {"login-code:", FAULT_KIND::LoginCode, INT32_MIN, INT32_MAX},
        {"status:", FAULT_KIND::Status, 0, 999},
        {"slow:", FAULT_KIND::Slow, 0, 3600 * 1000},
        {"fragment:", FAULT_KIND::Fragment, 1, 1000},
        {"drip:", FAULT_KIND::Drip, 0, 3600 * 1000},
        {"chatty:", FAULT_KIND::Chatty, 1, 3600 * 1000},
        {"fail-first:", FAULT_KIND::FailFirst, 0, 1000000},
    };
    // out is reset first and keeps the text as written. After any failure it therefore holds kind
    // None and value 0, and no earlier fault survives in it.
    out = CAMERA_FAULT{};
    out.text = text;
    for (const auto& [name, kind] : PLAIN_FAULTS) {
        if (text == name) {
            out.kind = kind;
            return true;
        }
    }
    for (const auto& v : VALUED_FAULTS) {
        const std::string prefix = v.prefix;
        // rfind starting at position 0 can only match at the start, so this is a starts-with test.
        if (text.rfind(prefix, 0) == 0) {
            if (!ParseNumber(text.substr(prefix.size()), v.low, v.high, out.value)) {
                error = "bad fault value: \"" + text + "\"";
                return false;
            }
            out.kind = v.kind;
            return true;
        }
    }
    error = "unknown fault: \"" + text + "\"";
    return false;
}

// Looks the key up in three groups: text fields copied as they are, three keys with their own
// parsing (listen, encryptParam, fault), and bounded integers. A key found in no group is an
// error, so a misspelt key is reported.
bool CFleetConfig::ApplySetting(CAMERA_SETTINGS& camera, const std::string& key,
                                const nlohmann::json& value, std::string& error)
{
    int64_t n = 0;
    std::string text;
    static const std::pair<const char*, std::string CAMERA_SETTINGS::*> TEXT_FIELDS[] = {
        {"mac", &CAMERA_SETTINGS::mac},
        {"ip", &CAMERA_SETTINGS::ip},
        {"ip2", &CAMERA_SETTINGS::ip2},
        {"mask", &CAMERA_SETTINGS::mask},
        {"mask2", &CAMERA_SETTINGS::mask2},
        {"productSeries", &CAMERA_SETTINGS::productSeries},
        {"devName", &CAMERA_SETTINGS::devName},
        {"productModel", &CAMERA_SETTINGS::productModel},
        {"softwareVer", &CAMERA_SETTINGS::softwareVer},
        {"user", &CAMERA_SETTINGS::user},
        {"password", &CAMERA_SETTINGS::password},
    };
    for (const auto& [name, field] : TEXT_FIELDS) {
        if (key == name) {
            return ReadText(value, key, camera.*field, error);
        }
    }
    if (key == "listen") {
        if (!ReadText(value, key, text, error)) {
            return false;
        }
        if (!ParseHostPort(text, camera.listenIp, camera.listenPort)) {
            error = "bad \"listen\" address: \"" + text + "\"";
            return false;
        }
        return true;
    }
    if (key == "encryptParam") {
        if (!ReadText(value, key, text, error)) {
            return false;
        }
        if (text.size() != 8) {
            error = "\"encryptParam\" must be eight hex digits";
            return false;
        }
        // Two digits per byte, high digit first, kept in the order written: "0a1B2c3D" stores
        // 0x0a, 0x1b, 0x2c, 0x3d into encryptParam[0..3].
        for (int i = 0; i < 4; ++i) {
            const int hi = HexDigit(text[2 * i]);
            const int lo = HexDigit(text[2 * i + 1]);
            if (hi < 0 || lo < 0) {
                error = "\"encryptParam\" must be eight hex digits";
                return false;
            }
            camera.encryptParam[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
        return true;
    }
    if (key == "fault") {
        return ReadText(value, key, text, error) && ParseFault(text, camera.fault, error);
    }
    struct NUMERIC
    {
        const char* name;
        int64_t low;
        int64_t high;
    };
    // Each range fits the field it fills, so the casts below keep the value. loginNonce stops at
    // 0xFFFFFF because the field holds 24 bits, and the window bounds use MAX_WINDOW_MS.
    static const NUMERIC NUMERIC_FIELDS[] = {
        {"generation", 0, UINT32_MAX},
        {"encryptType", 0, UINT32_MAX},
        {"loginEncrypt", 0, 255},
        {"loginNonce", 0, 0xFFFFFF},
        {"dataEncryption", 0, 255},
        {"build", INT32_MIN, INT32_MAX},
        {"importReply", INT32_MIN, INT32_MAX},
        {"apiStatus", 0, 999},
        {"arriveAfterMs", 0, MAX_WINDOW_MS},
        {"leaveAfterMs", 0, MAX_WINDOW_MS},
    };
    for (const auto& entry : NUMERIC_FIELDS) {
        if (key != entry.name) {
            continue;
        }
        if (!ReadInteger(value, key, entry.low, entry.high, n, error)) {
            return false;
        }
        // Every name in NUMERIC_FIELDS except apiStatus has its own branch, so the final else sets
        // apiStatus.
        if (key == "generation") {
            camera.generation = static_cast<uint32_t>(n);
        } else if (key == "encryptType") {
            camera.encryptType = static_cast<uint32_t>(n);
        } else if (key == "loginEncrypt") {
            camera.loginEncrypt = static_cast<uint8_t>(n);
        } else if (key == "loginNonce") {
            camera.loginNonce = static_cast<uint32_t>(n);
        } else if (key == "dataEncryption") {
            camera.dataEncryption = static_cast<uint8_t>(n);
        } else if (key == "build") {
            camera.build = n;
        } else if (key == "importReply") {
            camera.importReply = static_cast<int32_t>(n);
        } else if (key == "arriveAfterMs") {
            camera.arriveAfterMs = n;
        } else if (key == "leaveAfterMs") {
            camera.leaveAfterMs = n;
        } else {
            camera.apiStatus = static_cast<int32_t>(n);
        }
        return true;
    }
    error = "unknown camera setting \"" + key + "\"";
    return false;
}

bool CFleetConfig::FromJson(const std::string& text, std::vector<CAMERA_SETTINGS>& out,
                            std::string& error)
{
    // With exceptions turned off, bad JSON yields a discarded value instead of a throw.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        error = "the fleet is not valid JSON";
        return false;
    }
    if (!doc.is_object() || !doc.contains("cameras") || !doc["cameras"].is_array()) {
        error = "the fleet must be an object with an array \"cameras\"";
        return false;
    }
    // out is emptied first; after a failure it keeps the cameras parsed before the bad one.
    out.clear();
    for (const auto& item : doc["cameras"]) {
        const std::size_t index = out.size();
        if (!item.is_object()) {
            error = "camera " + std::to_string(index) + " is not an object";
            return false;
        }
        // index equals the camera's position in the array because every earlier item was pushed,
        // so the defaults and the "camera N: " prefix of a message both match it.
        CAMERA_SETTINGS camera = Defaults(index);
        for (const auto& [key, value] : item.items()) {
            if (!ApplySetting(camera, key, value, error)) {
                error.insert(0, "camera " + std::to_string(index) + ": ");
                return false;
            }
        }
        out.push_back(std::move(camera));
    }
    return true;
}

bool CFleetConfig::LoadFile(const std::string& path, std::vector<CAMERA_SETTINGS>& out,
                            std::string& error)
{
    // The whole file is read in binary mode and parsed as one text; a missing or unreadable file
    // fails before any parsing.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the fleet file " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return FromJson(text.str(), out, error);
}

// A negative everyMs keeps each camera's own arrival, and a stayMs of zero or less keeps its own
// departure. With everyMs 500 and stayMs 2000, camera 2 is on the line from 1000 to 3000 ms; the
// departure is taken from the arrival as set by the first step.
void CFleetConfig::PaceArrivals(std::vector<CAMERA_SETTINGS>& fleet, int64_t everyMs,
                                int64_t stayMs)
{
    for (std::size_t k = 0; k < fleet.size(); ++k) {
        if (everyMs >= 0) {
            fleet[k].arriveAfterMs = static_cast<int64_t>(k) * everyMs;
        }
        if (stayMs > 0) {
            fleet[k].leaveAfterMs = fleet[k].arriveAfterMs + stayMs;
        }
    }
}

// Checks the cameras in order and stops at the first failure, with "camera i: " in front of the
// message; cameras before it already have their defaults filled.
bool CFleetConfig::Finish(std::vector<CAMERA_SETTINGS>& fleet, std::string& error)
{
    std::set<std::string> macs;
    std::set<std::string> listens;
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        CAMERA_SETTINGS& c = fleet[i];
        const std::string where = "camera " + std::to_string(i) + ": ";
        uint32_t address = 0;
        if (!ParseIpv4(c.listenIp, address)) {
            error = where + "bad listen address \"" + c.listenIp + "\"";
            return false;
        }
        // Without an ip of its own a camera reports its listen host. The masks default only when
        // empty, and mask2 only when there is an ip2 to go with it.
        if (c.ip.empty()) {
            c.ip = c.listenIp;
        }
        if (c.mask.empty()) {
            c.mask = "255.0.0.0";
        }
        if (!c.ip2.empty() && c.mask2.empty()) {
            c.mask2 = "255.255.0.0";
        }
        // The MAC names the recording file.
        if (c.mac.empty() || c.mac.size() > 63 || c.mac.find('/') != std::string::npos ||
            c.mac.find("..") != std::string::npos || c.mac[0] == '.') {
            error = where + "\"mac\" must be a short text without \"/\"";
            return false;
        }
        // insert reports false in second for a MAC already in the set, which marks the duplicate.
        if (!macs.insert(c.mac).second) {
            error = where + "the MAC " + c.mac + " is used twice";
            return false;
        }
        // Port 0 is resolved to a distinct port at bind time, and a refusing camera binds nothing,
        // so neither can clash; every other listen address must be unique.
        if (c.listenPort != 0 && c.fault.kind != FAULT_KIND::Refuse &&
            !listens.insert(c.ListenText()).second) {
            error = where + "the listen address " + c.ListenText() + " is used twice";
            return false;
        }
        // A departure at or before the arrival would leave no time on the line: arriveAfterMs 1000
        // with leaveAfterMs 1000 is refused, while -1 always passes.
        if (c.leaveAfterMs >= 0 && c.leaveAfterMs <= c.arriveAfterMs) {
            error = where + "\"leaveAfterMs\" must be later than \"arriveAfterMs\"";
            return false;
        }
        // 32 = the width of the login request's user and password fields.
        if (c.user.size() > 32 || c.password.size() > 32) {
            error = where + "user and password are at most 32 bytes";
            return false;
        }
    }
    return true;
}

bool CFleetConfig::ParseIpv4(const std::string& text, uint32_t& out)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
        return false;
    }
    out = ntohl(a.s_addr);
    return true;
}

std::string CFleetConfig::FormatIpv4(uint32_t address)
{
    char text[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = htonl(address);
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool CFleetConfig::ParseHostPort(const std::string& text, std::string& host, uint16_t& port)
{
    const auto colon = text.rfind(':');
    int64_t n = 0;
    uint32_t address = 0;
    if (colon == std::string::npos || !ParseIpv4(text.substr(0, colon), address) ||
        !ParseNumber(text.substr(colon + 1), 0, 65535, n)) {
        return false;
    }
    host = text.substr(0, colon);
    port = static_cast<uint16_t>(n);
    return true;
}
