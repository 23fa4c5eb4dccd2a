/*
 * Serialises a loaded profile into the byte payload for a device, in one of two layouts. Each
 * builder first sums the exact size in 64 bits, allocates once, then writes through a Writer that
 * appends little-endian integers, raw bytes and 16-byte name fields with no bounds checks, so the
 * size sum and the writes must stay in step. V4 is a length-prefixed text block named facConfig
 * followed by named images; v3 is a counted array of fixed-size items followed by the two logos.
 */
#include "CPayloadBuilder.h"

#include "CLogger.h"
#include "CProfile.h"
#include "ProfileText.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t NAME_FIELD = 16;
constexpr std::size_t IMAGE_HEADER = NAME_FIELD + 4; // name, data length
// Lengths are handed back as int32_t, so the total must fit in a positive 32-bit value.
constexpr uint64_t MAX_PAYLOAD = 0x7FFFFFFF;

struct PAYLOAD_IMAGE
{
    PROFILE_IMAGE_SLOT slot;
    const unsigned char* data; // the profile's plain image, a zero after it
    uint32_t length;           // bytes written: n, or n + 1 with the terminating zero
};

// The plain length of a slot's image deciphered at load; 0 when empty.
uint32_t PlainLength(const std::vector<unsigned char>& plain)
{
    // The stored image carries one byte after its data, so that byte is left out: a 101-byte
    // vector gives 100.
    return plain.empty() ? 0 : static_cast<uint32_t>(plain.size() - 1);
}

class Writer
{
public:
    explicit Writer(unsigned char* data) : m_data(data) {}

    void U32(uint32_t value)
    {
        // Least significant byte first: 0x01020304 is written as 04 03 02 01.
        for (int i = 0; i < 4; ++i) {
            m_data[m_pos++] = static_cast<unsigned char>(value >> (8 * i));
        }
    }

    void Bytes(const void* bytes, std::size_t length)
    {
        if (length > 0) {
            std::memcpy(m_data + m_pos, bytes, length);
        }
        m_pos += length;
    }

    // A 16-byte name field: zero-padded, no terminator when the text fills it.
    void Name(const char* text)
    {
        std::size_t length = strnlen(text, NAME_FIELD);
        Bytes(text, length);
        // Padding bytes are skipped, not written; they stay zero because make_unique of an array
        // value-initialises it.
        m_pos += NAME_FIELD - length;
    }

private:
    unsigned char* m_data;
    std::size_t m_pos = 0;
};

const char* LoadMessage(PROFILE_IMAGE_SLOT slot)
{
    switch (slot) {
    case SLOT_LOGIN_LOGO:
        return "load login logo";
    case SLOT_TITLE_LOGO:
        return "load title logo";
    case SLOT_TABLET_LOGO:
        return "load tablet logo";
    case SLOT_START_IMAGE:
        return "load start image";
    default:
        return "load wallpaper image";
    }
}

bool Allocate(uint64_t total, std::unique_ptr<unsigned char[]>& payload, int32_t& length)
{
    // Refusing here also means the later casts of total to uint32_t and int32_t cannot truncate.
    if (total > MAX_PAYLOAD) {
        MORAVEL_LOG(2, "payload of %llu bytes is too long", static_cast<unsigned long long>(total));
        payload.reset();
        length = 0;
        return false;
    }
    payload = std::make_unique<unsigned char[]>(static_cast<std::size_t>(total));
    length = static_cast<int32_t>(total);
    return true;
}

} // namespace

int CPayloadBuilder::Build(const CProfile& profile, bool isV4,
                           std::unique_ptr<unsigned char[]>& payload, int32_t& length)
{
    MORAVEL_LOG(1, "start load config, v4 = %d", isV4 ? 1 : 0);
    // Both builders return 1 on success, and 0 with payload reset and length 0 when the total is
    // too long.
    int result = isV4 ? BuildV4(profile, payload, length) : BuildV3(profile, payload, length);
    MORAVEL_LOG(1, "end load config");
    return result;
}

int CPayloadBuilder::BuildV4(const CProfile& profile, std::unique_ptr<unsigned char[]>& payload,
                             int32_t& length)
{
    std::string text = "[IPCamera-Config-File]\r\n";
    MORAVEL_LOG(1, "load [IPCamera-Config-File]");
    for (const DEVICE_V4_UNIT& unit : profile.V4UnitList()) {
        text += FieldText(unit.line, sizeof(unit.line));
        text += "\r\n";
    }
    // 24 = 4 total length + 16 block name + 4 text length
    uint64_t total = text.size() + 24;

    std::vector<PAYLOAD_IMAGE> images;
    if (profile.HasImages()) {
        // Walking the slots in enum order fixes the order of the image records in the payload.
        for (int slot = SLOT_LOGIN_LOGO; slot < SLOT_COUNT; ++slot) {
            auto which = static_cast<PROFILE_IMAGE_SLOT>(slot);
            const std::vector<unsigned char>& plain = profile.PlainImage(which);
            if (plain.empty()) {
                continue;
            }
            uint32_t n = PlainLength(plain);
            // Tablet logo, start image and wallpaper carry their terminating zero.
            PAYLOAD_IMAGE image{which, plain.data(), which >= SLOT_TABLET_LOGO ? n + 1 : n};
            // A deciphered slot reserves its header even when nothing is written.
            total += image.length + IMAGE_HEADER;
            images.push_back(image);
        }
    }

    if (!Allocate(total, payload, length)) {
        return 0;
    }
    Writer out(payload.get());
    // The first field is the length of the whole payload, this field included.
    out.U32(static_cast<uint32_t>(total));
    out.Name("facConfig");
    out.U32(static_cast<uint32_t>(text.size()));
    out.Bytes(text.data(), text.size());
    for (const PAYLOAD_IMAGE& image : images) {
        // A one-byte plain login or title logo gives length 0, so its 20 header bytes are counted
        // but never written and stay zero at the end.
        if (image.length == 0) {
            continue;
        }
        MORAVEL_LOG(1, "%s", LoadMessage(image.slot));
        out.Name(CProfile::SlotEntryName(image.slot));
        out.U32(image.length);
        out.Bytes(image.data, image.length);
    }
    return 1;
}

int CPayloadBuilder::BuildV3(const CProfile& profile, std::unique_ptr<unsigned char[]>& payload,
                             int32_t& length)
{
    const std::vector<FACTORY_ITEM_INFO>& items = profile.ItemList();
    // 4 bytes of item count, then the items copied raw as their in-memory structs.
    uint64_t total = 4 + sizeof(FACTORY_ITEM_INFO) * static_cast<uint64_t>(items.size());

    // v3 devices take only the two logos, under their names from the file.
    std::vector<PAYLOAD_IMAGE> images;
    if (profile.HasImages()) {
        // Both slots always get an entry and a counted 20-byte header, even when empty; an empty
        // slot's header bytes stay zero.
        for (PROFILE_IMAGE_SLOT slot : {SLOT_LOGIN_LOGO, SLOT_TITLE_LOGO}) {
            const std::vector<unsigned char>& plain = profile.PlainImage(slot);
            PAYLOAD_IMAGE image{slot, plain.data(), PlainLength(plain)};
            total += image.length + IMAGE_HEADER;
            images.push_back(image);
        }
    }

    if (!Allocate(total, payload, length)) {
        return 0;
    }
    Writer out(payload.get());
    out.U32(static_cast<uint32_t>(items.size()));
    if (!items.empty()) {
        out.Bytes(items.data(), sizeof(FACTORY_ITEM_INFO) * items.size());
    }
    for (const PAYLOAD_IMAGE& image : images) {
        if (image.length == 0) {
            continue;
        }
        MORAVEL_LOG(1, "%s", LoadMessage(image.slot));
        char name[NAME_FIELD];
        // All 16 bytes of the slot's name field are copied, padding included, rather than stopped
        // at a terminator as Writer::Name does.
        std::memcpy(name, profile.ImageSlot(image.slot).name, NAME_FIELD);
        out.Bytes(name, NAME_FIELD);
        out.U32(image.length);
        out.Bytes(image.data, image.length);
    }
    return 1;
}
