/*
 * Keeps a device table in step with search notifications. A present notice updates the row whose
 * raw MAC field matches, or inserts a new row at the top. A gone notice deletes the row whose
 * shown MAC text matches, then frees the notice. Each column's text comes from a fixed-width field
 * cut at its first NUL and made valid UTF-8. The version column adds the build number and, for
 * 3.4.2, a number taken from mask2.
 */
#include "CDeviceRows.h"

#include <cctype>
#include <cstring>

namespace {

std::string FieldText(const char* field, size_t width)
{
    // strnlen stops at the field's width, so a field without a NUL still yields at most width
    // bytes.
    return std::string(field, strnlen(field, width));
}

// Device names are UTF-8; a byte that does not form a valid sequence shows as
// U+FFFD rather than breaking the row's text.
std::string ValidUtf8(const std::string& bytes)
{
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        constexpr size_t INVALID = 4;
        // need is the number of continuation bytes the lead byte calls for; for example, 0xE4
        // needs 2.
        size_t need = c < 0x80             ? 0
                      : (c & 0xE0) == 0xC0 ? 1
                      : (c & 0xF0) == 0xE0 ? 2
                      : (c & 0xF8) == 0xF0 ? 3
                                           : INVALID;
        // A sequence cut off at the end is invalid. A trailing E4 B8 becomes two U+FFFD: one for
        // E4, and one for B8, which cannot lead.
        bool valid = need != INVALID && i + need < bytes.size();
        for (size_t k = 1; valid && k <= need; ++k) {
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        }
        if (valid && need > 0) {
            // Overlong and surrogate forms are not text.
            unsigned char n = static_cast<unsigned char>(bytes[i + 1]);
            // Only the lead byte and the first continuation byte decide this. For example, E0 80
            // 80 is rejected as overlong because n < 0xA0, and lead bytes F5 to F7 are rejected by
            // c > 0xF4.
            valid =
                !(c == 0xC0 || c == 0xC1 || (c == 0xE0 && n < 0xA0) || (c == 0xED && n >= 0xA0) ||
                  (c == 0xF0 && n < 0x90) || c > 0xF4 || (c == 0xF4 && n >= 0x90));
        }
        if (!valid) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so the bytes after it are examined again as possible lead
            // bytes.
            ++i;
            continue;
        }
        out.append(bytes, i, need + 1);
        i += need + 1;
    }
    return out;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text. This keeps a replacement that contains from,
    // such as "beta" becoming "(7)beta", from being found again in an endless loop.
    for (size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

} // namespace

std::string CDeviceRows::UpperMac(const char* mac)
{
    std::string text = FieldText(mac, DEVICE_MAC_BUFFER_SIZE);
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

bool CDeviceRows::IsV3Device(const DEVICE_SEARCH_INFO& info)
{
    return info.softwareVer[0] == '3';
}

std::string CDeviceRows::ComposeSoftwareVersion(const DEVICE_SEARCH_INFO& info)
{
    std::string text = FieldText(info.softwareVer, sizeof(info.softwareVer));
    // Example with build 7: "2.1.0" becomes "2.1.0(7)" and "3.4.2beta" becomes "3.4.2(7)beta"; a
    // build of -1 adds nothing.
    if (info.build != -1) {
        std::string build = "(" + std::to_string(info.build) + ")";
        if (text.find("beta") == std::string::npos) {
            text += build;
        } else {
            ReplaceAll(text, "beta", build + "beta");
        }
    }
    if (text.rfind("3.4.2", 0) == 0) {
        // The leading number of mask2, at most nine digits so it cannot overflow.
        std::string mask2 = FieldText(info.mask2, sizeof(info.mask2));
        mask2 = mask2.substr(0, mask2.find('.'));
        long n = 0;
        for (size_t i = 0;
             i < mask2.size() && i < 9 && std::isdigit(static_cast<unsigned char>(mask2[i])); ++i) {
            n = n * 10 + (mask2[i] - '0');
        }
        if (n != 255 && n != 0) {
            ReplaceAll(text, "3.4.2", "3.4.2." + std::to_string(n));
        }
    }
    return text;
}

int CDeviceRows::FindRowByMac(const CDeviceTable& table, const char* mac)
{
    // Compared over the whole field, as stored: pad the text like a field.
    char key[DEVICE_MAC_BUFFER_SIZE] = {};
    // At most size-1 bytes are copied, so the key always ends in zeros. The MAC keeps its case,
    // since it is matched against the stored raw field and not against the upper-case column.
    std::memcpy(key, mac, strnlen(mac, DEVICE_MAC_BUFFER_SIZE - 1));
    for (int row = 0; row < table.RowCount(); ++row) {
        const DEVICE_SEARCH_INFO* record = table.Record(row);
        if (record && std::memcmp(record->mac, key, DEVICE_MAC_BUFFER_SIZE) == 0) {
            return row;
        }
    }
    return -1;
}

void CDeviceRows::WriteColumns(CDeviceTable& table, int row, const DEVICE_SEARCH_INFO& info)
{
    // Every column's text passes through ValidUtf8, including the MAC and version text built here.
    table.SetText(row, COLUMN_IP, ValidUtf8(FieldText(info.ip, sizeof(info.ip))));
    table.SetText(row, COLUMN_MAC, ValidUtf8(UpperMac(info.mac)));
    table.SetText(row, COLUMN_NAME, ValidUtf8(FieldText(info.devName, sizeof(info.devName))));
    table.SetText(row, COLUMN_PRODUCT,
                  ValidUtf8(FieldText(info.productModel, sizeof(info.productModel))));
    table.SetText(row, COLUMN_VERSION, ValidUtf8(ComposeSoftwareVersion(info)));
}

int CDeviceRows::OnSearchNotify(CDeviceTable& table, uintptr_t wParam, void* lParam)
{
    // Every path returns 1.
    if (!lParam) {
        return 1;
    }
    if (wParam == SEARCH_NOTIFY_GONE) {
        auto* mac = static_cast<char*>(lParam);
        std::string upper = ValidUtf8(UpperMac(mac));
        for (int row = 0; row < table.RowCount(); ++row) {
            // The gone MAC is built the same way as the column text, so a difference in case still
            // matches; only the first matching row is deleted.
            if (table.Text(row, COLUMN_MAC) == upper) {
                table.DeleteRow(row);
                break;
            }
        }
        FreeSearchNotify(wParam, lParam);
        return 1;
    }
    if (wParam != SEARCH_NOTIFY_PRESENT) {
        return 1;
    }

    auto* info = static_cast<DEVICE_SEARCH_INFO*>(lParam);
    int row = FindRowByMac(table, info->mac);
    if (row < 0) {
        // A new device goes on row 0, and the table is given the notice's record pointer instead
        // of having it freed here.
        table.InsertRow(0);
        WriteColumns(table, 0, *info);
        table.SetRecord(0, info);
    } else {
        // For a known device, the record is copied into the row's stored one, and the notice's own
        // record is then deleted.
        WriteColumns(table, row, *info);
        *table.Record(row) = *info;
        delete info;
    }
    return 1;
}

// Frees a notice by its kind: a gone MAC text with delete[], a present record with delete; a
// notice of any other kind is left alone.
void FreeSearchNotify(uintptr_t wParam, void* lParam)
{
    if (wParam == SEARCH_NOTIFY_GONE) {
        delete[] static_cast<char*>(lParam);
    } else if (wParam == SEARCH_NOTIFY_PRESENT) {
        delete static_cast<DEVICE_SEARCH_INFO*>(lParam);
    }
}
