/*
 * Shows a still picture or an animated GIF in a widget. Load, from a Qt resource or from bytes,
 * always unloads first, splits a GIF into frames that are decoded one by one within a memory
 * budget, and ends with PrepareDC, which sizes a back buffer and marks the widget ready. Draw then
 * either paints the still picture into the back buffer or starts a thread running AnimationLoop,
 * which composites frames into that buffer and queues FrameReady to the GUI thread, where
 * paintEvent draws the buffer. m_bufferLock guards the back buffer between the two threads, and
 * Stop, which UnLoad and the destructor call, joins the thread before any frame data is dropped.
 */
#include "CAnimatedPicture.h"

#include "CGifFrameSplitter.h"
#include "CLogger.h"
#include "CSignalStack.h"
#include "ThreadName.h"

#include <QByteArrayView>
#include <QFile>
#include <QMetaObject>
#include <QPainter>

#include <system_error>

// Q_INIT_RESOURCE must stand outside any namespace. A static library's
// resources are linked in only when something refers to them.
static void InitPictureResources()
{
    Q_INIT_RESOURCE(moravel);
}

namespace {

// 256 MiB of 4-byte pixels, the most a load may decode in all (the back
// buffer and every frame together), whatever sizes the data claims.
constexpr qint64 MAX_PICTURE_BYTES = qint64{256} << 20;

qint64 PictureBytes(int width, int height)
{
    // Widened to 64 bits before multiplying: an 8192 x 8192 picture needs 268,435,456 bytes, which
    // is exactly the whole budget.
    return qint64{width} * height * 4;
}

QImage Decode(std::span<const uint8_t> data, const char* format)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data.data()),
                               static_cast<qsizetype>(data.size()));
    // A null format lets Qt recognise the image type from its content.
    QImage picture = QImage::fromData(bytes, format);
    if (picture.isNull()) {
        return picture;
    }
    // Converted to the back buffer's own format, so drawing into it needs no conversion per frame.
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

CAnimatedPicture::CAnimatedPicture(QWidget* parent) : QWidget(parent)
{
    // FrameReady is emitted on the animation thread; the queued connection runs this lambda on the
    // GUI thread, and since the context object is this, the lambda is dropped once the widget is
    // gone.
    connect(
        this, &CAnimatedPicture::FrameReady, this,
        [this](int index) {
            update();
            emit FrameShown(index);
        },
        Qt::QueuedConnection);
}

CAnimatedPicture::~CAnimatedPicture()
{
    // The animation thread must be joined before the members it uses are destroyed.
    UnLoad();
}

bool CAnimatedPicture::Load(int resourceId, const char* resourceType)
{
    // Shared by every instance, so the resources are registered only once per process.
    static std::once_flag resourcesReady;
    std::call_once(resourcesReady, InitPictureResources);
    UnLoad();
    QFile resource(
        QStringLiteral(":/%1/%2").arg(QString::fromLatin1(resourceType)).arg(resourceId));
    if (!resource.open(QIODevice::ReadOnly)) {
        MORAVEL_LOG(2, "no resource %d of type %s", resourceId, resourceType);
        return false;
    }
    const QByteArray bytes = resource.readAll();
    return Load(bytes.constData(), static_cast<size_t>(bytes.size()));
}

bool CAnimatedPicture::Load(const void* data, size_t size)
{
    UnLoad();
    if (data == nullptr || size == 0) {
        return false;
    }
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), size);
    bool loaded = false;
    // m_isGif stays set even if LoadGif fails; the UnLoad below clears it again.
    if (CGifFrameSplitter::IsGif(bytes)) {
        m_isGif = true;
        loaded = LoadGif(bytes);
    } else {
        m_single = Decode(bytes, nullptr);
        loaded = !m_single.isNull() && PrepareDC(m_single.width(), m_single.height());
    }
    if (!loaded) {
        MORAVEL_LOG(2, "cannot show a picture of %zu bytes", size);
        // Clears whatever was built before the failure, such as frames that were decoded before
        // PrepareDC refused the size.
        UnLoad();
    }
    return loaded;
}

bool CAnimatedPicture::LoadGif(std::span<const uint8_t> data)
{
    CGifFrameSplitter splitter;
    if (!splitter.Parse(data) || splitter.GetFrames().empty()) {
        return false;
    }
    const int screenWidth = splitter.GetScreenWidth();
    const int screenHeight = splitter.GetScreenHeight();
    // The back buffer for the logical screen is charged first; a 400 x 300 screen takes 480,000
    // bytes of the budget.
    qint64 budget = MAX_PICTURE_BYTES - PictureBytes(screenWidth, screenHeight);
    if (budget < 0) {
        return false;
    }
    const std::vector<GIF_FRAME_INFO>& frames = splitter.GetFrames();
    for (size_t i = 0; i < frames.size(); ++i) {
        const GIF_FRAME_INFO& info = frames[i];
        const qint64 needed = PictureBytes(info.width, info.height);
        // The check uses the size the frame claims, before decoding; the first frame that does not
        // fit ends the loop, so later frames are dropped even if they are small.
        if (needed > budget) {
            MORAVEL_LOG(2, "GIF frames from %zu on exceed the picture budget", i);
            break;
        }
        // Plain text is drawn by no decoder: such a frame fails here and is
        // skipped, as is any frame that does not decode.
        QImage picture = Decode(splitter.BuildFrameGif(i), "gif");
        if (picture.isNull()) {
            MORAVEL_LOG(2, "GIF frame %zu does not decode, skipped", i);
            continue;
        }
        // Only frames that decoded are charged against the budget.
        budget -= needed;
        PictureFrame frame;
        frame.width = picture.width();
        frame.height = picture.height();
        frame.picture = std::move(picture);
        frame.left = info.left;
        frame.top = info.top;
        frame.delay = info.delay;
        frame.disposal = info.disposal;
        m_frames.push_back(std::move(frame));
    }
    if (m_frames.empty()) {
        return false;
    }
    // A single-frame GIF becomes m_single and its frame list is emptied, so Draw handles it like
    // any still picture.
    if (m_frames.size() == 1) {
        // One frame is a still picture of the logical screen, the frame at its place.
        const PictureFrame& only = m_frames.front();
        m_single = QImage(screenWidth, screenHeight, QImage::Format_ARGB32_Premultiplied);
        // A null image here means the allocation of the screen-sized picture failed.
        if (m_single.isNull()) {
            return false;
        }
        m_single.fill(Qt::transparent);
        QPainter painter(&m_single);
        painter.drawImage(only.left, only.top, only.picture);
        painter.end();
        m_frames.clear();
    }
    // The back buffer takes the logical screen's size, not the size of a frame.
    return PrepareDC(screenWidth, screenHeight);
}

bool CAnimatedPicture::PrepareDC(int width, int height)
{
    if (width <= 0 || height <= 0 || PictureBytes(width, height) > MAX_PICTURE_BYTES) {
        return false;
    }
    QImage buffer(width, height, QImage::Format_ARGB32_Premultiplied);
    if (buffer.isNull()) {
        return false;
    }
    // The dialog's face, so the picture's transparent parts and cleared
    // areas blend into the dialog.
    m_background = palette().color(QPalette::Window);
    buffer.fill(m_background);
    {
        // Swapped under the lock because paintEvent and GetPicture may read the buffer at the same
        // time.
        std::lock_guard<std::mutex> guard(m_bufferLock);
        m_backBuffer = std::move(buffer);
    }
    m_width = width;
    m_height = height;
    resize(width, height);
    updateGeometry();
    // Set last, after the buffer and size are in place; Draw does nothing until it is set.
    m_ready = true;
    update();
    return true;
}

bool CAnimatedPicture::Draw()
{
    if (!m_ready) {
        return false;
    }
    if (m_frames.size() > 1) {
        // A thread that is already running is left alone, so repeated Draw calls never start a
        // second one.
        if (m_thread.joinable()) {
            return true;
        }
        try {
            m_thread = std::thread([this] { AnimationLoop(); });
        } catch (const std::system_error& error) {
            MORAVEL_LOG(2, "cannot start the animation thread: %s", error.what());
            return false;
        }
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(m_bufferLock);
        // The still picture is drawn over the background, so its transparent parts show the
        // dialog's colour.
        m_backBuffer.fill(m_background);
        QPainter painter(&m_backBuffer);
        painter.drawImage(QRect(0, 0, m_width, m_height), m_single);
    }
    update();
    return true;
}

void CAnimatedPicture::Stop()
{
    if (!m_thread.joinable()) {
        return;
    }
    // The flag stops the loop between frames, and the event cuts short a frame wait already in
    // progress.
    m_exit = true;
    m_exitEvent.Set();
    // No time limit: a thread left running would draw into a freed buffer.
    m_thread.join();
    // Both are reset so that the next Draw starts a thread that waits normally.
    m_exitEvent.Reset();
    m_exit = false;
}

void CAnimatedPicture::UnLoad()
{
    // The thread must be stopped before the frames and buffers it reads are cleared.
    Stop();
    m_single = QImage();
    m_frames.clear();
    m_saved = QImage();
    {
        std::lock_guard<std::mutex> guard(m_bufferLock);
        m_backBuffer = QImage();
    }
    m_width = 0;
    m_height = 0;
    m_background = Qt::white;
    m_isGif = false;
    m_ready = false;
    m_currentFrame = 0;
    // -1 means no frame is left on screen, so the next AnimationLoop starts at m_currentFrame
    // without disposing of anything.
    m_shownFrame = -1;
    updateGeometry();
    update();
}

PictureFrame CAnimatedPicture::GetFrame(int index) const
{
    // Out-of-range indices, including any index on a still picture, return a default-built frame.
    if (index < 0 || index >= GetFrameCount()) {
        return {};
    }
    return m_frames[static_cast<size_t>(index)];
}

QImage CAnimatedPicture::GetPicture() const
{
    std::lock_guard<std::mutex> guard(m_bufferLock);
    // Copied under the lock, so the caller gets a whole frame even while the animation thread is
    // drawing.
    return m_backBuffer.copy();
}

uint32_t CAnimatedPicture::FrameWaitMs(int delay)
{
    // GIF delays are in hundredths of a second: a delay of 8 waits 80 ms, while anything below 5,
    // including 0, waits 100 ms.
    return delay >= 5 ? static_cast<uint32_t>(delay) * 10 : 100;
}

QSize CAnimatedPicture::sizeHint() const
{
    return m_ready ? QSize(m_width, m_height) : QWidget::sizeHint();
}

void CAnimatedPicture::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // The lock keeps the animation thread from drawing into the buffer while it is being painted.
    std::lock_guard<std::mutex> guard(m_bufferLock);
    if (!m_backBuffer.isNull()) {
        painter.drawImage(0, 0, m_backBuffer);
    }
}

void CAnimatedPicture::AnimationLoop()
{
    CSignalStack signalStack;
    SetCurrentThreadName("animation");
    // A frame left on screen by Stop had its time: go on after it.
    if (m_shownFrame >= 0) {
        DisposeOf(m_shownFrame);
        Advance();
    }
    while (!m_exit) {
        const int index = m_currentFrame;
        ShowFrame(index);
        m_shownFrame = index;
        // No widget calls on this thread: the repaint is queued to the GUI
        // thread, and dropped with the control if it is gone by then.
        emit FrameReady(index);
        const uint32_t waitMs = FrameWaitMs(m_frames[static_cast<size_t>(index)].delay);
        // Wait returns true when Stop sets the event; m_exit is checked as well, in case Stop set
        // the flag without the wait seeing the event.
        if (m_exitEvent.Wait(waitMs) || m_exit) {
            break;
        }
        // A frame is disposed of only after its full delay, just before the next frame is drawn.
        DisposeOf(index);
        m_shownFrame = -1;
        Advance();
    }
}

void CAnimatedPicture::ShowFrame(int index)
{
    const PictureFrame& frame = m_frames[static_cast<size_t>(index)];
    const QRect area(frame.left, frame.top, frame.width, frame.height);
    std::lock_guard<std::mutex> guard(m_bufferLock);
    // Disposal 3 restores what was there before, so the area is saved before the frame covers it.
    if (frame.disposal == 3) {
        m_saved = m_backBuffer.copy(area);
    }
    QPainter painter(&m_backBuffer);
    painter.drawImage(area.topLeft(), frame.picture);
}

void CAnimatedPicture::DisposeOf(int index)
{
    const PictureFrame& frame = m_frames[static_cast<size_t>(index)];
    const QRect area(frame.left, frame.top, frame.width, frame.height);
    std::lock_guard<std::mutex> guard(m_bufferLock);
    // Disposal 2 clears the frame's area to the background and 3 puts the saved area back; any
    // other value leaves the frame in place under the next one.
    if (frame.disposal == 2) {
        QPainter painter(&m_backBuffer);
        painter.fillRect(area, m_background);
    } else if (frame.disposal == 3 && !m_saved.isNull()) {
        QPainter painter(&m_backBuffer);
        // Source mode makes the saved pixels replace the area, including transparent ones, instead
        // of blending over it.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(area.topLeft(), m_saved);
    }
    m_saved = QImage();
}

void CAnimatedPicture::Advance()
{
    int next = m_currentFrame + 1;
    // After the last frame the loop restarts on a cleared buffer: with 3 frames the order is 0, 1,
    // 2, then 0 again over the background.
    if (next >= GetFrameCount()) {
        next = 0;
        std::lock_guard<std::mutex> guard(m_bufferLock);
        m_backBuffer.fill(m_background);
    }
    m_currentFrame = next;
}
