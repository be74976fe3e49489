// The animator drawing on its timer's worker (AsyncDrawing), or ticking on the
// main thread while its frames are decoded ahead, while the main thread uses it;
// run under ThreadSanitizer too. A watchdog ends a test that hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>

#include "AnimatorFixtures.h"

namespace zelk {
namespace {

using test::AnimationGif;
using test::AnimatorOnForm;
using test::GifFrame;
using test::LoadInto;
using test::PlainAnimation;
using test::PumpFor;
using test::PumpUntil;
using test::Watchdog;

constexpr std::chrono::seconds kHangBound{60};
using OnForm = AnimatorOnForm<TZelkGIFAnimator>;

// Counts the pictures made on a worker: the ticks that advanced and composed there
// (whether they then rendered or handed the composed picture over as it is).
class CountingAnimator : public TZelkGIFAnimator {
public:
    explicit CountingAnimator(TComponent* owner) : TZelkGIFAnimator(owner) {}
    ~CountingAnimator() override { EndPlaying(); }  // a worker may be in PrepareImage
    std::atomic<int> workerDraws{0};

protected:
    TRect PrepareImage() override {
        if (!InMainThread()) ++workerDraws;
        return TZelkGIFAnimator::PrepareImage();
    }
};

// Four frames of 48 x 32 at the shortest frame time, a keyed patch among them, so
// that a tick composes, extends, rebuilds and keys.
test::Bytes BusyAnimation() {
    const std::string r(48, 'r'), g(24, 'g'), b(48, 'b'), y(48, 'y');
    return AnimationGif(48, 32,
                        {GifFrame{std::vector<std::string>(32, r), 0},
                         GifFrame{std::vector<std::string>(16, g + std::string(24, 'y')), 0, 2, 'y', 8, 8},
                         GifFrame{std::vector<std::string>(32, b), 0, 3},
                         GifFrame{std::vector<std::string>(10, y), 0, 1, 0, 0, 20}});
}

// Counts what reaches the main thread and checks that it is the main thread.
struct MainThreadEvents {
    explicit MainThreadEvents(TZelkGIFAnimator& a) {
        a.SetOnFrameChanged([this](TObject*) { Note(frames); });
        a.SetOnStart([this](TObject*) { Note(starts); });
        a.SetOnStop([this](TObject*) { Note(stops); });
        a.SetOnChange([this](TObject*) { Note(changes); });
    }
    void Note(std::atomic<int>& counter) {
        if (!InMainThread()) ++offMainThread;
        ++counter;
    }
    std::atomic<int> frames{0}, starts{0}, stops{0}, changes{0}, offMainThread{0};
};

// What the main thread changes while the animator plays, one change a call: the
// frame shown, the drawing options, the image (loaded, assigned, turned gray), the
// timer, a repaint.
class MainThreadChanges {
public:
    explicit MainThreadChanges(TZelkGIFAnimator& a) : a_(a) { LoadInto(other_, plain_); }
    void Next() {
        switch (step_++ % 10) {
            case 0: a_.SetFrameIndex(static_cast<int>(random_() % 4)); break;
            case 1: a_.SetTransparent(!a_.Transparent()); break;
            case 2: a_.SetStretch(!a_.Stretch()); break;
            case 3: LoadInto(*a_.Image(), step_ % 2 ? plain_ : busy_); break;
            case 4: a_.SetCenter(!a_.Center()); break;
            case 5: a_.SetAnimate(false); break;
            case 6: a_.SetAnimate(true); break;
            case 7: a_.SetImage(&other_); break;
            case 8: a_.Repaint(); break;
            case 9: a_.Image()->ConvertToGray(false); break;
        }
    }
    const test::Bytes& Busy() const { return busy_; }

private:
    TZelkGIFAnimator& a_;
    const test::Bytes busy_ = BusyAnimation();
    const test::Bytes plain_ = PlainAnimation(3, 0, 40, 30);
    TGIFImage other_;
    std::mt19937 random_{12345};
    int step_ = 0;
};

// Hundreds of ticks on the worker while the main thread changes everything it can,
// then frees the animator in the middle of playing.
TEST(AnimatorThreadTest, AsynchronousTicksAndMainThreadChangesShareTheAnimator) {
    Watchdog watchdog("the asynchronous animator under main-thread changes", kHangBound);
    AnimatorOnForm<CountingAnimator> f;
    CountingAnimator& a = *f.animator;
    MainThreadChanges changes(a);
    LoadInto(*a.Image(), changes.Busy());
    a.SetAsyncDrawing(true);
    a.SetDecodeAhead(TDecodeAhead::Always);  // loads cancel the frames decoded ahead
    EXPECT_FALSE(a.FrameTimer()->SyncEvent());
    MainThreadEvents events(a);
    a.SetAnimate(true);

    constexpr int kTicks = 200;
    ASSERT_TRUE(PumpUntil([&] {
        changes.Next();
        PumpFor(3);
        return a.workerDraws.load() >= kTicks && a.Animate();  // freed while playing, below
    }, 50000)) << a.workerDraws.load() << " ticks drawn on the worker";
    EXPECT_EQ(events.offMainThread.load(), 0);
    EXPECT_GE(events.frames.load(), kTicks);
    EXPECT_GT(events.changes.load(), 0);

    const int stops = events.stops.load();
    f.animator.reset();  // while playing, a tick under way or due
    PumpFor(200);
    EXPECT_EQ(events.stops.load(), stops) << "no event once destruction started";
}

// The viewer's way: ticks on the main thread, the frames after the one shown
// decoded ahead meanwhile, and the same changes between the ticks. A frame
// turned gray while its colour picture was being decoded ahead shows gray.
TEST(AnimatorThreadTest, MainThreadTicksWithFramesDecodedAhead) {
    Watchdog watchdog("main-thread ticks beside the frames decoded ahead", kHangBound);
    OnForm f;
    TZelkGIFAnimator& a = *f.animator;
    MainThreadChanges changes(a);
    LoadInto(*a.Image(), changes.Busy());
    a.SetDecodeAhead(TDecodeAhead::Always);
    MainThreadEvents events(a);
    a.SetAnimate(true);
    constexpr int kTicks = 120;
    ASSERT_TRUE(PumpUntil([&] {
        changes.Next();
        PumpFor(3);
        return events.frames.load() >= kTicks;
    }, 50000)) << events.frames.load() << " ticks";
    EXPECT_EQ(events.offMainThread.load(), 0);

    LoadInto(*a.Image(), changes.Busy());
    a.SetAnimate(true);
    ASSERT_TRUE(PumpUntil([&] { return events.frames.load() >= kTicks + 2; }));
    a.Image()->ConvertToGray(false);
    const int converted = events.frames.load();
    ASSERT_TRUE(PumpUntil([&] { return events.frames.load() >= converted + 8; }));
    a.SetAnimate(false);
    for (int i = 0; i < a.Image()->FrameCount(); ++i) {
        TBitmap& bitmap = *a.Image()->FrameAt(i)->FrameBitmap();
        for (const TRGBQuad& c : bitmap.ColorTable())
            EXPECT_TRUE(c.rgbRed == c.rgbGreen && c.rgbGreen == c.rgbBlue) << "frame " << i;
    }
}

// A file read a frame at a time on the main thread while the animator ticks, on
// the worker or on the main thread, and the frames after the one shown are
// decoded ahead: every frame read is played, none before it is read, and the run
// ends only after the last.
TEST(AnimatorThreadTest, FramesReadWhileTheyPlay) {
    for (const bool async : {true, false}) {
        SCOPED_TRACE(async ? "ticks on the worker" : "ticks on the main thread");
        Watchdog watchdog("reading while the animator plays", kHangBound);
        AnimatorOnForm<CountingAnimator> f;
        CountingAnimator& a = *f.animator;
        a.SetAsyncDrawing(async);
        a.SetDecodeAhead(TDecodeAhead::Always);
        a.SetLoop(false);
        constexpr int kFrames = 40;
        TMemoryStream data = test::StreamOf(PlainAnimation(kFrames, 0, 40, 30));
        a.StartReading(data);
        MainThreadEvents events(a);
        std::atomic<int> furthest{0};
        a.SetOnFrameChanged([&](TObject*) {
            events.Note(events.frames);
            furthest.store(std::max(furthest.load(), a.FrameIndex()));
        });
        a.SetAnimate(true);
        const auto past = std::chrono::steady_clock::now();
        bool more = true;
        while (more) {
            more = a.ReadMoreFrames(data, past);
            EXPECT_EQ(events.stops.load(), 0) << "a run ended at frame " << furthest.load();
            PumpFor(60);  // a tick between two frames read: it catches up and waits
        }
        EXPECT_EQ(a.Image()->FrameCount(), kFrames);
        ASSERT_TRUE(PumpUntil([&] { return events.stops.load() > 0; }));
        EXPECT_EQ(furthest.load(), kFrames - 1);
        EXPECT_EQ(events.offMainThread.load(), 0);
        EXPECT_EQ(a.workerDraws.load() > 0, async);
    }
}

// The tick hands OnFrameChanged to the main thread while it plays; the handler may
// use every setter (each takes PaintLock), and main-thread paints go on meanwhile.
TEST(AnimatorThreadTest, HandedOverEventsMayUseTheAnimator) {
    Watchdog watchdog("event handlers that use the asynchronous animator", kHangBound);
    OnForm f;
    TZelkGIFAnimator& a = *f.animator;
    LoadInto(*a.Image(), BusyAnimation());
    a.SetAsyncDrawing(true);
    std::atomic<int> frames{0};
    a.SetOnFrameChanged([&](TObject*) {
        ++frames;
        a.SetTransparent(!a.Transparent());
        a.SetStretch(!a.Stretch());
        a.Repaint();
    });
    a.SetAnimate(true);
    ASSERT_TRUE(PumpUntil([&] {
        a.Repaint();
        return frames.load() >= 30;
    }));
    a.SetAnimate(false);
}

// Freed by its own event handler, handed over by a tick on the worker: the tick
// touches nothing of the animator once the handler returns.
TEST(AnimatorThreadTest, AnAnimatorFreedByItsHandedOverEventEndsCleanly) {
    enum class Freer { FrameChanged, LoopEndStop };
    for (Freer freer : {Freer::FrameChanged, Freer::LoopEndStop}) {
        Watchdog watchdog("an animator freed by its own event", kHangBound);
        OnForm f;
        TZelkGIFAnimator& a = *f.animator;
        LoadInto(*a.Image(), PlainAnimation(2, 0));
        a.SetAsyncDrawing(true);
        a.SetLoop(false);
        std::atomic<bool> freed{false};
        const auto free = [&](TObject*) {
            f.animator.reset();
            freed = true;
        };
        if (freer == Freer::FrameChanged)
            a.SetOnFrameChanged(free);
        else
            a.SetOnStop(free);
        a.SetAnimate(true);
        ASSERT_TRUE(PumpUntil([&] { return freed.load(); }));
        TThread::WaitForSelfFreeingThreads();
    }
}

}  // namespace
}  // namespace zelk
