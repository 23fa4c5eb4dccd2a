#pragma once

#include <cstdint>

// Where one section of a loaded profile lies; an empty slot is all zeros.
struct PROFILE_SECTION_INFO
{
    char name[64];   // entry name, zero-padded (at most 63 bytes in a file)
    uint32_t offset; // of the section's data from the start of the file, magic included
    uint32_t size;   // enciphered bytes
};

// One v3 configuration item; a text that does not fit (terminator included)
// leaves its field all zeros.
struct FACTORY_ITEM_INFO
{
    char key[32];
    char value[32];
};

// One v4 configuration line ("key=value" without its line break), same fit rule.
struct DEVICE_V4_UNIT
{
    char line[48];
};

static_assert(sizeof(PROFILE_SECTION_INFO) == 72);
static_assert(sizeof(FACTORY_ITEM_INFO) == 64);
static_assert(sizeof(DEVICE_V4_UNIT) == 48);

// The five image slots, in the order the v4 payload carries them.
enum PROFILE_IMAGE_SLOT : int
{
    SLOT_NONE = -1,
    SLOT_LOGIN_LOGO = 0,
    SLOT_TITLE_LOGO,
    SLOT_TABLET_LOGO,
    SLOT_START_IMAGE,
    SLOT_WALLPAPER,
    SLOT_COUNT
};

// An image entry as it stands in the file, with the slot its name routes to.
struct PROFILE_IMAGE_ENTRY
{
    PROFILE_SECTION_INFO section;
    PROFILE_IMAGE_SLOT slot;
};
