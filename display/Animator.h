// TZelkGIFAnimator (unit GIFCtrl), the control that shows a GIF image and plays its
// frames. It owns its Image (never replaced: loading and assigning change its
// content) and its FrameTimer; each tick moves to the next frame, reports it,
// repaints, and sets the timer to the new frame's display time. The picture of a
// frame is composed over the frames before it by TFrameComposer (compose/).
//
// Threads. The main thread runs the setters, painting and (by default) the ticks,
// which the timer's worker hands over with Synchronize. With AsyncDrawing on, the
// tick runs on the worker: it advances and repaints there, and hands OnFrameChanged
// and the loop-end stop to the main thread. The worker reads the properties while
// the main thread sets them, so they are atomics; PaintLock guards the image and
// the composition cache, the control's canvas lock keeps a worker's paint and a
// main-thread paint apart. Lock order: PaintLock, canvas lock, bitmap canvas locks.
//
// Two decisions make the asynchronous tick safe:
//
// 1. The tick never waits for the main thread while it holds a lock. It runs in
//    three locked stretches with the hand-offs between them:
//      [PaintLock] advance FrameIndex
//      hand OnFrameChanged to the main thread (no lock held)
//      [PaintLock, canvas lock] repaint; [PaintLock] interval of the frame shown,
//      and whether a non-looping run ended
//      hand the stop to the main thread (no lock held)
//    A main-thread setter waits for PaintLock and a main-thread paint for the
//    canvas lock only while the worker works, never while the worker waits for the
//    main thread, so the two cannot wait for each other; an OnFrameChanged or
//    OnStop handler may use every property of the animator, free it included. The
//    order advance, OnFrameChanged, repaint, interval, stop stays. What the main
//    thread does between two stretches is seen by the next one: a FrameIndex set
//    there is the frame repainted, an image loaded there is the image repainted, a
//    stop there makes the loop-end stop a no-op (no second OnStop).
//    The alternative, keeping the locks and having the main thread run handed-over
//    calls while it waits for them, still deadlocks as soon as such a call (an
//    event handler) takes PaintLock itself.
// 2. The tick sets FrameTimer's Interval on the worker itself. The timer then only
//    records the new interval for the worker's next sleep and never leaves its
//    worker stopped while it should run; the tick sets it under PaintLock, like
//    every main-thread setter that sets it, and Animate := False (which takes no
//    lock) only switches the timer off, which a concurrent interval change does
//    not undo.
//
// 3. The frames after the one shown are decoded ahead on a thread of their own
//    (TFramesAhead), whichever thread ticks, which reads only their coded data and
//    takes no lock of the animator; the tick hands the pictures to the frames
//    under PaintLock, and every change of the image's frames waits for the decode
//    under way first. A tick waits for no frame but its own.
//
// Freeing the animator stops the timer and waits for a tick under way before
// anything the tick uses goes (EndPlaying); a tick handed to the main thread and
// not yet run is dropped. Freed from inside a handed-over event (OnFrameChanged,
// OnStop), the worker's tick notices when the call returns and touches nothing
// more.
//
// Change the image through Image (LoadFromFile, LoadFromStream, ReadData, Assign,
// AppendFrame, the clipboard, ConvertToGray) or SetImage: those hold PaintLock for
// the whole change and wait for the frame being decoded ahead, so neither a tick
// on the worker nor the thread decoding ahead sees a half-changed image. Other
// changes of the image's fields are for a stopped animator.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "compose/FrameComposer.h"
#include "display/FramesAhead.h"
#include "display/ImageControl.h"
#include "display/FrameTimer.h"
#include "gif/ZelkGIF.h"

namespace zelk {

class TZelkGIFAnimator : public TZelkImageControl {
public:
    ZELK_CLASS_NAME(TZelkGIFAnimator)
    // 105 x 105, AutoSize on, an empty image, a stopped timer; Loop and Transparent on.
    explicit TZelkGIFAnimator(TComponent* owner);
    // Fires no event from its first step on.
    ~TZelkGIFAnimator() override;

    // Properties (defaults: AsyncDrawing, Animate, Center, Stretch false; FrameIndex
    // 0; Loop, Transparent and AutoSize true). Setters ignore a value equal to the
    // current one.
    bool AsyncDrawing() const { return asyncDrawing_.load(); }
    void SetAsyncDrawing(bool value);
    // Starts and stops the timer; playing resumes at the frame shown. An image of
    // fewer than two frames never ticks, although Animate is true.
    bool Animate() const { return animate_.load(); }
    void SetAnimate(bool value);
    bool Center() const { return center_.load(); }
    void SetCenter(bool value);
    // Shows frame value (ignored outside 0..FrameCount-1); playing goes on from it.
    int FrameIndex() const { return frameIndex_.load(); }
    void SetFrameIndex(int value);
    // The animator's own image; load files into it. SetImage copies value into it.
    TGIFImage* Image() const { return image_.get(); }
    void SetImage(TGIFImage* value);
    // Start again at frame 0 after the last frame; otherwise stop there.
    bool Loop() const { return loop_.load(); }
    void SetLoop(bool value) { loop_.store(value); }
    // While Loop is on: play as many times as the image's loop extension says, as
    // browsers count it (no extension: once; a count of N: N + 1 times; 0: for
    // ever), and stop on the last frame. Off by default: Loop alone decides.
    bool LoopCountHonoured() const { return loopCountHonoured_.load(); }
    void SetLoopCountHonoured(bool value) { loopCountHonoured_.store(value); }
    // How fast it plays: every display time is divided by it (0.5 plays at half
    // speed, 2 at double). 1 by default; a value of 0 or less is ignored.
    double Speed() const { return speed_.load(); }
    void SetSpeed(double value);
    bool Stretch() const { return stretch_.load(); }
    void SetStretch(bool value);
    // Draw the picture's key colour transparent over the parent.
    bool Transparent() const { return transparent_.load(); }
    void SetTransparent(bool value);

    // Reading a file while it shows, for a file too large to read before its first
    // frame shows. StartReading empties Image and reads the header and the first
    // frame from data's position (TGIFImage::StartReading, ReadNextFrame) and shows
    // it as a load does, OnChange included; it raises what the reader raises, and
    // the first frame's decoding error. ReadMoreFrames adds the frames that follow,
    // one at least, until the deadline passes or none are left, and says whether
    // any are left; data may have grown meanwhile but keep the bytes read. While
    // frames are to come a run waits at the last frame read instead of ending or
    // going back to frame 0. Both hold PaintLock as a load does; an error leaves
    // the frames read so far, and like StopReading ends the frames to come.
    void StartReading(TMemoryStream& data);
    bool ReadMoreFrames(TMemoryStream& data, std::chrono::steady_clock::time_point deadline);
    bool FramesToCome() const { return framesToCome_.load(); }
    void StopReading();

    // When the frames after the one shown are decoded ahead on a thread of their
    // own (by default when the machine's load leaves a core free).
    TDecodeAhead DecodeAhead() const;
    void SetDecodeAhead(TDecodeAhead value);

    // The picture of the frame shown, composed as for the screen and copied for
    // the caller, with its key colour (clNone when it has none) in key; nullptr
    // for an image without frames. Decoding errors pass on.
    std::unique_ptr<TBitmap> CopyFrameShown(TColor& key);

    TZelkTimer* FrameTimer() const { return frameTimer_; }
    // The display time of frame FrameIndex in ms: its delay clamped to 50..10000 (0
    // gives 50); 0 when FrameIndex is out of range or the image has under 2 frames.
    // The timer runs it divided by Speed.
    int FrameInterval();

    // Events, Sender = the animator. OnChange: the image loaded, was assigned or
    // turned gray. OnFrameChanged: FrameIndex changed (by a tick or the setter).
    TNotifyEvent OnStart() const;
    void SetOnStart(TNotifyEvent handler);
    TNotifyEvent OnStop() const;
    void SetOnStop(TNotifyEvent handler);
    TNotifyEvent OnChange() const;
    void SetOnChange(TNotifyEvent handler);
    TNotifyEvent OnFrameChanged() const;
    void SetOnFrameChanged(TNotifyEvent handler);

    // The image's change notification: drops the composed picture, shows the image's
    // selected frame, refreshes, fires OnChange.
    void HandleImageChange(TObject* sender);
    // The tick (the timer's OnTimer while playing).
    void AdvanceFrame(TObject* sender);
    // Stops at the end of a non-looping run.
    void StopAtLoopEnd();

protected:
    // Proposes the logical screen's size (only the height with alTop/alBottom, only
    // the width with alLeft/alRight); keeps the size for an empty image.
    bool CanAutoSize(int& newWidth, int& newHeight) override;
    void Paint() override;
    // Composes the frame shown; the changed area is what the composition changed,
    // placed as the picture is drawn.
    TRect PrepareImage() override;
    bool ImageHidesBackground() override;
    // The composed picture itself, when a whole render would show just that.
    std::shared_ptr<TSurface> PaintedPicture() override;
    void DrawImageContent() override;
    // Sizes the control to the logical screen (AutoSize, a non-empty image).
    void AdjustSize() override;
    HPALETTE GetPalette() override;
    void WMSize(TMessage& message) override;

    // Stops playing for good: no event fires from here on, and no tick is under way
    // when it returns. The destructor calls it first; a descendant that overrides
    // what a tick calls (painting, the Do* operations) calls it first in its own
    // destructor, before its part of the object goes while a worker still paints.
    void EndPlaying();

    virtual void DoChange();
    virtual void DoFrameChanged();
    virtual void DoStart();
    virtual void DoStop();

    // The picture of frame index (clamped to the frames there are); key comes in as
    // clNone and comes back as the picture's key colour when it has one.
    TBitmap* ComposeFrame(int index, TColor& key);
    TBitmap* ComposedBitmap() const { return composer_->ComposedBitmap(); }
    int ComposedIndex() const { return composer_->ComposedIndex(); }
    TColor ComposedKey() const { return composer_->ComposedKey(); }

private:
    class TAnimatorImage;
    class TPaintLockScope;
    struct TLife;

    TNotifyEvent Handler(const TNotifyEvent& handler) const;
    void SetHandler(TNotifyEvent& handler, TNotifyEvent value);
    TImageDrawOptions DrawOptions() const;
    void SetDrawOption(std::atomic<bool>& option, bool value);
    void ApplyFrameInterval();
    bool TickCanRun();
    // Under PaintLock, on the tick's thread: the frames decoded ahead handed to
    // their frames, the frame shown decoded, the next ones queued.
    void ReadyFrames();
    // Under PaintLock: the frame that follows index, or -1 when the image's loop
    // count is used up and the run ends on index; index itself while it is the
    // last frame read and more are to come.
    int NextFrame(int index);
    // Stops at the end of a run: on the main thread, handed over from a worker.
    void EndRun(const std::shared_ptr<TLife>& life);
    // The runs back to frame 0 that the image's loop extension allows from here.
    void CountRunsFromHere();
    // Composes frame index; a failure stops playing and passes on once (see
    // failedFrame_).
    TBitmap* ComposeOrFail(int index, TColor& key, bool transparent);

    std::atomic<bool> animate_{false};
    std::unique_ptr<TGIFImage> image_;
    TZelkTimer* frameTimer_ = nullptr;  // owned as a component
    std::atomic<int> frameIndex_{0};
    std::atomic<bool> stretch_{false};
    std::atomic<double> speed_{1.0};
    std::atomic<bool> loop_{true};
    std::atomic<bool> center_{false};
    std::atomic<bool> transparent_{true};
    std::unique_ptr<TFrameComposer> composer_;
    std::atomic<bool> asyncDrawing_{false};
    // The frames after the one shown, decoded on a thread of their own. Used under
    // PaintLock; cancelled before the image's frames change.
    std::unique_ptr<TFramesAhead> framesAhead_ = std::make_unique<TFramesAhead>();
    std::atomic<bool> loopCountHonoured_{false};
    // Between StartReading and the end of reading: the last frame is not the last.
    std::atomic<bool> framesToCome_{false};
    // Returns to frame 0 left before the run ends; -1 for ever.
    int wrapsLeft_ = -1;
    // The frame whose composition failed, until the image changes: repaints show
    // the control's background instead of composing it again, so a frame that cannot
    // be decoded is reported once and not on every paint; ticks do not leave it.
    std::atomic<int> failedFrame_{-1};
    // Under the canvas lock, from PrepareImage to DrawImageContent of one paint:
    // the frame is composed and the options it was placed with.
    bool prepared_ = false;
    TImageDrawOptions preparedOptions_;

    mutable std::mutex handlersMutex_;
    TNotifyEvent onStart_, onStop_, onChange_, onFrameChanged_;

    // Shared with the ticks under way: says the animator is going away.
    std::shared_ptr<TLife> life_;
};

}  // namespace zelk
