#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes GIF data block by block for tests. Images are coded as literal LZW
// codes with a clear code before the table could grow, so any decoder reads
// them. Size() before adding a block is where that block starts.
class GifBuilder
{
public:
    // palette: 0xRRGGBB entries, a power of two from 2 to 256; empty: no global table.
    GifBuilder(int width, int height, const std::vector<uint32_t>& palette);

    GifBuilder& Control(int delay, int disposal, int transparentIndex = -1);
    // A frame of one colour index.
    GifBuilder& Image(int left, int top, int width, int height, uint8_t index,
                      const std::vector<uint32_t>& localPalette = {});
    // A frame of width x height indices, row by row.
    GifBuilder& Image(int left, int top, int width, int height, const std::vector<uint8_t>& pixels,
                      const std::vector<uint32_t>& localPalette = {});
    GifBuilder& Comment(const std::string& text);
    GifBuilder& Loop(); // NETSCAPE2.0, for ever
    GifBuilder& PlainText(const std::string& text);
    GifBuilder& Raw(const std::vector<uint8_t>& bytes);
    GifBuilder& Trailer();

    size_t Size() const { return m_data.size(); }
    const std::vector<uint8_t>& Data() const { return m_data; }
    std::vector<uint8_t> Prefix(size_t length) const;

private:
    void Word(int value);
    void Table(const std::vector<uint32_t>& palette);
    void SubBlocks(const std::vector<uint8_t>& bytes);

    std::vector<uint8_t> m_data;
    size_t m_globalEntries;
};
