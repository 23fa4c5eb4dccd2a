#include "ProfileInfoCommand.h"

#include "CProfile.h"
#include "CRunReport.h"
#include "CliExitCodes.h"
#include "ProfileMessages.h"
#include "ProfileText.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

struct INSPECT_OPTIONS
{
    std::string file;
    bool json = false;
};

struct INSPECT_IMAGE
{
    std::string name;
    std::string slot;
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
    std::cout << CRunReport::JsonText(root) << '\n';
}

void PrintText(const std::string& customer, const std::string& sha256,
               const std::vector<INSPECT_IMAGE>& images, const std::vector<INSPECT_TYPE>& types)
{
    std::cout << "customer: " << customer << '\n';
    std::cout << "sha256: " << sha256 << '\n';
    std::cout << "images:" << (images.empty() ? " none" : "") << '\n';
    for (const auto& image : images) {
        std::cout << "  " << image.name << "  slot " << image.slot << "  size " << image.size
                  << "  plain " << image.plainSize << '\n';
    }
    std::cout << "product types:" << (types.empty() ? " none" : "") << '\n';
    for (const auto& type : types) {
        std::cout << "  " << type.ordinal << "  " << type.name << "  size " << type.size << '\n';
        for (const auto& item : type.items) {
            std::cout << "    " << item.key << '=' << item.value << '\n';
        }
    }
}

int RunInspect(const INSPECT_OPTIONS& options)
{
    CProfile profile;
    int loaded = profile.LoadProfileFile(options.file);
    if (loaded == CProfile::LOAD_NOT_OPENED) {
        std::cerr << "moravel-cli: cannot open profile " << options.file << '\n';
        return CLI_EXIT_USAGE;
    }
    if (loaded != CProfile::LOAD_OK) {
        std::cerr << "moravel-cli: " << ProfileMessageText(loaded) << ' ' << options.file << '\n';
        return CLI_EXIT_USAGE;
    }

    std::vector<INSPECT_IMAGE> images;
    for (const PROFILE_IMAGE_ENTRY& entry : profile.ImageEntries()) {
        std::unique_ptr<unsigned char[]> plain;
        int32_t plainSize = profile.DecipherSection(entry.section, plain);
        images.push_back({Display(entry.section.name, sizeof(entry.section.name)),
                          CProfile::SlotEntryName(entry.slot), entry.section.size, plainSize});
    }

    std::vector<INSPECT_TYPE> types;
    for (const auto& [ordinal, section] : profile.ProductTypes()) {
        if (!profile.ParseProfileConfig(ordinal)) {
            std::cerr << "moravel-cli: " << ProfileMessageText(PROFILE_MSG_INCORRECT) << ' '
                      << options.file << '\n';
            return CLI_EXIT_USAGE;
        }
        INSPECT_TYPE type{ordinal, Display(section.name, sizeof(section.name)), section.size, {}};
        for (const FACTORY_ITEM_INFO& item : profile.ItemList()) {
            type.items.push_back(
                {Display(item.key, sizeof(item.key)), Display(item.value, sizeof(item.value))});
        }
        types.push_back(std::move(type));
    }

    std::string customer = ProfileDisplayText(profile.CustomerName());
    if (options.json) {
        PrintJson(customer, profile.FileSha256(), images, types);
    } else {
        PrintText(customer, profile.FileSha256(), images, types);
    }
    std::cout.flush();
    return std::cout ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}

} // namespace

void AddInspectCommand(CLI::App& app, int& exitCode)
{
    auto options = std::make_shared<INSPECT_OPTIONS>();
    CLI::App* command =
        app.add_subcommand("inspect", "Load a profile as Browse does and print what it holds");
    command->add_option("FILE", options->file, "Profile file (*.fac)")->required();
    command->add_flag("--json", options->json, "Print one JSON object");
    command->callback([options, &exitCode] { exitCode = RunInspect(*options); });
}
