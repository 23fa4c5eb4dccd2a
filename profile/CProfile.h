#pragma once

#include "ProfileRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A loaded factory profile (*.fac): the file bytes with the body descrambled,
// the index of its sections, and the item lists of the last parse. The dialog
// owns one and fills its combo boxes from it; moravel-cli and the tests use the
// same object. Not thread-safe: one thread loads, parses and builds payloads.
class CProfile
{
public:
    // Results of a load besides PROFILE_MSG_BAD_FORMAT (1024, a message to show).
    enum : int
    {
        LOAD_OK = 0,
        LOAD_NOT_OPENED = -1, // silent: the file could not be opened or read
    };

    // Section offsets are 32-bit and the cipher takes signed 32-bit lengths.
    static constexpr std::size_t MAX_FILE_SIZE = 0x7FFFFFFF;
    // Section names are kept in 64-byte fields with their terminating zero.
    static constexpr std::size_t MAX_NAME_LENGTH = 63;

    CProfile();
    ~CProfile();
    CProfile(const CProfile&) = delete;
    CProfile& operator=(const CProfile&) = delete;

    // Reads the file (for reading only) and indexes it. LOAD_OK, LOAD_NOT_OPENED,
    // or PROFILE_MSG_BAD_FORMAT for a wrong magic or a damaged file: an entry
    // outside the file, a section that does not decipher, or a configuration
    // text holding a control byte (below 0x20 but TAB, CR and LF, or 0x7F;
    // zero bytes only at its end). The current profile is replaced only on
    // LOAD_OK; otherwise it stays loaded and usable.
    int LoadProfileFile(const std::string& path);
    // The same for file bytes already in memory (copied).
    int LoadProfileBytes(const unsigned char* data, std::size_t length);

    // Deciphers and parses the customer section and the product type with the
    // given ordinal into ItemList() and V4UnitList(). false (message 1027) when
    // no profile is loaded, the ordinal is not listed, or a section lacks the
    // marker or does not decipher.
    bool ParseProfileConfig(int32_t productType);

    // Builds the payload for one device from the loaded sections and the lists of
    // the last parse (v4 layout when isV4, else v3). Returns 1 and hands over a
    // new array and its length; 0 (no array) only when the payload would exceed
    // 2 GiB, which only a hostile profile can cause.
    int GetSendData(bool isV4, std::unique_ptr<unsigned char[]>& payload, int32_t& length) const;

    // Deciphers one section of the loaded file into a new buffer of size + 1
    // bytes. Returns the plain length; 0 with an all-zero buffer when the section
    // is empty, lies outside the file or does not decipher.
    int32_t DecipherSection(const PROFILE_SECTION_INFO& section,
                            std::unique_ptr<unsigned char[]>& plain) const;

    // Why the last load was refused, in English (for example "entry at offset
    // 1966 runs past the end of the file"); empty after a successful load.
    const std::string& LoadError() const { return m_loadError; }
    bool IsLoaded() const { return m_loaded.pProfileData != nullptr; }
    // Lower-case hexadecimal SHA-256 of the loaded file's bytes as stored;
    // empty when none is loaded.
    const std::string& FileSha256() const { return m_loaded.fileSha256; }
    const PROFILE_SECTION_INFO& CustomerSection() const { return m_loaded.customerSection; }
    // The customer code as stored (8-bit text).
    std::string CustomerName() const;
    bool HasImages() const { return m_loaded.bHasImages; }
    // The slot's image as deciphered at load, with one zero byte after it;
    // empty when the slot is. A run copies from here rather than deciphering
    // megabytes again for every payload it builds.
    const std::vector<unsigned char>& PlainImage(PROFILE_IMAGE_SLOT slot) const;
    const PROFILE_SECTION_INFO& ImageSlot(PROFILE_IMAGE_SLOT slot) const;
    // Every image entry that routes to a slot, in file order.
    const std::vector<PROFILE_IMAGE_ENTRY>& ImageEntries() const { return m_loaded.imageEntries; }
    // Listed product types by ordinal (position among them in file order).
    const std::map<int32_t, PROFILE_SECTION_INFO>& ProductTypes() const
    {
        return m_loaded.productTypes;
    }
    // Ordinals in the order a sorted combo box shows the names: case-insensitive
    // (ASCII), then by bytes, then by ordinal.
    std::vector<int32_t> ProductTypesByName() const;
    // The alphabetically first product type, selected after loading; -1 when none.
    int32_t DefaultProductType() const;
    // The ordinal of the first listed product type with exactly this name; -1 when none.
    int32_t FindProductType(std::string_view name) const;
    const std::vector<FACTORY_ITEM_INFO>& ItemList() const { return m_itemList; }
    const std::vector<DEVICE_V4_UNIT>& V4UnitList() const { return m_v4UnitList; }

    // The slot an image entry name routes to (first match of "title",
    // "TabletLogo", "start", "wallpaper", "icon"); SLOT_NONE when none matches.
    static PROFILE_IMAGE_SLOT SlotForName(std::string_view name);
    // The slot's entry name in a v4 payload ("loginLogo", "titleLogo", ...).
    static const char* SlotEntryName(PROFILE_IMAGE_SLOT slot);

private:
    // Everything a load produces. A load builds a new one and, only when the
    // whole file indexed, replaces the current one in a single move, so no
    // part of the previous file survives next to the new one.
    struct LOADED_FILE
    {
        std::unique_ptr<unsigned char[]> pProfileData;
        uint32_t profileSize = 0;
        std::string fileSha256; // of the file as read, when computed
        PROFILE_SECTION_INFO customerSection{};
        bool bHasImages = false;
        PROFILE_SECTION_INFO loginLogo{};
        PROFILE_SECTION_INFO titleLogo{};
        PROFILE_SECTION_INFO tabletLogo{};
        PROFILE_SECTION_INFO startImage{};
        PROFILE_SECTION_INFO wallpaper{};
        std::vector<PROFILE_IMAGE_ENTRY> imageEntries;
        std::map<int32_t, PROFILE_SECTION_INFO> productTypes;
        std::array<std::vector<unsigned char>, SLOT_COUNT> plainImages;
    };

    int Adopt(std::unique_ptr<unsigned char[]> data, std::size_t length);
    int Refuse(int result, std::string reason);
    static bool Index(LOADED_FILE& file, std::string& reason);
    static void DecipherImages(LOADED_FILE& file);
    bool SectionText(const PROFILE_SECTION_INFO& section, std::string& text) const;
    // The state's member for an image slot; null for SLOT_NONE.
    static PROFILE_SECTION_INFO LOADED_FILE::*SlotMember(PROFILE_IMAGE_SLOT slot);

    LOADED_FILE m_loaded;
    std::string m_loadError;
    // Of the last parse since the last successful load.
    std::vector<FACTORY_ITEM_INFO> m_itemList;
    std::vector<DEVICE_V4_UNIT> m_v4UnitList;
};
