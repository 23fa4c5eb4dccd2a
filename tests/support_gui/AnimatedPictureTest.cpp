/*
 * Tests CAnimatedPicture, a widget that loads a GIF from a resource or from bytes, or a still
 * picture in another format. A GIF with several frames is shown one frame at a time once Draw
 * starts it and until Stop ends it. The tests load pictures built by GifBuilder or encoded by Qt,
 * step the animation with Draw, Stop and the FrameShown signal, and read the composed picture with
 * GetPicture. The helpers pump the Qt event loop while they wait, so that signal deliveries and
 * repaints run. Cases cover frame timing, disposal, transparency, cut or undecodable files,
 * refused input that must leave the widget empty, and ending the animation from its owner.
 */
#include "CAnimatedPicture.h"
#include "GifBuilder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t BLUE_RGB = 0x0000FF;
constexpr uint32_t RED_RGB = 0xFF0000;
constexpr uint32_t GREEN_RGB = 0x00FF00;
constexpr uint32_t WHITE_RGB = 0xFFFFFF;
constexpr uint32_t FACE = 0x1000000; // not a colour: the dialog face
// PALETTE follows the order of the enum below, so each enum value indexes its own colour.
const std::vector<uint32_t> PALETTE = {BLUE_RGB, RED_RGB, GREEN_RGB, WHITE_RGB};
enum : uint8_t
{
    BLUE,
    RED,
    GREEN,
    WHITE
};
// 60000 hundredths = 10 minutes: a frame stays until the test moves on.
constexpr int FOREVER = 60000;

// Sets alpha to 255, the form in which QImage::pixel returns the colours of an opaque picture.
QRgb Opaque(uint32_t rgb)
{
    return 0xFF000000u | rgb;
}

// The widget's window colour, which the tests expect wherever no frame has drawn.
QRgb Face(const CAnimatedPicture& picture)
{
    return picture.palette().color(QPalette::Window).rgb();
}

bool LoadBytes(CAnimatedPicture& picture, const std::vector<uint8_t>& data)
{
    return picture.Load(data.data(), data.size());
}

// The indices of the next `count` frames shown, in order; fewer when they do
// not come within 30 s.
std::vector<int> NextFramesShown(CAnimatedPicture& picture, size_t count)
{
    std::vector<int> shown;
    // Records each FrameShown index. The connection is dropped before returning, so the lambda
    // never writes to shown after it is gone.
    const QMetaObject::Connection connection = QObject::connect(
        &picture, &CAnimatedPicture::FrameShown, [&shown](int index) { shown.push_back(index); });
    QElapsedTimer clock;
    clock.start();
    // processEvents lets queued signal deliveries and repaints run, and the 2 ms sleep keeps the
    // loop from spinning. The 30 s limit stops a stalled animation from hanging the test.
    while (shown.size() < count && clock.elapsed() < 30000) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    QObject::disconnect(connection);
    return shown;
}

// Draw, wait until a frame is shown, Stop: one animation step, whatever the delays.
int Step(CAnimatedPicture& picture)
{
    EXPECT_TRUE(picture.Draw());
    const std::vector<int> shown = NextFramesShown(picture, 1);
    // Stopping right after the first FrameShown holds the picture on that frame so GetPicture can
    // be checked. As the disposal test shows, the next Step continues with the following frame; -1
    // means no frame came.
    picture.Stop();
    return shown.empty() ? -1 : shown.front();
}

std::vector<uint8_t> EncodedPicture(const char* format, QRgb colour)
{
    // A 12 x 7 single-colour image, so any pixel can be checked and width and height cannot be
    // swapped unnoticed.
    QImage image(12, 7, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return {bytes.begin(), bytes.end()};
}

// Compares only the colour channels and ignores alpha.
bool Near(QRgb actual, QRgb expected, int tolerance)
{
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

// The state after a failed load or UnLoad: no picture, no frames, and Draw refuses to start.
void ExpectEmpty(CAnimatedPicture& picture)
{
    EXPECT_FALSE(picture.IsReady());
    EXPECT_FALSE(picture.IsGif());
    EXPECT_FALSE(picture.IsAnimating());
    EXPECT_EQ(picture.GetPictureSize(), QSize(0, 0));
    EXPECT_EQ(picture.GetFrameCount(), 0);
    EXPECT_TRUE(picture.GetPicture().isNull());
    EXPECT_FALSE(picture.Draw());
}

} // namespace

// Resource 129 of type GIF is a 32 x 32 animation of 12 frames, each waiting 50 ms. After the last
// frame the animation starts again at 0, as the 14 recorded indices show.
TEST(AnimatedPicture, WaitResourceIsTwelveFramesOf50msThatLoop)
{
    CAnimatedPicture picture;
    ASSERT_TRUE(picture.Load(129, "GIF"));
    EXPECT_TRUE(picture.IsGif());
    EXPECT_EQ(picture.GetPictureSize(), QSize(32, 32));
    EXPECT_EQ(picture.size(), QSize(32, 32));
    ASSERT_EQ(picture.GetFrameCount(), 12);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const PictureFrame frame = picture.GetFrame(i);
        // FrameWaitMs turns a frame's delay into milliseconds; per the table further down, a delay
        // of 5 gives 50 ms.
        EXPECT_EQ(CAnimatedPicture::FrameWaitMs(frame.delay), 50u);
        EXPECT_EQ(frame.disposal, 1);
        EXPECT_EQ(QRect(frame.left, frame.top, frame.width, frame.height), QRect(0, 0, 32, 32));
        // The spinner moves: no frame repeats the one before it.
        EXPECT_NE(frame.picture, picture.GetFrame((i + 11) % 12).picture);
    }

    // With several frames, Draw starts the animation.
    ASSERT_TRUE(picture.Draw());
    EXPECT_TRUE(picture.IsAnimating());
    const std::vector<int> shown = NextFramesShown(picture, 14);
    picture.Stop();
    EXPECT_FALSE(picture.IsAnimating());
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1}));
}

TEST(AnimatedPicture, OnlyResource129OfTypeGifExists)
{
    // Only the pair (129, "GIF") loads; another id, another type or an empty type leaves the
    // picture empty.
    const std::pair<int, const char*> missing[] = {{130, "GIF"}, {129, "PNG"}, {0, ""}};
    for (const auto& [id, type] : missing) {
        SCOPED_TRACE(std::to_string(id) + " " + type);
        CAnimatedPicture picture;
        EXPECT_FALSE(picture.Load(id, type));
        ExpectEmpty(picture);
    }
}

// A GIF with only one frame that decodes becomes a still: GetFrameCount is 0, Draw succeeds and no
// animation starts. In the third case, the second frame has width 0 and does not decode. Pixels
// outside the frame's rectangle show the dialog face.
TEST(AnimatedPicture, OneDecodableFrameIsAStillPicture)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> data;
        QSize size;
        QPoint inside;  // red
        QPoint outside; // the dialog face, or {-1, -1} when the frame covers all
    };
    const Case cases[] = {
        {"frame covering the screen",
         GifBuilder(8, 6, PALETTE).Control(5, 1).Image(0, 0, 8, 6, RED).Trailer().Data(),
         {8, 6},
         {7, 5},
         {-1, -1}},
        {"frame off the origin, no control extension",
         GifBuilder(10, 10, PALETTE).Image(3, 3, 4, 4, RED).Trailer().Data(),
         {10, 10},
         {4, 4},
         {1, 1}},
        {"second frame does not decode",
         GifBuilder(6, 6, PALETTE)
             .Control(5, 1)
             .Image(0, 0, 6, 6, RED)
             .Control(5, 1)
             .Image(0, 0, 0, 6, GREEN)
             .Trailer()
             .Data(),
         {6, 6},
         {2, 2},
         {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAnimatedPicture picture;
        ASSERT_TRUE(LoadBytes(picture, c.data));
        EXPECT_TRUE(picture.IsGif());
        EXPECT_EQ(picture.GetPictureSize(), c.size);
        EXPECT_EQ(picture.GetFrameCount(), 0);
        EXPECT_TRUE(picture.Draw());
        EXPECT_FALSE(picture.IsAnimating());
        const QImage shown = picture.GetPicture();
        EXPECT_EQ(shown.pixel(c.inside), Opaque(RED_RGB));
        if (c.outside.x() >= 0) {
            EXPECT_EQ(shown.pixel(c.outside), Face(picture));
        }
    }
}

// Cuts one three-frame GIF at several offsets with Prefix. Only frames whose data is complete
// before the cut are kept. Two or more of them play as an animation, one becomes a still, and none
// makes Load fail. A missing trailer alone loses nothing. Every case that loads shows blue, the
// first frame, at first.
TEST(AnimatedPicture, CutGifKeepsTheFramesBeforeTheCut)
{
    GifBuilder gif(4, 4, PALETTE);
    std::vector<size_t> starts;
    for (uint8_t colour : {BLUE, RED, GREEN}) {
        starts.push_back(gif.Size());
        gif.Control(FOREVER, 1).Image(0, 0, 4, 4, colour);
    }
    gif.Trailer();
    // 8 = control extension, 10 = image descriptor, 1 = LZW code size.
    const size_t intoImageData = 8 + 10 + 3;
    struct Case
    {
        const char* name;
        size_t length;
        bool loads;
        int frames; // 0: a still picture
    };
    // Example: starts[2] + 21 cuts into the third frame's data, so frames 0 and 1 remain and the
    // picture animates with 2 frames.
    const Case cases[] = {
        {"inside the third image", starts[2] + intoImageData, true, 2},
        {"inside the third control extension", starts[2] + 4, true, 2},
        {"trailer missing", gif.Size() - 1, true, 3},
        {"inside the second image", starts[1] + intoImageData, true, 0},
        {"inside the first image", starts[0] + intoImageData, false, 0},
        {"before any frame", starts[0], false, 0},
        {"inside the global colour table", 16, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAnimatedPicture picture;
        // Prefix yields the first length bytes of the built GIF.
        ASSERT_EQ(LoadBytes(picture, gif.Prefix(c.length)), c.loads);
        if (!c.loads) {
            ExpectEmpty(picture);
            continue;
        }
        EXPECT_EQ(picture.GetFrameCount(), c.frames);
        EXPECT_TRUE(picture.Draw());
        EXPECT_EQ(picture.IsAnimating(), c.frames > 1);
        if (c.frames > 1) {
            EXPECT_EQ(NextFramesShown(picture, 1), std::vector<int>{0});
        }
        EXPECT_EQ(picture.GetPicture().pixel(1, 1), Opaque(BLUE_RGB));
    }
}

// PNG, JPEG and BMP data decode into one still picture of its own size. The widget takes on that
// size and paints the picture, which grab reads back.
TEST(AnimatedPicture, OtherPicturesShowStill)
{
    const QRgb colour = qRgb(0x20, 0x60, 0xC0);
    struct Case
    {
        const char* format;
        int tolerance; // JPEG is lossy
    };
    // JPEG can shift the channels slightly, so its pixels are compared within 8 levels.
    for (const Case& c : {Case{"PNG", 0}, Case{"JPEG", 8}, Case{"BMP", 0}}) {
        SCOPED_TRACE(c.format);
        CAnimatedPicture picture;
        ASSERT_TRUE(LoadBytes(picture, EncodedPicture(c.format, colour)));
        EXPECT_FALSE(picture.IsGif());
        EXPECT_EQ(picture.GetPictureSize(), QSize(12, 7));
        EXPECT_EQ(picture.size(), QSize(12, 7));
        EXPECT_TRUE(picture.Draw());
        EXPECT_FALSE(picture.IsAnimating());
        EXPECT_TRUE(Near(picture.GetPicture().pixel(11, 6), colour, c.tolerance));
        // What the widget paints is the back buffer.
        const QImage painted = picture.grab().toImage();
        ASSERT_EQ(painted.size(), QSize(12, 7));
        EXPECT_TRUE(Near(painted.pixel(5, 3), colour, c.tolerance));
    }
}

// Each case first loads and starts the resource animation, then loads bad data. The failed Load
// must stop that animation and clear the old picture rather than keep it.
TEST(AnimatedPicture, RefusesWhatItCannotShowAndEndsEmpty)
{
    const std::vector<uint8_t> png = EncodedPicture("PNG", qRgb(1, 2, 3));
    struct Case
    {
        const char* name;
        std::vector<uint8_t> data;
    };
    // The 65535 x 65535 screen is refused even though its one frame is 2 x 2, so the logical
    // screen size alone can make Load fail.
    const Case cases[] = {
        {"nothing", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"GIF signature alone", {'G', 'I', 'F'}},
        {"GIF without frames", GifBuilder(4, 4, PALETTE).Comment("none").Trailer().Data()},
        {"only a plain-text frame", GifBuilder(4, 4, PALETTE).PlainText("hi").Trailer().Data()},
        {"logical screen of 65535 x 65535",
         GifBuilder(65535, 65535, PALETTE).Image(0, 0, 2, 2, RED).Trailer().Data()},
        {"PNG signature alone", {png.begin(), png.begin() + 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAnimatedPicture picture;
        ASSERT_TRUE(picture.Load(129, "GIF"));
        ASSERT_TRUE(picture.Draw());
        EXPECT_FALSE(LoadBytes(picture, c.data));
        ExpectEmpty(picture);
    }
}

// Three frames share one 8 x 8 screen, and the second frame's disposal decides what the third
// draws over. Disposal 1 keeps the red square, and 2 clears its rectangle to the face. Disposal 3
// restores what was there before red: blue at row 5, and face at row 7, which the blue frame never
// covered.
TEST(AnimatedPicture, DisposalDecidesWhatTheNextFrameDrawsOn)
{
    struct Case
    {
        int disposal;
        uint32_t at35; // while the third frame shows
        uint32_t at37;
    };
    const Case cases[] = {{1, RED_RGB, RED_RGB}, {2, FACE, FACE}, {3, BLUE_RGB, FACE}};
    for (const Case& c : cases) {
        SCOPED_TRACE("disposal " + std::to_string(c.disposal));
        // Blue over the top 6 rows; red 4 x 4 reaching the bottom rows; green
        // 2 x 2 at the corner with one transparent pixel.
        GifBuilder gif(8, 8, PALETTE);
        gif.Control(FOREVER, 1).Image(0, 0, 8, 6, BLUE);
        gif.Control(FOREVER, c.disposal).Image(2, 4, 4, 4, RED);
        // WHITE is the transparent index here, so the white pixel at (1, 0) leaves the blue below
        // it showing.
        gif.Control(FOREVER, 1, WHITE).Image(0, 0, 2, 2, {GREEN, WHITE, GREEN, GREEN});
        gif.Trailer();
        CAnimatedPicture picture;
        ASSERT_TRUE(LoadBytes(picture, gif.Data()));
        ASSERT_EQ(picture.GetFrameCount(), 3);
        // Maps FACE to the widget's actual window colour, which depends on the style, and every
        // real colour to its opaque form.
        auto colour = [&picture](uint32_t rgb) {
            return rgb == FACE ? Face(picture) : Opaque(rgb);
        };

        ASSERT_EQ(Step(picture), 0);
        QImage shown = picture.GetPicture();
        EXPECT_EQ(shown.pixel(3, 5), colour(BLUE_RGB));
        EXPECT_EQ(shown.pixel(3, 7), colour(FACE));

        ASSERT_EQ(Step(picture), 1);
        shown = picture.GetPicture();
        EXPECT_EQ(shown.pixel(3, 5), colour(RED_RGB));
        EXPECT_EQ(shown.pixel(3, 7), colour(RED_RGB));
        EXPECT_EQ(shown.pixel(0, 0), colour(BLUE_RGB));

        ASSERT_EQ(Step(picture), 2);
        shown = picture.GetPicture();
        EXPECT_EQ(shown.pixel(3, 5), colour(c.at35));
        EXPECT_EQ(shown.pixel(3, 7), colour(c.at37));
        EXPECT_EQ(shown.pixel(0, 0), colour(GREEN_RGB));
        EXPECT_EQ(shown.pixel(1, 0), colour(BLUE_RGB)); // transparent: what was there

        // Round again: the screen is cleared before the first frame.
        ASSERT_EQ(Step(picture), 0);
        shown = picture.GetPicture();
        EXPECT_EQ(shown.pixel(3, 5), colour(BLUE_RGB));
        EXPECT_EQ(shown.pixel(3, 7), colour(FACE));
        EXPECT_EQ(shown.pixel(0, 0), colour(BLUE_RGB));
    }
}

// A frame with no control extension gets delay -1. FrameWaitMs gives 100 ms for -1 and for any
// delay below 5; from 5 upward it is the delay times 10, for example 65535 gives 655350.
TEST(AnimatedPicture, FramesWithoutAControlExtensionWait100ms)
{
    // Plain text is drawn by no decoder, so that frame drops out.
    GifBuilder gif(4, 4, PALETTE);
    // The control extension stands before the plain text, so the blue image after that text has
    // none of its own, and both frames report -1.
    gif.Image(0, 0, 4, 4, RED).Control(5, 1).PlainText("wait").Image(0, 0, 4, 4, BLUE).Trailer();
    CAnimatedPicture picture;
    ASSERT_TRUE(LoadBytes(picture, gif.Data()));
    ASSERT_EQ(picture.GetFrameCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(picture.GetFrame(i).delay, -1);
    }

    struct Case
    {
        int delay;
        uint32_t waitMs;
    };
    const Case cases[] = {{-1, 100}, {0, 100}, {4, 100}, {5, 50}, {12, 120}, {65535, 655350}};
    for (const Case& c : cases) {
        EXPECT_EQ(CAnimatedPicture::FrameWaitMs(c.delay), c.waitMs) << "delay " << c.delay;
    }
}

// Stop on an idle picture is harmless, and Load, UnLoad and destruction each end a running
// animation. The second block destroys a shown widget mid-animation, then pumps events so anything
// still queued for it runs.
TEST(AnimatedPicture, OwnerEndsTheAnimationThread)
{
    const std::vector<uint8_t> still =
        GifBuilder(4, 4, PALETTE).Image(0, 0, 4, 4, RED).Trailer().Data();
    {
        CAnimatedPicture picture;
        picture.Stop(); // nothing to stop
        ASSERT_TRUE(picture.Load(129, "GIF"));
        ASSERT_TRUE(picture.Draw());
        EXPECT_TRUE(picture.Draw()); // still the one thread
        // Two frames still arrive, so the second Draw left the one animation running.
        EXPECT_EQ(NextFramesShown(picture, 2).size(), 2u);

        // Loading another picture stops the animation first.
        ASSERT_TRUE(LoadBytes(picture, still));
        EXPECT_FALSE(picture.IsAnimating());
        EXPECT_TRUE(picture.Draw());
        EXPECT_EQ(picture.GetPicture().pixel(0, 0), Opaque(RED_RGB));

        ASSERT_TRUE(picture.Load(129, "GIF"));
        ASSERT_TRUE(picture.Draw());
        picture.UnLoad();
        ExpectEmpty(picture);
    }
    {
        // Destroyed while animating and shown, with repaints still queued.
        auto picture = std::make_unique<CAnimatedPicture>();
        picture->show();
        ASSERT_TRUE(picture->Load(129, "GIF"));
        ASSERT_TRUE(picture->Draw());
        EXPECT_EQ(NextFramesShown(*picture, 2).size(), 2u);
        // 120 ms spans more than two 50 ms frame waits, so the animation is mid-run when the
        // widget is destroyed.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        picture.reset();
        QCoreApplication::processEvents();
    }
}
