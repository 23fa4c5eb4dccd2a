#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

// A test's own addresses for the cameras of a moravel-devsim fleet: camera i
// gets the MAC "<macPrefix>:xx" with xx = i + 1 and listens on
// "<network>.<10 + i>" at a port of the kernel's choice. An empty part is
// left to the cameras themselves.
struct FLEET_RANGE
{
    std::string macPrefix; // five bytes, "00:1a:2b:30:00"
    std::string network;   // three bytes, "127.3.0"
};

std::string FleetMac(const FLEET_RANGE& range, int index);
std::string FleetListen(const FLEET_RANGE& range, int index);

// Writes {"cameras": cameras} to file, a camera without "mac" or "listen"
// given the range's for its place; returns file.
std::filesystem::path WriteFleet(const std::filesystem::path& file, nlohmann::json cameras,
                                 const FLEET_RANGE& range = {});
