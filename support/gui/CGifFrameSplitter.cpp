#include "CGifFrameSplitter.h"

#include <iterator>

namespace {

// 13 = 6 signature and version + 7 logical screen descriptor.
constexpr size_t HEADER_SIZE = 13;
// 10 = introducer + left, top, width, height (2 each) + packed byte.
constexpr size_t IMAGE_DESCRIPTOR_SIZE = 10;

constexpr uint8_t EXTENSION = 0x21;
constexpr uint8_t IMAGE = 0x2C;
constexpr uint8_t CONTROL_LABEL = 0xF9;
constexpr uint8_t PLAIN_TEXT_LABEL = 0x01;
constexpr uint8_t TRAILER = 0x3B;

// Bytes of a colour table announced by a packed byte (bit 7 present, bits 0-2 size).
size_t TableSize(uint8_t packed)
{
    return (packed & 0x80) != 0 ? size_t{3} << ((packed & 0x07) + 1) : 0;
}

void PutWord(std::vector<uint8_t>& out, size_t pos, int value)
{
    out[pos] = static_cast<uint8_t>(value & 0xFF);
    out[pos + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

} // namespace

bool CGifFrameSplitter::IsGif(std::span<const uint8_t> data)
{
    return data.size() >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F';
}

bool CGifFrameSplitter::Parse(std::span<const uint8_t> data)
{
    m_data = data;
    m_screenWidth = 0;
    m_screenHeight = 0;
    m_tableSize = 0;
    m_frames.clear();
    if (!IsGif(data) || data.size() < HEADER_SIZE) {
        return false;
    }
    m_screenWidth = Word(6);
    m_screenHeight = Word(8);
    m_tableSize = TableSize(data[10]);
    if (data.size() < HEADER_SIZE + m_tableSize) {
        return false;
    }
    Walk(HEADER_SIZE + m_tableSize);
    return true;
}

void CGifFrameSplitter::Walk(size_t pos)
{
    GIF_FRAME_INFO frame;
    bool open = false; // a control extension waits for its image
    // Every block is at least 3 bytes long, so the walk ends.
    while (pos < m_data.size()) {
        const uint8_t introducer = m_data[pos];
        size_t end = 0;
        if (introducer == EXTENSION) {
            end = ExtensionEnd(pos);
            if (end == 0) {
                break;
            }
            const uint8_t label = m_data[pos + 1];
            if (label == CONTROL_LABEL) {
                if (!open) {
                    frame = GIF_FRAME_INFO{};
                    frame.offset = pos;
                    open = true;
                }
                ReadControl(pos, frame);
            } else if (label == PLAIN_TEXT_LABEL) {
                if (!open) {
                    frame = GIF_FRAME_INFO{};
                    frame.offset = pos;
                }
                frame.plainText = true;
                frame.width = m_screenWidth;
                frame.height = m_screenHeight;
                frame.length = end - frame.offset;
                m_frames.push_back(frame);
                open = false;
            }
            // Application, comment and unknown extensions: skipped before a
            // control extension, part of the frame after one.
        } else if (introducer == IMAGE) {
            end = ImageEnd(pos);
            if (end == 0) {
                break;
            }
            if (!open) {
                frame = GIF_FRAME_INFO{};
                frame.offset = pos;
            }
            frame.imageOffset = pos;
            frame.left = Word(pos + 1);
            frame.top = Word(pos + 3);
            frame.width = Word(pos + 5);
            frame.height = Word(pos + 7);
            frame.length = end - frame.offset;
            m_frames.push_back(frame);
            open = false;
        } else {
            break; // the trailer, or a byte no GIF block starts with
        }
        pos = end;
    }
}

size_t CGifFrameSplitter::ChainEnd(size_t pos) const
{
    while (pos < m_data.size()) {
        const size_t length = m_data[pos];
        if (length == 0) {
            return pos + 1;
        }
        pos += 1 + length;
    }
    return 0;
}

size_t CGifFrameSplitter::ExtensionEnd(size_t pos) const
{
    // Introducer and label, then sub-blocks; the first one holds the fixed
    // fields (4 bytes of a control extension, 11 of an application one).
    if (pos + 2 > m_data.size()) {
        return 0;
    }
    return ChainEnd(pos + 2);
}

size_t CGifFrameSplitter::ImageEnd(size_t pos) const
{
    size_t next = pos + IMAGE_DESCRIPTOR_SIZE;
    if (next > m_data.size()) {
        return 0;
    }
    next += TableSize(m_data[pos + 9]);
    // The LZW code-size byte, then the image data sub-blocks.
    if (next >= m_data.size()) {
        return 0;
    }
    return ChainEnd(next + 1);
}

void CGifFrameSplitter::ReadControl(size_t pos, GIF_FRAME_INFO& frame) const
{
    // Only a complete extension reaches here; a short first sub-block has no fields.
    if (m_data[pos + 2] < 4) {
        return;
    }
    frame.disposal = (m_data[pos + 3] >> 2) & 0x07;
    frame.delay = Word(pos + 4);
}

int CGifFrameSplitter::Word(size_t pos) const
{
    return m_data[pos] | (m_data[pos + 1] << 8);
}

std::vector<uint8_t> CGifFrameSplitter::BuildFrameGif(size_t index) const
{
    if (index >= m_frames.size()) {
        return {};
    }
    const GIF_FRAME_INFO& frame = m_frames[index];
    const size_t head = HEADER_SIZE + m_tableSize;
    std::vector<uint8_t> out;
    out.reserve(head + frame.length + 1);
    // 89a: a decoder may refuse the version of the data, and 89a reads every 87a block.
    static constexpr uint8_t SIGNATURE[] = {'G', 'I', 'F', '8', '9', 'a'};
    out.insert(out.end(), std::begin(SIGNATURE), std::end(SIGNATURE));
    out.insert(out.end(), m_data.begin() + 6, m_data.begin() + head);
    out.insert(out.end(), m_data.begin() + frame.offset,
               m_data.begin() + frame.offset + frame.length);
    out.push_back(TRAILER);
    if (!frame.plainText) {
        PutWord(out, 6, frame.width);
        PutWord(out, 8, frame.height);
        const size_t image = head + (frame.imageOffset - frame.offset);
        PutWord(out, image + 1, 0);
        PutWord(out, image + 3, 0);
    }
    return out;
}
