#include "PackCommand.h"

#include "CProfile.h"
#include "CProfileWriter.h"
#include "CliExitCodes.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <string_view>

namespace {

struct PACK_OPTIONS
{
    std::string customer;
    std::string customerConfig;
    std::vector<std::string> images;
    std::vector<std::string> productTypes;
    std::string output;
};

bool ReadBytes(const std::string& path, std::string& bytes)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

constexpr std::string_view CONFIG_MARKER = "[IPCamera-Config-File]";
constexpr std::size_t MAX_NAME_BYTES = 63;

// Devices read CR LF; a text saved with LF alone would parse to no items.
std::string WithCrLf(const std::string& text, bool& changed)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    changed = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += '\r';
            changed = true;
        }
        out += text[i];
    }
    return out;
}

// A configuration text as it goes into the profile; false with the message
// printed when it is not one.
bool ReadConfigText(const std::string& path, std::string& text)
{
    std::string bytes;
    if (!ReadBytes(path, bytes)) {
        std::cerr << "moravel-cli: cannot read " << path << '\n';
        return false;
    }
    if (bytes.find(CONFIG_MARKER) == std::string::npos) {
        std::cerr << "moravel-cli: " << path << " is not a configuration text: it lacks \""
                  << CONFIG_MARKER << "\"\n";
        return false;
    }
    bool changed = false;
    text = WithCrLf(bytes, changed);
    if (changed) {
        std::cerr << "moravel-cli: " << path << ": lines ending in LF written with CR LF\n";
    }
    return true;
}

// Every input is checked before anything is written, so a refused pack
// leaves no file behind.
int RunPack(const PACK_OPTIONS& options)
{
    if (options.customer.empty()) {
        std::cerr << "moravel-cli: the customer code is empty\n";
        return CLI_EXIT_USAGE;
    }
    if (options.customer.size() > MAX_NAME_BYTES) {
        std::cerr << "moravel-cli: the customer code is longer than 63 bytes\n";
        return CLI_EXIT_USAGE;
    }
    if (options.productTypes.empty()) {
        std::cerr << "moravel-cli: no product type given (--product-type NAME=FILE)\n";
        return CLI_EXIT_USAGE;
    }

    CProfileWriter writer;
    std::string text;
    if (!ReadConfigText(options.customerConfig, text)) {
        return CLI_EXIT_USAGE;
    }
    writer.SetCustomer(options.customer, text);

    for (const std::string& image : options.images) {
        // The entry name, and so the slot, comes from the image's file name.
        const std::string name = std::filesystem::path(image).filename().string();
        if (CProfile::SlotForName(name) == SLOT_NONE) {
            std::cerr << "moravel-cli: image name " << name
                      << " contains none of title, TabletLogo, start, wallpaper, icon\n";
            return CLI_EXIT_USAGE;
        }
        if (name.size() > MAX_NAME_BYTES) {
            std::cerr << "moravel-cli: image name " << name << " is longer than 63 bytes\n";
            return CLI_EXIT_USAGE;
        }
        std::string bytes;
        if (!ReadBytes(image, bytes)) {
            std::cerr << "moravel-cli: cannot read " << image << '\n';
            return CLI_EXIT_USAGE;
        }
        writer.AddImage(name, bytes);
    }

    std::set<std::string> names;
    for (const std::string& type : options.productTypes) {
        std::size_t equals = type.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::cerr << "moravel-cli: --product-type expects NAME=FILE, got " << type << '\n';
            return CLI_EXIT_USAGE;
        }
        const std::string name = type.substr(0, equals);
        if (name.size() > MAX_NAME_BYTES) {
            std::cerr << "moravel-cli: product type name " << name << " is longer than 63 bytes\n";
            return CLI_EXIT_USAGE;
        }
        if (!names.insert(name).second) {
            std::cerr << "moravel-cli: product type " << name << " is given twice\n";
            return CLI_EXIT_USAGE;
        }
        if (!ReadConfigText(type.substr(equals + 1), text)) {
            return CLI_EXIT_USAGE;
        }
        writer.AddProductType(name, text);
    }

    std::string error;
    if (!writer.WriteFile(options.output, error)) {
        std::cerr << "moravel-cli: " << error << '\n';
        return CLI_EXIT_USAGE;
    }
    return CLI_EXIT_OK;
}

} // namespace

void AddPackCommand(CLI::App& app, int& exitCode)
{
    auto options = std::make_shared<PACK_OPTIONS>();
    CLI::App* command = app.add_subcommand("pack", "Write a profile file (*.fac)");
    command->add_option("--customer", options->customer, "Customer code")->required();
    command
        ->add_option("--customer-config", options->customerConfig,
                     "Configuration text common to all product types")
        ->required();
    command->add_option("--image", options->images,
                        "Logo image; its file name picks the slot (repeatable)");
    command->add_option("--product-type", options->productTypes,
                        "NAME=FILE: a product type and its configuration text (repeatable)");
    command->add_option("--output", options->output, "Profile file to write")->required();
    command->callback([options, &exitCode] { exitCode = RunPack(*options); });
}
