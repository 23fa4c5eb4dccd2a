#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

// How a camera misbehaves on purpose (one per camera).
enum class FAULT_KIND
{
    None,
    Refuse,
    CloseOnConnect,
    ShortHello,
    NoReply,
    NoApiReply, // answers the login, never "ImportFacConf"
    WrongPassword,
    LoginCode,
    Status,
    DropAfterLogin,
    Slow,
    Fragment,
    KeepaliveNoise,
    NotifyFirst,
    BadMagic,
    Drip,      // every reply one byte at a time
    Chatty,    // notifications instead of the import or API answer
    FailFirst, // closes its first N connections right after the hello
};

struct CAMERA_FAULT
{
    FAULT_KIND kind = FAULT_KIND::None;
    int64_t value = 0; // N of login-code, status, fragment, fail-first; MS of slow, drip, chatty
    std::string text;  // as written in the fleet
};

// One simulated camera, as the fleet describes it.
struct CAMERA_SETTINGS
{
    std::string mac;
    std::string ip;   // empty: the listen address
    std::string mask; // of ip
    std::string ip2;  // empty: none reported
    std::string mask2;
    std::string listenIp;
    uint16_t listenPort = 6036; // the bound port once listening (port 0 asks for any)
    std::string productSeries = "KRV-IPC";
    std::string devName;
    std::string productModel = "IPC2124";
    std::string softwareVer = "4.0.0";
    int64_t build = 100;
    uint32_t generation = 3;
    uint32_t encryptType = 0;
    uint8_t encryptParam[4] = {0, 0, 0, 0}; // hello order
    uint8_t loginEncrypt = 0;
    uint32_t loginNonce = 0; // 24 bits
    uint8_t dataEncryption = 0;
    std::string user = "admin";
    std::string password = "402817";
    int32_t importReply = 0;
    int32_t apiStatus = 200;
    CAMERA_FAULT fault;
    // On the line from arriveAfterMs after the start until leaveAfterMs
    // (-1: it never leaves); before and after, it is not there at all.
    int64_t arriveAfterMs = 0;
    int64_t leaveAfterMs = -1;

    bool IsV3() const { return !softwareVer.empty() && softwareVer[0] == '3'; }
    std::string ListenText() const { return listenIp + ":" + std::to_string(listenPort); }
    // Arrives or leaves after the start, so its arrival and departure count.
    bool HasWindow() const { return arriveAfterMs > 0 || leaveAfterMs >= 0; }
};

// Builds and checks fleets. Every function returns false with a message in
// error when the input does not describe a valid fleet.
class CFleetConfig
{
public:
    static constexpr uint32_t FIRST_LISTEN_IP = 0x7F00000A; // 127.0.0.10
    // Longest arrival or stay: a year of a line's time, far from overflowing.
    static constexpr int64_t MAX_WINDOW_MS = int64_t{366} * 24 * 3600 * 1000;

    // The camera at index with every default applied.
    static CAMERA_SETTINGS Defaults(std::size_t index);

    static bool ParseFault(const std::string& text, CAMERA_FAULT& out, std::string& error);

    // Sets one setting by its fleet-file key.
    static bool ApplySetting(CAMERA_SETTINGS& camera, const std::string& key,
                             const nlohmann::json& value, std::string& error);

    // {"cameras": [ {...}, ... ]}
    static bool FromJson(const std::string& text, std::vector<CAMERA_SETTINGS>& out,
                         std::string& error);
    static bool LoadFile(const std::string& path, std::vector<CAMERA_SETTINGS>& out,
                         std::string& error);

    // Camera k arrives k * everyMs after the start (when everyMs >= 0) and
    // leaves stayMs after its arrival (when stayMs > 0).
    static void PaceArrivals(std::vector<CAMERA_SETTINGS>& fleet, int64_t everyMs, int64_t stayMs);

    // Fills the derived defaults (ip from listen, masks) and checks the fleet
    // as a whole: unique MACs and listen addresses, field sizes, windows.
    static bool Finish(std::vector<CAMERA_SETTINGS>& fleet, std::string& error);

    static bool ParseIpv4(const std::string& text, uint32_t& out);
    static std::string FormatIpv4(uint32_t address);
    static bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port);
};
