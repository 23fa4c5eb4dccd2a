/*
 * Assembles a GIF byte stream in m_data, one block per call. The constructor writes the signature,
 * the logical screen descriptor and an optional global table, and keeps the global entry count so
 * that later images without a local table can pick their code size from it. Image writes a
 * descriptor, an optional local table, the minimum code size and LZW data made of literal codes
 * only, all wrapped in length-prefixed sub-blocks. Because every call appends, Size() taken
 * between calls gives each block's offset.
 */
#include "GifBuilder.h"

#include <algorithm>

namespace {

// log2 of a table's entry count (the packed-byte size field is this - 1).
int TableBits(size_t entries)
{
    // Rounds up to the next power of two and never returns less than 1: 4 entries give 2, 5 or 8
    // give 3, and 0 or 1 give 1.
    int bits = 1;
    while ((size_t{1} << bits) < entries) {
        ++bits;
    }
    return bits;
}

uint8_t TablePacked(size_t entries)
{
    // Bit 7 flags that a table follows, and the low three bits hold bits - 1, so 4 entries give
    // 0x81 and 8 give 0x82. An empty palette gives 0, which means no table.
    return entries == 0 ? 0 : static_cast<uint8_t>(0x80 | (TableBits(entries) - 1));
}

// Literal codes only: after a clear code the decoder adds one entry per code
// from the second on and widens its codes when entry 2^(m+1) would come, so
// 2^m - 2 literals fit between two clear codes at width m + 1.
std::vector<uint8_t> LiteralLzw(const std::vector<uint8_t>& pixels, int minCodeSize)
{
    // Clear is 2^m and end of information is clear + 1. For m = 2: clear 4, end 5, width 3, and
    // run 2, so the stream reads clear, p0, p1, clear, p2, p3, and so on.
    const unsigned clear = 1u << minCodeSize;
    const unsigned width = static_cast<unsigned>(minCodeSize) + 1;
    const size_t run = clear - 2;
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    unsigned count = 0;
    auto put = [&](unsigned code) {
        // Codes are packed least significant bit first. Count stays below 8 between calls, so one
        // code always fits on top of the leftover bits.
        bits |= code << count;
        count += width;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Also true for i = 0, so non-empty data starts with a clear code. Empty pixels give only
        // the end code.
        if (i % run == 0) {
            put(clear);
        }
        put(pixels[i]);
    }
    // End-of-information code.
    put(clear + 1);
    // Flushes the last partial byte; its unused high bits are zero.
    if (count > 0) {
        out.push_back(static_cast<uint8_t>(bits & 0xFF));
    }
    return out;
}

} // namespace

GifBuilder::GifBuilder(int width, int height, const std::vector<uint32_t>& palette)
    : m_globalEntries(palette.size())
{
    const std::string signature = "GIF89a";
    m_data.assign(signature.begin(), signature.end());
    Word(width);
    Word(height);
    // Same packed layout as an image table, with colour resolution and sort bits left at zero.
    m_data.push_back(TablePacked(palette.size()));
    m_data.push_back(0); // background colour index
    m_data.push_back(0); // aspect
    Table(palette);
}

GifBuilder& GifBuilder::Control(int delay, int disposal, int transparentIndex)
{
    // Disposal goes in bits 2 to 4 and the transparency flag in bit 0. Control(7, 2) gives 0x08
    // and Control(3, 3) gives 0x0C.
    const int packed = (disposal << 2) | (transparentIndex >= 0 ? 1 : 0);
    // Graphic control extension: introducer 0x21, label 0xF9, block size 4, then the packed byte,
    // the delay word, the index and the terminator.
    Raw({0x21, 0xF9, 4, static_cast<uint8_t>(packed)});
    Word(delay);
    // With no transparency the index byte is written as 0 and the flag stays clear.
    Raw({static_cast<uint8_t>(std::max(transparentIndex, 0)), 0});
    return *this;
}

GifBuilder& GifBuilder::Image(int left, int top, int width, int height, uint8_t index,
                              const std::vector<uint32_t>& localPalette)
{
    // Row-major fill of width * height copies of one index.
    return Image(left, top, width, height,
                 std::vector<uint8_t>(static_cast<size_t>(width * height), index), localPalette);
}

GifBuilder& GifBuilder::Image(int left, int top, int width, int height,
                              const std::vector<uint8_t>& pixels,
                              const std::vector<uint32_t>& localPalette)
{
    // Image separator. It is followed by four little-endian words and the packed byte, ten bytes
    // in all.
    m_data.push_back(0x2C);
    Word(left);
    Word(top);
    Word(width);
    Word(height);
    m_data.push_back(TablePacked(localPalette.size()));
    Table(localPalette);
    // A local table wins; otherwise the global count is used. With neither, 256 is assumed, which
    // gives code size 8.
    const size_t entries = localPalette.empty() ? m_globalEntries : localPalette.size();
    // The floor of 2 covers two-entry tables: TableBits gives 1, but 2 is written. SPLIT_PALETTE's
    // 4 entries give 2 and the 8-entry local palette gives 3.
    const int minCodeSize = std::max(2, TableBits(entries == 0 ? 256 : entries));
    m_data.push_back(static_cast<uint8_t>(minCodeSize));
    // Pixels are not checked against width * height.
    SubBlocks(LiteralLzw(pixels, minCodeSize));
    return *this;
}

GifBuilder& GifBuilder::Comment(const std::string& text)
{
    // Comment extension. Empty text gives just the zero terminator.
    Raw({0x21, 0xFE});
    SubBlocks(std::vector<uint8_t>(text.begin(), text.end()));
    return *this;
}

GifBuilder& GifBuilder::Loop()
{
    const std::string name = "NETSCAPE2.0";
    // Application extension with an 11-byte identifier block.
    Raw({0x21, 0xFF, 11});
    m_data.insert(m_data.end(), name.begin(), name.end());
    // Sub-block of 3 bytes: 1, then a loop count of 0 as a little-endian word, then the
    // terminator.
    return Raw({3, 1, 0, 0, 0});
}

GifBuilder& GifBuilder::PlainText(const std::string& text)
{
    // Grid at 0,0 of 8 x 8 cells, each 8 x 8, colours 1 on 0.
    Raw({0x21, 0x01, 12, 0, 0, 0, 0, 64, 0, 64, 0, 8, 8, 1, 0});
    SubBlocks(std::vector<uint8_t>(text.begin(), text.end()));
    return *this;
}

GifBuilder& GifBuilder::Raw(const std::vector<uint8_t>& bytes)
{
    // No validation, so tests can inject arbitrary or malformed bytes.
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
    return *this;
}

GifBuilder& GifBuilder::Trailer()
{
    // GIF trailer byte.
    m_data.push_back(0x3B);
    return *this;
}

std::vector<uint8_t> GifBuilder::Prefix(size_t length) const
{
    // Clamps to Size(), so any length at or past the end returns the whole stream.
    return {m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(std::min(length, Size()))};
}

void GifBuilder::Word(int value)
{
    // Little-endian, keeping only the low 16 bits: 300 becomes 0x2C 0x01.
    m_data.push_back(static_cast<uint8_t>(value & 0xFF));
    m_data.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void GifBuilder::Table(const std::vector<uint32_t>& palette)
{
    for (uint32_t colour : palette) {
        // 0xRRGGBB is written as R, G, B: 0x0000FF becomes 00 00 FF.
        m_data.push_back(static_cast<uint8_t>(colour >> 16));
        m_data.push_back(static_cast<uint8_t>(colour >> 8));
        m_data.push_back(static_cast<uint8_t>(colour));
    }
}

void GifBuilder::SubBlocks(const std::vector<uint8_t>& bytes)
{
    // Chunks of at most 255 bytes, each preceded by its length: 300 bytes give 255 + 45, then the
    // terminator.
    for (size_t start = 0; start < bytes.size(); start += 255) {
        const size_t length = std::min<size_t>(255, bytes.size() - start);
        m_data.push_back(static_cast<uint8_t>(length));
        m_data.insert(m_data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                      bytes.begin() + static_cast<std::ptrdiff_t>(start + length));
    }
    m_data.push_back(0);
}
