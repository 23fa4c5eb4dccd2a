#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Where one frame of a GIF lies in the data and what its blocks say about it.
struct GIF_FRAME_INFO
{
    size_t offset = 0;      // its graphic control extension, or its image block without one
    size_t length = 0;      // from offset through the end of its image block
    size_t imageOffset = 0; // its image descriptor in the data; 0 for a plain-text frame
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int delay = -1;         // hundredths of a second; -1 without a graphic control extension
    int disposal = 0;       // 0-7, from the graphic control extension
    bool plainText = false; // a plain-text extension: it covers the logical screen
};

// Splits GIF87a/89a data into frames by walking its blocks; decodes nothing.
// The data is borrowed: it must outlive every call after Parse.
class CGifFrameSplitter
{
public:
    // The data starts with "GIF" (the version is not examined).
    static bool IsGif(std::span<const uint8_t> data);

    // Reads the header and walks the blocks. false when the data is no GIF or
    // ends inside its header or global colour table. A cut block, the trailer
    // or an unknown block byte ends the walk; the frames before it stay.
    bool Parse(std::span<const uint8_t> data);

    int GetScreenWidth() const { return m_screenWidth; }
    int GetScreenHeight() const { return m_screenHeight; }
    // Bytes of the global colour table; 0 without one.
    size_t GetGlobalTableSize() const { return m_tableSize; }
    const std::vector<GIF_FRAME_INFO>& GetFrames() const { return m_frames; }

    // A GIF of that frame alone: the header and global colour table, the
    // frame's blocks and the trailer. An image frame is moved to 0,0 of a
    // logical screen of its own size, so its decoded picture is exactly the
    // frame. Empty for an index out of range.
    std::vector<uint8_t> BuildFrameGif(size_t index) const;

private:
    void Walk(size_t pos);
    // Each returns the position just past the block at pos, or 0 when the
    // data ends inside it.
    size_t ChainEnd(size_t pos) const;
    size_t ExtensionEnd(size_t pos) const;
    size_t ImageEnd(size_t pos) const;
    void ReadControl(size_t pos, GIF_FRAME_INFO& frame) const;
    int Word(size_t pos) const;

    std::span<const uint8_t> m_data;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    size_t m_tableSize = 0;
    std::vector<GIF_FRAME_INFO> m_frames;
};
