/*
 * Implements inspect. It loads a profile with LoadProfileOrSay, collects each image entry with its
 * slot name and deciphered size, parses every product type in turn to read its items, then prints
 * everything as JSON or as terminal-safe text. The INSPECT_ structs hold what is printed, already
 * turned into display strings, so both printers take the same data. A product type that fails to
 * parse ends the command with status 2 before anything is printed.
 */
#include "ProfileInfoCommand.h"

#include "CProfile.h"
#include "CRunReport.h"
#include "CliExitCodes.h"
#include "CliProfile.h"
#include "CliTable.h"
#include "ProfileMessages.h"
#include "ProfileText.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

struct INSPECT_IMAGE
{
    std::string name;
    std::string slot;
    // size is the section's size as stored in the file; plainSize is whatever DecipherSection
    // returned, printed unchanged.
    uint32_t size;
    int32_t plainSize;
};

struct INSPECT_ITEM
{
    std::string key;
    std::string value;
};

struct INSPECT_TYPE
{
    int32_t ordinal;
    std::string name;
    uint32_t size;
    std::vector<INSPECT_ITEM> items;
};

// Each field is a fixed-size array in the file, and its array size is passed along to FieldText
// before the display conversion.
std::string Display(const char* field, std::size_t size)
{
    return ProfileDisplayText(FieldText(field, size));
}

void PrintJson(const std::string& customer, const std::string& sha256,
               const std::vector<INSPECT_IMAGE>& images, const std::vector<INSPECT_TYPE>& types)
{
    nlohmann::json root;
    root["customer"] = customer;
    root["sha256"] = sha256;
    root["images"] = nlohmann::json::array();
    for (const auto& image : images) {
        root["images"].push_back({{"name", image.name},
                                  {"slot", image.slot},
                                  {"size", image.size},
                                  {"plainSize", image.plainSize}});
    }
    root["productTypes"] = nlohmann::json::array();
    for (const auto& type : types) {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& item : type.items) {
            items.push_back({{"key", item.key}, {"value", item.value}});
        }
        root["productTypes"].push_back({{"ordinal", type.ordinal},
                                        {"name", type.name},
                                        {"size", type.size},
                                        {"items", std::move(items)}});
    }
    // The JSON ends with a newline only; Inspect flushes the stream afterwards.
    std::cout << CRunReport::JsonText(root) << '\n';
}

void PrintText(const std::string& customer, const std::string& sha256,
               const std::vector<INSPECT_IMAGE>& images, const std::vector<INSPECT_TYPE>& types)
{
    // Texts of the file, shown safe for a terminal as the tables are.
    std::cout << "customer: " << TerminalText(customer) << '\n';
    std::cout << "sha256: " << sha256 << '\n';
    std::cout << "images:" << (images.empty() ? " none" : "") << '\n';
    for (const auto& image : images) {
        // Names come from the file, so they are escaped; the slot name and the sizes are printed
        // as they are.
        std::cout << "  " << TerminalText(image.name) << "  slot " << image.slot << "  size "
                  << image.size << "  plain " << image.plainSize << '\n';
    }
    std::cout << "product types:" << (types.empty() ? " none" : "") << '\n';
    for (const auto& type : types) {
        std::cout << "  " << type.ordinal << "  " << TerminalText(type.name) << "  size "
                  << type.size << '\n';
        for (const auto& item : type.items) {
            std::cout << "    " << TerminalText(item.key) << '=' << TerminalText(item.value)
                      << '\n';
        }
    }
}

} // namespace

int Inspect(const INSPECT_OPTIONS& options)
{
    CProfile profile;
    if (!LoadProfileOrSay(profile, options.file)) {
        return CLI_EXIT_USAGE;
    }

    std::vector<INSPECT_IMAGE> images;
    for (const PROFILE_IMAGE_ENTRY& entry : profile.ImageEntries()) {
        std::unique_ptr<unsigned char[]> plain;
        // Deciphering is done only to report the plain size, and the deciphered bytes are dropped
        // at the end of the loop.
        int32_t plainSize = profile.DecipherSection(entry.section, plain);
        images.push_back({Display(entry.section.name, sizeof(entry.section.name)),
                          CProfile::SlotEntryName(entry.slot), entry.section.size, plainSize});
    }

    std::vector<INSPECT_TYPE> types;
    for (const auto& [ordinal, section] : profile.ProductTypes()) {
        // ItemList is read right after each ParseProfileConfig, so the items listed belong to this
        // ordinal; parsing and reading must stay paired in this order.
        if (!profile.ParseProfileConfig(ordinal)) {
            SayProfileError(ProfileMessageText(PROFILE_MSG_INCORRECT), options.file);
            return CLI_EXIT_USAGE;
        }
        // Starts with no items; the loop below fills them from the parsed configuration.
        INSPECT_TYPE type{ordinal, Display(section.name, sizeof(section.name)), section.size, {}};
        for (const FACTORY_ITEM_INFO& item : profile.ItemList()) {
            type.items.push_back(
                {Display(item.key, sizeof(item.key)), Display(item.value, sizeof(item.value))});
        }
        types.push_back(std::move(type));
    }

    // The customer name goes through ProfileDisplayText here, and the text printer then also
    // applies TerminalText.
    std::string customer = ProfileDisplayText(profile.CustomerName());
    if (options.json) {
        PrintJson(customer, profile.FileSha256(), images, types);
    } else {
        PrintText(customer, profile.FileSha256(), images, types);
    }
    // Flushing before the check lets the stream state catch a failed write, such as a closed pipe,
    // and report it as CLI_EXIT_FAILED.
    std::cout.flush();
    return std::cout ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}
