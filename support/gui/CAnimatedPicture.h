#pragma once

#include "CEvent.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

// One decoded frame of an animated GIF.
struct PictureFrame
{
    QImage picture; // exactly the frame's rectangle
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    int delay = -1;   // hundredths of a second as stored; -1 without a control extension
    int disposal = 0; // 0-7; 2 restores the background, 3 what the frame covered
};

// The "please wait" picture: a still picture from memory or from a
// compiled-in resource, or a GIF of several frames animated by a thread the
// control owns. That thread renders into a back buffer shared with painting
// under a lock and asks for repaints by queued calls only. Every operation
// belongs to the GUI thread.
class CAnimatedPicture : public QWidget
{
    Q_OBJECT

public:
    explicit CAnimatedPicture(QWidget* parent = nullptr);
    ~CAnimatedPicture() override;
    CAnimatedPicture(const CAnimatedPicture&) = delete;
    CAnimatedPicture& operator=(const CAnimatedPicture&) = delete;

    // The compiled-in resource of that id and type (129, "GIF"): true when it
    // exists and Load(data, size) takes it.
    bool Load(int resourceId, const char* resourceType);
    // Unloads, then reads a GIF (split into frames here, each decoded alone)
    // or any other picture Qt decodes, and sizes the control to it. false, and
    // the control empty, when nothing could be decoded. The data is not kept.
    bool Load(const void* data, size_t size);
    // Starts showing: a still picture is drawn at once; several frames start
    // the animation thread (a second call while it runs changes nothing).
    // true when showing; false when nothing is loaded or no thread could start.
    bool Draw();
    // Ends the animation and waits for its thread; the frame shown stays.
    // The next Draw goes on with the frame after it.
    void Stop();
    // Stops and forgets the picture: no frames, no size, white background.
    void UnLoad();

    bool IsReady() const { return m_ready; }
    bool IsGif() const { return m_isGif; }
    bool IsAnimating() const { return m_thread.joinable(); }
    QSize GetPictureSize() const { return {m_width, m_height}; }
    // Frames of an animation; 0 for a still picture.
    int GetFrameCount() const { return static_cast<int>(m_frames.size()); }
    // An empty frame for an index out of range.
    PictureFrame GetFrame(int index) const;
    int GetCurrentFrame() const { return m_currentFrame; }
    // A copy of what painting shows (null when empty).
    QImage GetPicture() const;

    // How long a frame stays: 10 x delay ms from 5 hundredths up, else 100 ms
    // (also for -1, a frame without a control extension).
    static uint32_t FrameWaitMs(int delay);

    QSize sizeHint() const override;

signals:
    // A frame of the animation reached the back buffer; delivered on the GUI thread.
    void FrameShown(int index);
    // Raised by the animation thread; queued to the GUI thread, which repaints
    // and raises FrameShown.
    void FrameReady(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool LoadGif(std::span<const uint8_t> data);
    bool PrepareDC(int width, int height);
    void AnimationLoop();
    void ShowFrame(int index);
    void DisposeOf(int index);
    void Advance();

    int m_width = 0;
    int m_height = 0;
    QColor m_background{Qt::white}; // fixed while the animation thread runs
    bool m_isGif = false;
    bool m_ready = false;
    std::atomic<bool> m_exit{false};
    std::atomic<int> m_currentFrame{0};
    int m_shownFrame = -1; // left on screen by a Stop; animation thread or stopped control only
    QImage m_saved;        // disposal 3: what the shown frame covers; likewise

    mutable std::mutex m_bufferLock;
    QImage m_backBuffer; // under m_bufferLock

    std::thread m_thread;
    CEvent m_exitEvent{true, false};
    QImage m_single;                    // a still picture at picture size
    std::vector<PictureFrame> m_frames; // unchanged while the animation thread runs
};
