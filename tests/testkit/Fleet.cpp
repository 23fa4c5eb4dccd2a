/*
 * Gives fleet cameras that lack a MAC or listen address ones derived from their position and a
 * FLEET_RANGE, then writes the fleet file.
 */
#include "Fleet.h"

#include <cstdio>
#include <fstream>

std::string FleetMac(const FLEET_RANGE& range, int index)
{
    char last[8];
    // Only the low byte is kept: index 0 gives ":01", and index 255 wraps to ":00".
    std::snprintf(last, sizeof last, ":%02x", (index + 1) & 0xFF);
    return range.macPrefix + last;
}

std::string FleetListen(const FLEET_RANGE& range, int index)
{
    return range.network + "." + std::to_string(10 + index) + ":0";
}

std::filesystem::path WriteFleet(const std::filesystem::path& file, nlohmann::json cameras,
                                 const FLEET_RANGE& range)
{
    int index = 0;
    for (auto& camera : cameras) {
        if (!range.macPrefix.empty() && !camera.contains("mac")) {
            camera["mac"] = FleetMac(range, index);
        }
        if (!range.network.empty() && !camera.contains("listen")) {
            camera["listen"] = FleetListen(range, index);
        }
        ++index;
    }
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // returned.
    std::ofstream(file) << nlohmann::json{{"cameras", cameras}}.dump();
    return file;
}
