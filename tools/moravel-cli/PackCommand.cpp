#include "PackCommand.h"

#include "CProfileWriter.h"
#include "CliExitCodes.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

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

int RunPack(const PACK_OPTIONS& options)
{
    CProfileWriter writer;
    std::string bytes;
    if (!ReadBytes(options.customerConfig, bytes)) {
        std::cerr << "moravel-cli: cannot read " << options.customerConfig << '\n';
        return CLI_EXIT_USAGE;
    }
    writer.SetCustomer(options.customer, bytes);

    for (const std::string& image : options.images) {
        if (!ReadBytes(image, bytes)) {
            std::cerr << "moravel-cli: cannot read " << image << '\n';
            return CLI_EXIT_USAGE;
        }
        // The entry name, and so the slot, comes from the image's file name.
        writer.AddImage(std::filesystem::path(image).filename().string(), bytes);
    }

    for (const std::string& type : options.productTypes) {
        std::size_t equals = type.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::cerr << "moravel-cli: --product-type expects NAME=FILE, got " << type << '\n';
            return CLI_EXIT_USAGE;
        }
        std::string file = type.substr(equals + 1);
        if (!ReadBytes(file, bytes)) {
            std::cerr << "moravel-cli: cannot read " << file << '\n';
            return CLI_EXIT_USAGE;
        }
        writer.AddProductType(type.substr(0, equals), bytes);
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
