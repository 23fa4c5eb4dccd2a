#include "PackCommand.h"

#include "CProfile.h"
#include "CProfileWriter.h"
#include "CliArguments.h"
#include "CliExitCodes.h"
#include "CliMessages.h"
#include "CliTable.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

namespace {

constexpr std::string_view CONFIG_MARKER = "[IPCamera-Config-File]";
constexpr std::size_t MAX_NAME_BYTES = 63;

// Each slot with the word that routes an entry name to it when the profile
// is read back.
struct SLOT_WORD
{
    PROFILE_IMAGE_SLOT slot;
    const char* routing;
};
constexpr SLOT_WORD SLOTS[] = {{SLOT_LOGIN_LOGO, "icon"},
                               {SLOT_TITLE_LOGO, "title"},
                               {SLOT_TABLET_LOGO, "TabletLogo"},
                               {SLOT_START_IMAGE, "start"},
                               {SLOT_WALLPAPER, "wallpaper"}};

// The slot words of --image SLOT=FILE, as "loginLogo, titleLogo, ...".
std::string ImageSlotWords()
{
    std::string words;
    for (const auto& slot : SLOTS) {
        words += (words.empty() ? "" : ", ") + std::string(CProfile::SlotEntryName(slot.slot));
    }
    return words;
}

// The file's bytes; false with the message printed.
bool ReadBytes(const std::string& path, std::string& bytes)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        CliError("cannot read " + TerminalText(path) + ": " + SystemReason(EISDIR));
        return false;
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        CliError("cannot read " + TerminalText(path) + ": " + SystemReason(errno ? errno : EIO));
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        CliError("cannot read " + TerminalText(path) + ": " + SystemReason(EIO));
        return false;
    }
    return true;
}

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

// Every line is an item (KEY=VALUE), a comment (holds "#"), the marker or
// empty: the reader drops any other line without a word, so it is refused.
bool CheckConfigLines(const std::string& path, const std::string& text)
{
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + start, end - start);
        ++number;
        start = end + 1;
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (line.empty() || line == CONFIG_MARKER ||
            line.find_first_of("=#") != std::string_view::npos) {
            continue;
        }
        CliError(TerminalText(path) + ", line " + std::to_string(number) +
                 ": a configuration line is KEY=VALUE (or a comment with #), not \"" +
                 TerminalText(line) + "\"");
        return false;
    }
    return true;
}

// A configuration text as it goes into the profile; false with the message
// printed when it is not one. notices gets what is said once the file is
// written.
bool ReadConfigText(const std::string& path, std::string& text, std::vector<std::string>& notices)
{
    std::string bytes;
    if (!ReadBytes(path, bytes)) {
        return false;
    }
    if (bytes.find(CONFIG_MARKER) == std::string::npos) {
        CliError(TerminalText(path) + " is not a configuration text: it lacks \"" +
                 std::string(CONFIG_MARKER) + "\"");
        return false;
    }
    if (!CheckConfigLines(path, bytes)) {
        return false;
    }
    bool changed = false;
    text = WithCrLf(bytes, changed);
    if (changed) {
        notices.push_back(path + ": lines ending in LF written with CR LF");
    }
    return true;
}

const SLOT_WORD* SlotByWord(std::string_view word)
{
    for (const auto& slot : SLOTS) {
        if (word == CProfile::SlotEntryName(slot.slot)) {
            return &slot;
        }
    }
    return nullptr;
}

// The entry name under which the image reads back into the slot: the file's
// own name when it routes there, else that name with the slot's routing word
// in front (or the word alone, when the name holds a word that goes first).
std::string EntryNameFor(const SLOT_WORD& slot, const std::string& fileName)
{
    const std::string extension = std::filesystem::path(fileName).extension().string();
    for (const std::string& name :
         {fileName, std::string(slot.routing) + "_" + fileName, slot.routing + extension}) {
        if (CProfile::SlotForName(name) == slot.slot) {
            return name;
        }
    }
    return slot.routing;
}

// One --image value: the file, and the entry name that routes it to its
// slot. false with the message printed.
bool ImageEntry(const std::string& value, std::string& file, std::string& name,
                std::vector<std::string>& notices)
{
    const std::size_t equals = value.find('=');
    const bool slotGiven = equals != std::string::npos && equals > 0 &&
                           value.substr(0, equals).find('/') == std::string::npos;
    file = slotGiven ? value.substr(equals + 1) : value;
    const std::string fileName = std::filesystem::path(file).filename().string();
    if (slotGiven) {
        const SLOT_WORD* slot = SlotByWord(value.substr(0, equals));
        if (slot == nullptr) {
            CliError("--image expects FILE or SLOT=FILE with SLOT one of " + ImageSlotWords() +
                     ", not \"" + TerminalText(value) + "\"");
            return false;
        }
        name = EntryNameFor(*slot, fileName);
        if (name != fileName) {
            notices.push_back("image " + fileName + " is stored as " + name +
                              " so that it reads back as " + CProfile::SlotEntryName(slot->slot));
        }
    } else {
        name = fileName;
        if (CProfile::SlotForName(name) == SLOT_NONE) {
            CliError("image name " + TerminalText(name) +
                     " routes to no slot: name the slot with --image SLOT=FILE, SLOT one of " +
                     ImageSlotWords());
            return false;
        }
    }
    if (name.size() > MAX_NAME_BYTES) {
        CliError("image name " + TerminalText(name) + " is longer than 63 bytes");
        return false;
    }
    return true;
}

} // namespace

// Every input is checked before anything is written, so a refused pack
// leaves no file behind.
int Pack(const PACK_OPTIONS& options)
{
    if (options.customer.empty()) {
        CliError("the customer code is empty");
        return CLI_EXIT_USAGE;
    }
    if (options.customer.size() > MAX_NAME_BYTES) {
        CliError("the customer code is longer than 63 bytes");
        return CLI_EXIT_USAGE;
    }
    if (options.productTypes.empty()) {
        CliError("no product type given (--product-type NAME=FILE)");
        return CLI_EXIT_USAGE;
    }
    std::string error;
    if (!CheckOutputPath(options.output, "the profile", error)) {
        CliError(error);
        return CLI_EXIT_USAGE;
    }

    std::vector<std::string> notices;
    CProfileWriter writer;
    std::string text;
    if (!ReadConfigText(options.customerConfig, text, notices)) {
        return CLI_EXIT_USAGE;
    }
    writer.SetCustomer(options.customer, text);

    // A second image for a slot would hide the first when the file is read.
    std::map<PROFILE_IMAGE_SLOT, std::string> slots;
    for (const std::string& image : options.images) {
        std::string file;
        std::string name;
        if (!ImageEntry(image, file, name, notices)) {
            return CLI_EXIT_USAGE;
        }
        const PROFILE_IMAGE_SLOT slot = CProfile::SlotForName(name);
        if (const auto [it, added] = slots.emplace(slot, file); !added) {
            CliError("two images for the " + std::string(CProfile::SlotEntryName(slot)) +
                     " slot: " + TerminalText(it->second) + " and " + TerminalText(file));
            return CLI_EXIT_USAGE;
        }
        std::string bytes;
        if (!ReadBytes(file, bytes)) {
            return CLI_EXIT_USAGE;
        }
        writer.AddImage(name, bytes);
    }

    std::set<std::string> names;
    for (const std::string& type : options.productTypes) {
        std::size_t equals = type.find('=');
        if (equals == std::string::npos || equals == 0) {
            CliError("--product-type expects NAME=FILE, not \"" + TerminalText(type) + "\"");
            return CLI_EXIT_USAGE;
        }
        const std::string name = type.substr(0, equals);
        if (name.size() > MAX_NAME_BYTES) {
            CliError("product type name " + TerminalText(name) + " is longer than 63 bytes");
            return CLI_EXIT_USAGE;
        }
        if (!names.insert(name).second) {
            CliError("product type " + TerminalText(name) + " is given twice");
            return CLI_EXIT_USAGE;
        }
        if (!ReadConfigText(type.substr(equals + 1), text, notices)) {
            return CLI_EXIT_USAGE;
        }
        writer.AddProductType(name, text);
    }

    if (!writer.WriteFile(options.output, error)) {
        CliError(error);
        return CLI_EXIT_USAGE;
    }
    for (const auto& notice : notices) {
        CliWarning(TerminalText(notice));
    }
    return CLI_EXIT_OK;
}
