/*
 * Checks CGifFrameSplitter against GIFs built with GifBuilder. The expected offsets are read from
 * Size() around each builder call, so expectations follow the bytes actually written. The tests
 * cover a full walk over every block kind, every truncation length, which bytes after a frame end
 * or continue the walk, input that is not a GIF, rebuilding each frame as a GIF of its own that Qt
 * decodes, and single-byte corruption that must keep every reported frame inside the data.
 */
#include "CGifFrameSplitter.h"
#include "GifBuilder.h"

#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Four entries make a 12-byte global table and code size 2. Index 1 is green and index 2 is blue.
const std::vector<uint32_t> SPLIT_PALETTE = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
// Eight entries give a local table of 24 bytes and code size 3.
const std::vector<uint32_t> LOCAL_PALETTE = {0x101010, 0x202020, 0x303030, 0x404040,
                                             0x505050, 0x606060, 0x707070, 0x808080};

// 13 = signature, version and logical screen descriptor; 12 = 4 entries x 3.
constexpr size_t BLOCKS_START = 13 + 12;

// One frame as the splitter is expected to report it. A frame spans the byte range offset to end,
// with imageOffset at its image descriptor.
struct ExpectedFrame
{
    // Start of the frame's first block: its first control extension, or the image descriptor when
    // there is none.
    size_t offset;
    size_t end;
    // Stays 0 for the plain-text frame, which has no image descriptor.
    size_t imageOffset;
    // A frame without a control extension is expected to report delay -1 and disposal 0.
    int left, top, width, height, delay, disposal;
    bool plainText;
};

// Every kind of block: extensions skipped before a frame and kept inside
// one, a local colour table, frames with and without a control extension, a
// plain-text frame, two control extensions before one image.
struct SampleGif
{
    // 16 x 12 screen with the four-entry global table, so blocks start at byte 25.
    GifBuilder gif{16, 12, SPLIT_PALETTE};
    std::vector<ExpectedFrame> frames;

    SampleGif()
    {
        // The loop and comment come before any control block, so they are skipped: the first
        // frame's offset is taken after them.
        gif.Loop().Comment("made for a test");
        // Fields in order: offset, end (filled in later), imageOffset (later), left 1, top 2,
        // width 3, height 4, delay 7, disposal 2.
        ExpectedFrame first{gif.Size(), 0, 0, 1, 2, 3, 4, 7, 2, false};
        // The comment after the control block counts as part of the frame.
        gif.Control(7, 2).Comment("inside the frame");
        first.imageOffset = gif.Size();
        gif.Image(1, 2, 3, 4, 5, LOCAL_PALETTE);
        first.end = gif.Size();

        // No control extension, so offset and imageOffset coincide.
        ExpectedFrame bare{gif.Size(), 0, gif.Size(), 5, 6, 7, 3, -1, 0, false};
        gif.Image(5, 6, 7, 3, 2);
        bare.end = gif.Size();

        // A plain-text frame is expected at 0,0 with the full screen size.
        ExpectedFrame text{gif.Size(), 0, 0, 0, 0, 16, 12, 3, 3, true};
        gif.Control(3, 3).PlainText("wait");
        text.end = gif.Size();

        // The delay and disposal expected are those of the second control block (9, 3). The offset
        // is taken before the first one.
        ExpectedFrame twice{gif.Size(), 0, 0, 0, 0, 16, 12, 9, 3, false};
        gif.Control(2, 1).Control(9, 3);
        twice.imageOffset = gif.Size();
        gif.Image(0, 0, 16, 12, 1);
        twice.end = gif.Size();

        gif.Trailer();
        // The trailer belongs to no frame.
        frames = {first, bare, text, twice};
    }
};

void ExpectFrame(const GIF_FRAME_INFO& actual, const ExpectedFrame& expected, size_t index)
{
    SCOPED_TRACE("frame " + std::to_string(index));
    EXPECT_EQ(actual.offset, expected.offset);
    // The splitter reports a length, while the expectation stores an end.
    EXPECT_EQ(actual.length, expected.end - expected.offset);
    EXPECT_EQ(actual.imageOffset, expected.imageOffset);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.delay, expected.delay);
    EXPECT_EQ(actual.disposal, expected.disposal);
    EXPECT_EQ(actual.plainText, expected.plainText);
}

} // namespace

TEST(GifFrameSplitter, WalksEveryKindOfBlock)
{
    const SampleGif sample;
    CGifFrameSplitter splitter;
    ASSERT_TRUE(splitter.Parse(sample.gif.Data()));
    EXPECT_EQ(splitter.GetScreenWidth(), 16);
    EXPECT_EQ(splitter.GetScreenHeight(), 12);
    // Reported in bytes: 4 entries x 3.
    EXPECT_EQ(splitter.GetGlobalTableSize(), 12u);
    ASSERT_EQ(splitter.GetFrames().size(), sample.frames.size());
    for (size_t i = 0; i < sample.frames.size(); ++i) {
        ExpectFrame(splitter.GetFrames()[i], sample.frames[i], i);
    }
}

TEST(GifFrameSplitter, KeepsTheFramesBeforeACutAnywhere)
{
    const SampleGif sample;
    const size_t size = sample.gif.Size();
    // Covers every cut from empty up to and including the complete data.
    for (size_t cut = 0; cut <= size; ++cut) {
        SCOPED_TRACE("data cut to " + std::to_string(cut) + " bytes");
        const std::vector<uint8_t> data = sample.gif.Prefix(cut);
        CGifFrameSplitter splitter;
        const bool parsed = splitter.Parse(data);
        // Parsing succeeds exactly once the header and the whole global table (25 bytes) are
        // present.
        EXPECT_EQ(parsed, cut >= BLOCKS_START);
        size_t complete = 0;
        // Only frames whose last byte lies within the cut are expected, so a frame cut short is
        // dropped rather than reported in part.
        while (parsed && complete < sample.frames.size() && sample.frames[complete].end <= cut) {
            ++complete;
        }
        ASSERT_EQ(splitter.GetFrames().size(), complete);
        for (size_t i = 0; i < complete; ++i) {
            ExpectFrame(splitter.GetFrames()[i], sample.frames[i], i);
        }
    }
}

TEST(GifFrameSplitter, WhatFollowsAFrameDecidesWhetherTheWalkGoesOn)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> between;
        size_t frames;
    };
    // "between" follows the first frame. Next come a control block with an image, then a second
    // image without a control block. A count of 1 means the walk stopped at those bytes; 3 means
    // it went on. In every case Parse still succeeds.
    const Case cases[] = {
        {"trailer", {0x3B}, 1},
        {"zero byte", {0x00}, 1},
        {"unknown introducer", {0x2A, 0x01, 0x00}, 1},
        {"unknown extension label", {0x21, 0x7F, 0x02, 'x', 'y', 0x00}, 3},
        {"comment", {0x21, 0xFE, 0x01, 'c', 0x00}, 3},
        {"empty comment", {0x21, 0xFE, 0x00}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifBuilder gif(4, 4, SPLIT_PALETTE);
        // Raw puts the case's bytes directly after the first frame.
        gif.Control(5, 1).Image(0, 0, 4, 4, 0).Raw(c.between);
        gif.Control(5, 1).Image(0, 0, 4, 4, 1).Image(0, 0, 4, 4, 2).Trailer();
        CGifFrameSplitter splitter;
        ASSERT_TRUE(splitter.Parse(gif.Data()));
        EXPECT_EQ(splitter.GetFrames().size(), c.frames);
    }
}

TEST(GifFrameSplitter, RefusesWhatIsNoGif)
{
    // An empty palette gives a 13-byte header with the table flag clear and nothing after it.
    const std::vector<uint8_t> headerOnly = GifBuilder(4, 4, {}).Data();
    // 20 bytes cut the 25-byte header and table short.
    const std::vector<uint8_t> tableCut = GifBuilder(4, 4, SPLIT_PALETTE).Prefix(20);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> data;
        bool isGif;
        bool parses;
    };
    const Case cases[] = {
        {"nothing", {}, false, false},
        {"two letters", {'G', 'I'}, false, false},
        {"PNG signature", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, false, false},
        {"signature alone", {'G', 'I', 'F', '8', '9', 'a'}, true, false},
        {"cut in the global table", tableCut, true, false},
        {"header without table or blocks", headerOnly, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // IsGif only looks at the signature, so the signature alone counts as a GIF but does not
        // parse.
        EXPECT_EQ(CGifFrameSplitter::IsGif(c.data), c.isGif);
        CGifFrameSplitter splitter;
        EXPECT_EQ(splitter.Parse(c.data), c.parses);
        // No case yields a frame, including the header that parses.
        EXPECT_TRUE(splitter.GetFrames().empty());
    }
}

TEST(GifFrameSplitter, BuildsADecodableGifOfEachFrameAlone)
{
    // Frames of a 87a file, off the origin, one without a control extension.
    GifBuilder gif(10, 8, SPLIT_PALETTE);
    gif.Control(4, 3).Image(2, 1, 5, 3, 2);
    gif.Image(6, 4, 4, 4, 1);
    gif.Trailer();
    std::vector<uint8_t> data = gif.Data();
    // Index 4 of the signature is the version digit, so the file becomes GIF87a.
    data[4] = '7';
    CGifFrameSplitter splitter;
    ASSERT_TRUE(splitter.Parse(data));
    ASSERT_EQ(splitter.GetFrames().size(), 2u);
    // Frame 0 fills index 2 (blue) and frame 1 fills index 1 (green) of SPLIT_PALETTE.
    const QRgb colours[] = {qRgb(0, 0, 255), qRgb(0, 255, 0)};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const GIF_FRAME_INFO& frame = splitter.GetFrames()[i];
        const std::vector<uint8_t> alone = splitter.BuildFrameGif(i);
        // Expected size is the 25-byte header and table, the frame's bytes and one trailer byte.
        ASSERT_EQ(alone.size(), BLOCKS_START + frame.length + 1);
        // The rebuilt file is GIF89a even though the source is 87a.
        EXPECT_EQ(std::string(alone.begin(), alone.begin() + 6), "GIF89a");
        EXPECT_EQ(alone.back(), 0x3B);

        CGifFrameSplitter again;
        ASSERT_TRUE(again.Parse(alone));
        // The logical screen shrinks to the frame's size, and the frame is moved to 0,0.
        EXPECT_EQ(again.GetScreenWidth(), frame.width);
        EXPECT_EQ(again.GetScreenHeight(), frame.height);
        ASSERT_EQ(again.GetFrames().size(), 1u);
        const GIF_FRAME_INFO& moved = again.GetFrames()[0];
        EXPECT_EQ(moved.left, 0);
        EXPECT_EQ(moved.top, 0);
        EXPECT_EQ(moved.width, frame.width);
        EXPECT_EQ(moved.height, frame.height);
        // The second frame has no control block, so both sides carry delay -1.
        EXPECT_EQ(moved.delay, frame.delay);
        EXPECT_EQ(moved.disposal, frame.disposal);

        const QImage picture = QImage::fromData(
            QByteArray(reinterpret_cast<const char*>(alone.data()), qsizetype(alone.size())),
            "gif");
        ASSERT_EQ(picture.size(), QSize(frame.width, frame.height));
        EXPECT_EQ(picture.pixel(0, 0), colours[i]);
        EXPECT_EQ(picture.pixel(frame.width - 1, frame.height - 1), colours[i]);
    }
    // An index past the last frame gives empty data.
    EXPECT_TRUE(splitter.BuildFrameGif(2).empty());
}

TEST(GifFrameSplitter, EveryFrameLiesInsideTheDataWhateverItsBytesSay)
{
    const SampleGif sample;
    for (size_t pos = 0; pos < sample.gif.Size(); ++pos) {
        // Each byte is tried as zero, high bit only and all bits set.
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xFF}}) {
            SCOPED_TRACE("byte " + std::to_string(pos) + " set to " + std::to_string(value));
            std::vector<uint8_t> data = sample.gif.Data();
            data[pos] = value;
            CGifFrameSplitter splitter;
            // Corrupt data that does not parse is allowed; only what it does report is checked.
            if (!splitter.Parse(data)) {
                continue;
            }
            // Uses the reported table size, since a changed packed byte can change the header
            // length.
            const size_t head = 13 + splitter.GetGlobalTableSize();
            const std::vector<GIF_FRAME_INFO>& frames = splitter.GetFrames();
            for (size_t i = 0; i < frames.size(); ++i) {
                const GIF_FRAME_INFO& frame = frames[i];
                ASSERT_GE(frame.offset, head);
                ASSERT_LE(frame.offset + frame.length, data.size());
                if (!frame.plainText) {
                    ASSERT_GE(frame.imageOffset, frame.offset);
                    // Ten bytes is the image descriptor's length: separator, four words and the
                    // packed byte.
                    ASSERT_LE(frame.imageOffset + 10, frame.offset + frame.length);
                }
                ASSERT_EQ(splitter.BuildFrameGif(i).size(), head + frame.length + 1);
            }
        }
    }
}
