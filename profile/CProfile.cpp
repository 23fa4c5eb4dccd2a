/*
 * Loads a factory profile from a file or from memory, checks its magic, descrambles the body and
 * indexes it into a staged LOADED_FILE. That staged state replaces the current one only when every
 * entry reads and deciphers. The body is a customer entry, a count of image entries, the image
 * entries, and then product-type entries up to the end. Each entry is a 32-bit little-endian name
 * length, the name, a 32-bit size and the enciphered bytes, and Cursor and ReadEntry walk it.
 * Images are deciphered once at load, while configuration texts are deciphered again by
 * ParseProfileConfig, which merges customer and product-type items. Naming helpers sort product
 * types for display and route image names to slots.
 */
#include "CProfile.h"

#include "CLogger.h"
#include "CPayloadBuilder.h"
#include "ProfileCipher.h"
#include "ProfileMessages.h"
#include "ProfileText.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// SectionText accepts a deciphered text when this marker occurs anywhere in it, not only at its
// start.
constexpr std::string_view CONFIG_MARKER = "[IPCamera-Config-File]";

// Of the file as stored, while the loaded body is already descrambled: the
// body is scrambled again piece by piece, so that the digest names the file
// an operator chose. Empty when the digest is not available.
std::string StoredFileSha256(const unsigned char* data, std::size_t length)
{
    // The deleter frees the context on every return path, the early ones included.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    // The magic is hashed as it is, since Adopt descrambles only the bytes after it.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data, PROFILE_MAGIC_SIZE) != 1) {
        return {};
    }
    // An even piece size keeps every byte's parity, which chooses its shift.
    unsigned char piece[64 * 1024];
    for (std::size_t at = PROFILE_MAGIC_SIZE; at < length; at += sizeof(piece)) {
        const std::size_t size = std::min(sizeof(piece), length - at);
        std::memcpy(piece, data + at, size);
        ProfileScramble(piece, size);
        if (EVP_DigestUpdate(context.get(), piece, size) != 1) {
            return {};
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) {
        return {};
    }
    // Each digest byte becomes two lower-case digits, high nibble first: 0xA5 gives "a5", so
    // SHA-256's 32 bytes give 64 characters.
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += DIGITS[digest[i] >> 4];
        text += DIGITS[digest[i] & 0xF];
    }
    return text;
}

// Reads the descrambled body; every read is checked against the end of the data.
class Cursor
{
public:
    // pos starts past the magic. Every check below subtracts pos from size, which cannot wrap
    // because no step moves pos past size.
    Cursor(const unsigned char* data, uint32_t size, uint32_t pos)
        : m_data(data), m_size(size), m_pos(pos)
    {}

    uint32_t Pos() const { return m_pos; }
    bool AtEnd() const { return m_pos >= m_size; }

    bool U32(uint32_t& value)
    {
        if (m_size - m_pos < 4) {
            return false;
        }
        const unsigned char* p = m_data + m_pos;
        // Little-endian: the bytes 01 02 00 00 read as 0x201, the order that CProfileWriter's
        // PutU32 writes.
        value = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        m_pos += 4;
        return true;
    }

    // The length is checked against 63 and the field is zeroed before copying, so the 64-byte
    // field keeps a terminating zero even for a 63-byte name.
    bool Name(char (&name)[64])
    {
        uint32_t length = 0;
        if (!U32(length) || length > CProfile::MAX_NAME_LENGTH || m_size - m_pos < length) {
            return false;
        }
        std::memset(name, 0, sizeof(name));
        std::memcpy(name, m_data + m_pos, length);
        m_pos += length;
        return true;
    }

    bool Skip(uint32_t length)
    {
        if (m_size - m_pos < length) {
            return false;
        }
        m_pos += length;
        return true;
    }

private:
    const unsigned char* m_data;
    uint32_t m_size;
    uint32_t m_pos;
};

// Reads name and size of an entry and steps over its data. Product-type sizes
// are signed in the format; the others are unsigned.
bool ReadEntry(Cursor& cursor, PROFILE_SECTION_INFO& entry, bool signedSize, std::string& reason)
{
    // start is kept for the messages, because a failed read may already have moved the cursor.
    uint32_t start = cursor.Pos();
    if (!cursor.Name(entry.name) || !cursor.U32(entry.size)) {
        reason = "entry header at offset " + std::to_string(start) + " is cut off or too long";
        return false;
    }
    // offset points at the enciphered bytes just past the size field, which is where Deciphers,
    // TextIsClean and DecipherSection read.
    entry.offset = cursor.Pos();
    // A product-type size with the top bit set is refused with its own message before Skip could
    // report it as running past the end.
    if (signedSize && static_cast<int32_t>(entry.size) < 0) {
        reason = "entry at offset " + std::to_string(start) + " has a negative size";
        return false;
    }
    if (!cursor.Skip(entry.size)) {
        reason = "entry at offset " + std::to_string(start) + " runs past the end of the file";
        return false;
    }
    return true;
}

// An empty section counts as deciphering. Otherwise DesPlainLength must accept the bytes, and the
// plain length it yields is not used here.
bool Deciphers(const unsigned char* data, const PROFILE_SECTION_INFO& section, std::string& reason)
{
    uint32_t plain = 0;
    if (section.size == 0 || DesPlainLength(PROFILE_IV_TEXT, PROFILE_KEY_TEXT,
                                            data + section.offset, section.size, plain)) {
        return true;
    }
    reason = "section at offset " + std::to_string(section.offset) + " does not decipher";
    return false;
}

// A deciphered configuration text is 8-bit text with CR LF line ends: a
// control byte in it is the garbage a damaged block deciphers to. Zero bytes
// may end the text (it is read up to the first one); inside it they would cut
// off the rest unseen.
bool TextIsClean(const unsigned char* data, const PROFILE_SECTION_INFO& section, const char* whose,
                 std::string& reason)
{
    // The buffer is one byte longer than the enciphered size, the same size that DecipherSection
    // and DecipherImages allocate.
    std::vector<unsigned char> plain(static_cast<std::size_t>(section.size) + 1);
    int32_t length = 0;
    if (!DesDecrypt(PROFILE_IV_TEXT, PROFILE_KEY_TEXT, data + section.offset,
                    static_cast<int32_t>(section.size), plain.data(), length)) {
        reason = "section at offset " + std::to_string(section.offset) + " does not decipher";
        return false;
    }
    // Trailing zeros are dropped first. For example, "k=v" with CR LF and then two zero bytes
    // checks only five bytes and passes, while "k", a zero byte and "=v" fails at position 1 with
    // 0x00.
    std::size_t end = static_cast<std::size_t>(length);
    while (end > 0 && plain[end - 1] == 0) {
        --end;
    }
    for (std::size_t i = 0; i < end; ++i) {
        const unsigned char c = plain[i];
        // TAB, CR and LF are the only control bytes allowed, and bytes 0x80 and above pass as
        // 8-bit text.
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
            static const char DIGITS[] = "0123456789abcdef";
            reason = std::string("the text of ") + whose + " (section at offset " +
                     std::to_string(section.offset) + ") holds the control byte 0x" +
                     DIGITS[c >> 4] + DIGITS[c & 0xF] + " at position " + std::to_string(i);
            return false;
        }
    }
    return true;
}

// Copies the text into a zero-filled fixed field only when it fits with its terminating zero. A
// longer text leaves the field all zero rather than cut off; in a 64-byte field, 63 bytes fit and
// 64 do not.
template <std::size_t N>
void Fit(std::string_view text, char (&field)[N])
{
    std::memset(field, 0, N);
    if (text.size() + 1 <= N) {
        std::memcpy(field, text.data(), text.size());
    }
}

// The line loop: CR LF ends a line, a last line without one counts once the
// text holds at least one; lines with "#" or without "=" are ignored. In the
// customer pass every key is noted; later passes skip noted keys.
void AddItems(std::string_view text, std::set<std::string>& keys, bool customerPass,
              std::vector<FACTORY_ITEM_INFO>& items, std::vector<DEVICE_V4_UNIT>& units)
{
    // Trace of "a=1" CR LF "b=2": the first line ends at 3 and is taken, and 5 bytes are removed.
    // No CR LF remains, so the last line spans the 3 remaining bytes, and removing min(5, 3)
    // empties the text and ends the loop. A text with no CR LF at all yields no items.
    std::size_t q = text.find("\r\n");
    while (q != std::string_view::npos) {
        std::string_view line = text.substr(0, q);
        std::size_t equals = line.find('=');
        // A "#" anywhere in the line discards the whole line, whether it stands in the value or
        // before the key.
        if (equals != std::string_view::npos && line.find('#') == std::string_view::npos) {
            std::string key(line.substr(0, equals));
            // Product-type lines whose key the customer text already set are dropped, so the
            // customer value wins. Duplicate keys within one text are all kept.
            if (customerPass || keys.count(key) == 0) {
                DEVICE_V4_UNIT unit;
                // The unit keeps the whole line. Each unit is pushed together with its item, so
                // the two lists keep the same length and order.
                Fit(line, unit.line);
                FACTORY_ITEM_INFO item;
                Fit(key, item.key);
                Fit(line.substr(equals + 1), item.value);
                units.push_back(unit);
                items.push_back(item);
                if (customerPass) {
                    keys.insert(std::move(key));
                }
            }
        }
        // min covers the last line taken without a CR LF, where q + 2 would pass the end of the
        // text.
        text.remove_prefix(std::min(q + 2, text.size()));
        q = text.find("\r\n");
        if (q == std::string_view::npos && !text.empty()) {
            q = text.size();
        }
    }
}

// Case is folded only when both bytes are ASCII, so "abc" and "ABC" tie until the last step, where
// byte order puts "ABC" first. A name that is a prefix of another sorts first. The result is 0
// only for identical strings.
int CompareNames(const std::string& a, const std::string& b)
{
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x < 0x80 && y < 0x80) {
            x = static_cast<unsigned char>(std::tolower(x));
            y = static_cast<unsigned char>(std::tolower(y));
        }
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

} // namespace

CProfile::CProfile() = default;

CProfile::~CProfile() = default;

int CProfile::LoadProfileFile(const std::string& path)
{
    std::error_code ec;
    // The error_code overload keeps a missing path from throwing, and a directory or any other
    // non-regular path is refused here as well.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return Refuse(LOAD_NOT_OPENED, "not a file that can be opened");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Refuse(LOAD_NOT_OPENED, "cannot be opened for reading");
    }
    // The size comes from seeking to the end. A failed tellg gives -1 and is refused below.
    in.seekg(0, std::ios::end);
    std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end < 0 || !in) {
        return Refuse(LOAD_NOT_OPENED, "cannot be read");
    }
    // The size is checked before anything is allocated, so an oversized file is never read in.
    if (static_cast<std::size_t>(end) > MAX_FILE_SIZE) {
        MORAVEL_LOG(2, "profile %s rejected: %lld bytes is too long", path.c_str(),
                    static_cast<long long>(end));
        return Refuse(PROFILE_MSG_BAD_FORMAT,
                      std::to_string(static_cast<long long>(end)) + " bytes is too long");
    }
    auto length = static_cast<std::size_t>(end);
    // At least one byte is allocated so that a zero-length file still gets a buffer, which Adopt
    // then refuses for lacking the magic. The contents stay uninitialised because read overwrites
    // them.
    auto data = std::make_unique_for_overwrite<unsigned char[]>(length == 0 ? 1 : length);
    in.read(reinterpret_cast<char*>(data.get()), static_cast<std::streamsize>(length));
    // A short read, such as from a file that shrank after its size was taken, is refused rather
    // than indexed.
    if (static_cast<std::size_t>(in.gcount()) != length) {
        return Refuse(LOAD_NOT_OPENED, "cannot be read");
    }
    return Adopt(std::move(data), length);
}

int CProfile::LoadProfileBytes(const unsigned char* data, std::size_t length)
{
    if (length > MAX_FILE_SIZE) {
        MORAVEL_LOG(2, "profile rejected: %zu bytes is too long", length);
        return Refuse(PROFILE_MSG_BAD_FORMAT, std::to_string(length) + " bytes is too long");
    }
    // The bytes are copied because Adopt descrambles the body in place and keeps the buffer for as
    // long as the load lasts.
    auto copy = std::make_unique_for_overwrite<unsigned char[]>(length == 0 ? 1 : length);
    // With no bytes, data is not touched at all.
    if (length > 0) {
        std::memcpy(copy.get(), data, length);
    }
    return Adopt(std::move(copy), length);
}

int CProfile::Adopt(std::unique_ptr<unsigned char[]> data, std::size_t length)
{
    // The length test comes first, so memcmp never reads past a buffer shorter than the magic.
    if (length < PROFILE_MAGIC_SIZE ||
        std::memcmp(data.get(), PROFILE_MAGIC, PROFILE_MAGIC_SIZE) != 0) {
        MORAVEL_LOG(2, "profile rejected: no %s magic", PROFILE_MAGIC);
        return Refuse(PROFILE_MSG_BAD_FORMAT,
                      std::string("the file does not begin with ") + PROFILE_MAGIC);
    }
    // Only the bytes after the magic are descrambled, in place. From here on the buffer holds
    // readable framing around enciphered section data.
    ProfileDescramble(data.get() + PROFILE_MAGIC_SIZE, length - PROFILE_MAGIC_SIZE);

    // Index into a fresh state so that a damaged file leaves this one as it was.
    LOADED_FILE staged;
    staged.pProfileData = std::move(data);
    // The cast cannot truncate, because both loaders refuse lengths above MAX_FILE_SIZE.
    staged.profileSize = static_cast<uint32_t>(length);
    std::string reason;
    if (!Index(staged, reason)) {
        MORAVEL_LOG(2, "profile rejected: %s", reason.c_str());
        return Refuse(PROFILE_MSG_BAD_FORMAT, std::move(reason));
    }
    // Images are deciphered before the swap, so building a payload copies them instead of
    // deciphering them.
    DecipherImages(staged);
    // Only shown and journaled: a file without one is still usable.
    staged.fileSha256 = StoredFileSha256(staged.pProfileData.get(), length);
    if (staged.fileSha256.empty()) {
        MORAVEL_LOG(2, "profile digest not available");
    }
    // A single move replaces every part of the previous load at once.
    m_loaded = std::move(staged);
    m_loadError.clear();
    // Items of the previous file would be sent with this file's images.
    m_itemList.clear();
    m_v4UnitList.clear();
    return LOAD_OK;
}

// Records the reason and passes the result through without touching m_loaded, so after a refused
// load the previous profile stays usable.
int CProfile::Refuse(int result, std::string reason)
{
    m_loadError = std::move(reason);
    return result;
}

bool CProfile::Index(LOADED_FILE& file, std::string& reason)
{
    const unsigned char* data = file.pProfileData.get();
    Cursor cursor(data, file.profileSize, PROFILE_MAGIC_SIZE);

    // The customer text must decipher and be free of control bytes. An empty customer section
    // passes both checks, but SectionText later rejects it for lacking the marker.
    if (!ReadEntry(cursor, file.customerSection, false, reason) ||
        !Deciphers(data, file.customerSection, reason) ||
        (file.customerSection.size != 0 &&
         !TextIsClean(data, file.customerSection, "the customer", reason))) {
        return false;
    }

    uint32_t imageCount = 0;
    if (!cursor.U32(imageCount)) {
        reason = "the image count is cut off";
        return false;
    }
    // bHasImages follows the stored count, so it is true even when every entry is skipped for
    // matching no slot.
    file.bHasImages = imageCount != 0;
    // Bounded by the count and, since every entry takes 8 bytes or more, by the file.
    for (uint32_t i = 0; i < imageCount; ++i) {
        PROFILE_IMAGE_ENTRY entry{};
        if (!ReadEntry(cursor, entry.section, false, reason)) {
            return false;
        }
        // An entry matching no slot is stepped over without being deciphered, so its bytes are
        // never checked.
        entry.slot = SlotForName(entry.section.name);
        if (entry.slot == SLOT_NONE) {
            MORAVEL_LOG(2, "image entry %s matches no slot, skipped", entry.section.name);
            continue;
        }
        if (!Deciphers(data, entry.section, reason)) {
            return false;
        }
        // Two entries for one slot both enter imageEntries, but the slot member keeps the later
        // one, and that is the one DecipherImages reads.
        file.*SlotMember(entry.slot) = entry.section;
        file.imageEntries.push_back(entry);
    }

    int32_t ordinal = 0;
    // Product types run to the end of the data, so any bytes after the images must form complete
    // entries.
    while (!cursor.AtEnd()) {
        PROFILE_SECTION_INFO entry{};
        if (!ReadEntry(cursor, entry, true, reason)) {
            return false;
        }
        // Empty product types take no ordinal: entries of sizes 10, 0 and 20 get the ordinals 0
        // and 1.
        if (entry.size == 0) {
            continue;
        }
        const std::string whose =
            "product type \"" + FieldText(entry.name, sizeof(entry.name)) + "\"";
        if (!Deciphers(data, entry, reason) || !TextIsClean(data, entry, whose.c_str(), reason)) {
            return false;
        }
        file.productTypes[ordinal++] = entry;
    }
    return true;
}

bool CProfile::ParseProfileConfig(int32_t productType)
{
    // Both lists are cleared first. A false return after the customer pass leaves the customer
    // items in them.
    m_itemList.clear();
    m_v4UnitList.clear();
    std::set<std::string> customerKeys;

    std::string text;
    if (!SectionText(m_loaded.customerSection, text)) {
        return false;
    }
    AddItems(text, customerKeys, true, m_itemList, m_v4UnitList);

    auto found = m_loaded.productTypes.find(productType);
    if (found == m_loaded.productTypes.end() || !SectionText(found->second, text)) {
        return false;
    }
    // The product-type pass reuses the customer keys to skip lines that the customer text already
    // set.
    AddItems(text, customerKeys, false, m_itemList, m_v4UnitList);
    return true;
}

bool CProfile::SectionText(const PROFILE_SECTION_INFO& section, std::string& text) const
{
    text.clear();
    if (!IsLoaded()) {
        return false;
    }
    std::unique_ptr<unsigned char[]> plain;
    // DecipherSection returns 0 both for an empty section and for a failure, so only a non-empty
    // section that returns 0 counts as failed.
    int32_t length = DecipherSection(section, plain);
    if (length == 0 && section.size != 0) {
        return false; // a section that does not decipher is never half-read
    }
    // The text ends at its first zero byte, as a zero-terminated buffer does.
    text.assign(reinterpret_cast<const char*>(plain.get()),
                strnlen(reinterpret_cast<const char*>(plain.get()), static_cast<size_t>(length)));
    return text.find(CONFIG_MARKER) != std::string::npos;
}

int CProfile::GetSendData(bool isV4, std::unique_ptr<unsigned char[]>& payload,
                          int32_t& length) const
{
    // The payload uses whatever the item lists hold, which is the result of the last
    // ParseProfileConfig since the load.
    return CPayloadBuilder::Build(*this, isV4, payload, length);
}

void CProfile::DecipherImages(LOADED_FILE& file)
{
    // Each slot value from SLOT_LOGIN_LOGO up to SLOT_COUNT indexes plainImages directly.
    for (int slot = SLOT_LOGIN_LOGO; slot < SLOT_COUNT; ++slot) {
        const PROFILE_SECTION_INFO& section =
            file.*SlotMember(static_cast<PROFILE_IMAGE_SLOT>(slot));
        std::vector<unsigned char>& plain = file.plainImages[slot];
        plain.clear();
        if (section.size == 0) {
            continue;
        }
        // Indexing checked the padding; a section that still fails reads as
        // empty, as it would when deciphered for each payload.
        plain.resize(static_cast<std::size_t>(section.size) + 1);
        int32_t length = 0;
        if (!DesDecrypt(PROFILE_IV_TEXT, PROFILE_KEY_TEXT, file.pProfileData.get() + section.offset,
                        static_cast<int32_t>(section.size), plain.data(), length)) {
            length = 0;
        }
        // The vector is cut to the plain length plus one zero byte, so a 1000-byte image gives
        // 1001 elements. A failed section leaves a single zero byte, while an empty slot stays an
        // empty vector.
        plain.resize(static_cast<std::size_t>(length) + 1);
        plain[static_cast<std::size_t>(length)] = 0;
    }
}

const std::vector<unsigned char>& CProfile::PlainImage(PROFILE_IMAGE_SLOT slot) const
{
    static const std::vector<unsigned char> NO_IMAGE;
    // A slot outside the range, such as SLOT_NONE, gets a shared empty vector instead of an index
    // past the array.
    return slot >= SLOT_LOGIN_LOGO && slot < SLOT_COUNT ? m_loaded.plainImages[slot] : NO_IMAGE;
}

int32_t CProfile::DecipherSection(const PROFILE_SECTION_INFO& section,
                                  std::unique_ptr<unsigned char[]>& plain) const
{
    // The buffer is allocated and zeroed before any check, so a caller gets size + 1 bytes even
    // when 0 is returned.
    plain = std::make_unique<unsigned char[]>(static_cast<std::size_t>(section.size) + 1);
    // The bound is written as a subtraction so that offset + size cannot wrap around 32 bits.
    if (!IsLoaded() || section.size == 0 || section.offset > m_loaded.profileSize ||
        m_loaded.profileSize - section.offset < section.size) {
        return 0;
    }
    int32_t length = 0;
    if (!DesDecrypt(PROFILE_IV_TEXT, PROFILE_KEY_TEXT, m_loaded.pProfileData.get() + section.offset,
                    static_cast<int32_t>(section.size), plain.get(), length)) {
        // No partly deciphered blocks reach a caller.
        std::memset(plain.get(), 0, static_cast<std::size_t>(section.size) + 1);
        return 0;
    }
    return length;
}

std::string CProfile::CustomerName() const
{
    return FieldText(m_loaded.customerSection.name, sizeof(m_loaded.customerSection.name));
}

const PROFILE_SECTION_INFO& CProfile::ImageSlot(PROFILE_IMAGE_SLOT slot) const
{
    static const PROFILE_SECTION_INFO NO_SECTION{};
    PROFILE_SECTION_INFO LOADED_FILE::*member = SlotMember(slot);
    // SLOT_NONE or any unknown slot yields a shared value-initialised section with size 0.
    return member ? m_loaded.*member : NO_SECTION;
}

PROFILE_SECTION_INFO CProfile::LOADED_FILE::*CProfile::SlotMember(PROFILE_IMAGE_SLOT slot)
{
    switch (slot) {
    case SLOT_LOGIN_LOGO:
        return &LOADED_FILE::loginLogo;
    case SLOT_TITLE_LOGO:
        return &LOADED_FILE::titleLogo;
    case SLOT_TABLET_LOGO:
        return &LOADED_FILE::tabletLogo;
    case SLOT_START_IMAGE:
        return &LOADED_FILE::startImage;
    case SLOT_WALLPAPER:
        return &LOADED_FILE::wallpaper;
    default:
        return nullptr;
    }
}

std::vector<int32_t> CProfile::ProductTypesByName() const
{
    std::vector<std::pair<std::string, int32_t>> named;
    for (const auto& [ordinal, section] : m_loaded.productTypes) {
        named.emplace_back(FieldText(section.name, sizeof(section.name)), ordinal);
    }
    // Map order is ordinal order, and CompareNames returns 0 only for identical names, so the
    // stable sort keeps identical names in ordinal order.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return CompareNames(a.first, b.first) < 0;
    });
    std::vector<int32_t> ordinals;
    ordinals.reserve(named.size());
    for (const auto& entry : named) {
        ordinals.push_back(entry.second);
    }
    return ordinals;
}

int32_t CProfile::DefaultProductType() const
{
    std::vector<int32_t> ordinals = ProductTypesByName();
    return ordinals.empty() ? -1 : ordinals.front();
}

int32_t CProfile::FindProductType(std::string_view name) const
{
    // The map iterates by ordinal, so among duplicate names the lowest ordinal wins. The
    // comparison is exact and case-sensitive.
    for (const auto& [ordinal, section] : m_loaded.productTypes) {
        if (FieldText(section.name, sizeof(section.name)) == name) {
            return ordinal;
        }
    }
    return -1;
}

PROFILE_IMAGE_SLOT CProfile::SlotForName(std::string_view name)
{
    // "title" comes first, so title_icon.png is the title logo, not the login logo.
    if (name.find("title") != std::string_view::npos) {
        return SLOT_TITLE_LOGO;
    }
    // The substrings are case-sensitive, so "Title.png" does not match the title slot.
    if (name.find("TabletLogo") != std::string_view::npos) {
        return SLOT_TABLET_LOGO;
    }
    if (name.find("start") != std::string_view::npos) {
        return SLOT_START_IMAGE;
    }
    if (name.find("wallpaper") != std::string_view::npos) {
        return SLOT_WALLPAPER;
    }
    if (name.find("icon") != std::string_view::npos) {
        return SLOT_LOGIN_LOGO;
    }
    return SLOT_NONE;
}

const char* CProfile::SlotEntryName(PROFILE_IMAGE_SLOT slot)
{
    switch (slot) {
    case SLOT_LOGIN_LOGO:
        return "loginLogo";
    case SLOT_TITLE_LOGO:
        return "titleLogo";
    case SLOT_TABLET_LOGO:
        return "TabletLogo";
    case SLOT_START_IMAGE:
        return "start";
    case SLOT_WALLPAPER:
        return "wallpaper";
    default:
        // Unknown slots get an empty name rather than a null pointer.
        return "";
    }
}
