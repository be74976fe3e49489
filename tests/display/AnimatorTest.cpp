// The GIF animator on the main thread: the order of its events and steps per
// operation, frame times, playing and stopping, auto-size, destruction, and the
// composed picture as the control shows it.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <chrono>
#include <future>
#include <stdexcept>

#include "AnimatorFixtures.h"

namespace zelk {
namespace {

using test::Bytes;
using test::EncodeLiteral;
using test::GifBuilder;
using test::MessageBoxes;
using test::AnimationGif;
using test::AnimatorOnForm;
using test::GifFrame;
using test::LoadInto;
using test::PlainAnimation;
using test::PumpFor;
using test::PumpUntil;
using test::RecordingAnimator;

using Log = std::vector<std::string>;

// Three frames shown 100, 200 and 300 ms, so the interval tells the frame.
test::Bytes ThreeFrames() {
    return AnimationGif(4, 3, {GifFrame{{"rrrr", "rrrr", "rrrr"}, 100}, GifFrame{{"gggg", "gggg", "gggg"}, 200},
                               GifFrame{{"bbbb", "bbbb", "bbbb"}, 300}});
}

// ---- event order ---------------------------------------------------------------

struct OrderCase {
    const char* name;
    std::function<void(RecordingAnimator&)> setup;
    std::function<void(RecordingAnimator&)> operation;
    Log expected;  // the last entry is the state after the operation
};

const std::vector<OrderCase>& OrderCases() {
    static const std::vector<OrderCase> cases = {
        {"Animate := True: timer handler, timer on, Animate, then OnStart", [](RecordingAnimator&) {},
         [](RecordingAnimator& a) { a.SetAnimate(true); },
         {"OnStart index=0 interval=100 animate=1 timer=1", "index=0 interval=100 animate=1 timer=1"}},
        {"Animate := False: timer off, handler cleared, Animate, OnStop, then refresh",
         [](RecordingAnimator& a) { a.SetAnimate(true); }, [](RecordingAnimator& a) { a.SetAnimate(false); },
         {"OnStop index=0 interval=100 animate=0 timer=0", "refresh", "index=0 interval=100 animate=0 timer=0"}},
        {"tick: advance, OnFrameChanged, repaint, then the new frame's interval",
         [](RecordingAnimator& a) { a.SetAnimate(true); }, [](RecordingAnimator& a) { a.AdvanceFrame(nullptr); },
         {"OnFrameChanged index=1 interval=100 animate=1 timer=1", "paint index=1 interval=100 animate=1 timer=1",
          "index=1 interval=200 animate=1 timer=1"}},
        {"tick from the last frame wraps to frame 0",
         [](RecordingAnimator& a) {
             a.SetFrameIndex(2);
             a.SetAnimate(true);
         },
         [](RecordingAnimator& a) { a.AdvanceFrame(nullptr); },
         {"OnFrameChanged index=0 interval=300 animate=1 timer=1", "paint index=0 interval=300 animate=1 timer=1",
          "index=0 interval=100 animate=1 timer=1"}},
        {"tick that ends a run without Loop: then the stop, OnStop and refresh",
         [](RecordingAnimator& a) {
             a.SetLoop(false);
             a.SetFrameIndex(2);
             a.SetAnimate(true);
         },
         [](RecordingAnimator& a) { a.AdvanceFrame(nullptr); },
         {"OnFrameChanged index=0 interval=300 animate=1 timer=1", "paint index=0 interval=300 animate=1 timer=1",
          "OnStop index=0 interval=100 animate=0 timer=0", "refresh", "index=0 interval=100 animate=0 timer=0"}},
        {"FrameIndex := N: index and interval, OnFrameChanged, refresh; playing goes on",
         [](RecordingAnimator& a) { a.SetAnimate(true); }, [](RecordingAnimator& a) { a.SetFrameIndex(2); },
         {"OnFrameChanged index=2 interval=300 animate=1 timer=1", "refresh", "index=2 interval=300 animate=1 timer=1"}},
        {"image loaded while playing: cache dropped, selected frame, interval, refresh, OnChange",
         [](RecordingAnimator& a) {
             a.SetAnimate(true);
             a.SetFrameIndex(2);
             a.Repaint();  // leaves frame 2 composed
         },
         [](RecordingAnimator& a) { LoadInto(*a.Image(), PlainAnimation(2, 70)); },
         {"refresh", "OnChange index=0 interval=70 animate=1 timer=1 cached=-1", "index=0 interval=70 animate=1 timer=1"}},
        {"Transparent changed while playing: stored, refresh, repaint", [](RecordingAnimator& a) { a.SetAnimate(true); },
         [](RecordingAnimator& a) { a.SetTransparent(false); },
         {"refresh", "paint index=0 interval=100 animate=1 timer=1", "index=0 interval=100 animate=1 timer=1"}},
        {"Center changed while playing: stored, refresh, repaint", [](RecordingAnimator& a) { a.SetAnimate(true); },
         [](RecordingAnimator& a) { a.SetCenter(true); },
         {"refresh", "paint index=0 interval=100 animate=1 timer=1", "index=0 interval=100 animate=1 timer=1"}},
        {"Stretch changed while stopped: stored and refreshed, no repaint", [](RecordingAnimator&) {},
         [](RecordingAnimator& a) { a.SetStretch(true); }, {"refresh", "index=0 interval=100 animate=0 timer=0"}},
        {"an equal value changes nothing", [](RecordingAnimator& a) { a.SetAnimate(true); },
         [](RecordingAnimator& a) {
             a.SetAnimate(true);
             a.SetTransparent(true);
             a.SetStretch(false);
             a.SetCenter(false);
             a.SetFrameIndex(0);
             a.SetAsyncDrawing(false);
         },
         {"index=0 interval=100 animate=1 timer=1"}},
    };
    return cases;
}

class AnimatorOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(AnimatorOrderTest, StepsAndEventsComeInOrder) {
    const OrderCase& c = GetParam();
    AnimatorOnForm f;
    RecordingAnimator& a = *f.animator;
    LoadInto(*a.Image(), ThreeFrames());
    c.setup(a);
    PumpFor(10);  // paints waiting from the set-up are not the operation's
    a.log.clear();
    c.operation(a);
    a.log.push_back(a.State());
    EXPECT_EQ(a.log, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Operations, AnimatorOrderTest, ::testing::ValuesIn(OrderCases()),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- frame times -----------------------------------------------------------------

struct IntervalCase {
    int delayMs;
    int expected;
};

class AnimatorIntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(AnimatorIntervalTest, ADelayIsClampedTo50To10000Ms) {
    const IntervalCase c = GetParam();
    AnimatorOnForm f;
    LoadInto(*f.animator->Image(), AnimationGif(2, 1, {GifFrame{{"rr"}, 100}, GifFrame{{"gg"}, c.delayMs}}));
    f.animator->SetFrameIndex(1);
    EXPECT_EQ(f.animator->FrameInterval(), c.expected);
    EXPECT_EQ(f.animator->FrameTimer()->Interval(), static_cast<uint32_t>(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Delays, AnimatorIntervalTest,
                         ::testing::Values(IntervalCase{0, 50}, IntervalCase{10, 50}, IntervalCase{50, 50},
                                           IntervalCase{70, 70}, IntervalCase{10000, 10000},
                                           IntervalCase{20000, 10000}));

// The speed divides the display time the timer runs, not the frame's own; a change
// reaches the frame under way.
TEST(AnimatorTest, SpeedDividesTheTimersInterval) {
    AnimatorOnForm f;
    LoadInto(*f.animator->Image(), AnimationGif(2, 1, {GifFrame{{"rr"}, 100}, GifFrame{{"gg"}, 50}}));
    const struct {
        double speed;
        int frame;
        uint32_t interval;
    } cases[] = {{0.5, 0, 200}, {2, 0, 50}, {2, 1, 25}, {0, 1, 25}, {-1, 1, 25}, {1, 1, 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        f.animator->SetSpeed(c.speed);
        f.animator->SetFrameIndex(c.frame);
        EXPECT_EQ(f.animator->FrameTimer()->Interval(), c.interval);
        EXPECT_EQ(f.animator->FrameInterval(), c.frame == 0 ? 100 : 50);
    }
}

TEST(AnimatorTest, FrameIntervalIsZeroWithoutAFrameToPlay) {
    AnimatorOnForm f;
    EXPECT_EQ(f.animator->FrameInterval(), 0) << "empty image";
    LoadInto(*f.animator->Image(), PlainAnimation(1, 500));
    EXPECT_EQ(f.animator->FrameInterval(), 0) << "one frame";
    EXPECT_EQ(f.animator->FrameTimer()->Interval(), 0u);
}

// ---- playing -----------------------------------------------------------------------

// Counts the events fired and the frames reported.
struct EventCounts {
    explicit EventCounts(TZelkGIFAnimator& a) {
        a.SetOnStart([this](TObject*) { ++starts; });
        a.SetOnStop([this](TObject*) { ++stops; });
        a.SetOnChange([this](TObject*) { ++changes; });
        a.SetOnFrameChanged([this, &a](TObject* sender) {
            EXPECT_EQ(sender, &a);
            frames.push_back(a.FrameIndex());
        });
    }
    int starts = 0, stops = 0, changes = 0;
    std::vector<int> frames;
};

TEST(AnimatorTest, AOneFrameImageNeverTicksButStillStarts) {
    AnimatorOnForm f;
    EventCounts events(*f.animator);
    LoadInto(*f.animator->Image(), PlainAnimation(1, 0));
    f.animator->SetAnimate(true);
    EXPECT_EQ(events.starts, 1);
    EXPECT_TRUE(f.animator->Animate());
    PumpFor(300);
    f.animator->AdvanceFrame(nullptr);
    EXPECT_TRUE(events.frames.empty());
    EXPECT_EQ(f.animator->FrameIndex(), 0);
}

TEST(AnimatorTest, WithoutLoopARunShowsEveryFrameAndStopsAtFrame0) {
    AnimatorOnForm f;
    EventCounts events(*f.animator);
    LoadInto(*f.animator->Image(), PlainAnimation(3, 0));
    f.animator->SetLoop(false);
    f.animator->SetAnimate(true);
    ASSERT_TRUE(PumpUntil([&] { return events.stops > 0; }));
    PumpFor(200);  // nothing follows the stop
    EXPECT_EQ(events.frames, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(events.stops, 1);
    EXPECT_EQ(f.animator->FrameIndex(), 0);
    EXPECT_FALSE(f.animator->Animate());
}

// Files that end their playing, and the frames a run of them shows after frame 0.
struct LoopCase {
    const char* name;
    Bytes gif;
    std::vector<int> frames;
};

std::vector<LoopCase> LoopCases() {
    return {
        {"no loop extension: once", PlainAnimation(3, 0), {1, 2}},
        {"a count of 1: twice", test::LoopingPlainAnimation(3, 1, 0), {1, 2, 0, 1, 2}},
    };
}

// As browsers count the loop extension: none plays once, a count of N plays
// N + 1 times, 0 for ever; the last run ends on the last frame, and starting
// again there plays as many runs again from frame 0.
TEST(AnimatorTest, WithTheLoopCountHonouredARunEndsOnTheLastFrame) {
    for (const LoopCase& c : LoopCases()) {
        SCOPED_TRACE(c.name);
        AnimatorOnForm f;
        EventCounts events(*f.animator);
        f.animator->SetLoopCountHonoured(true);
        LoadInto(*f.animator->Image(), c.gif);
        f.animator->SetAnimate(true);
        ASSERT_TRUE(PumpUntil([&] { return events.stops > 0; }));
        PumpFor(150);  // nothing follows the stop
        EXPECT_EQ(events.frames, c.frames);
        EXPECT_EQ(events.stops, 1);
        EXPECT_EQ(f.animator->FrameIndex(), 2);

        events.frames.clear();
        f.animator->SetAnimate(true);
        ASSERT_TRUE(PumpUntil([&] { return events.stops > 1; }));
        std::vector<int> again{0};
        again.insert(again.end(), c.frames.begin(), c.frames.end());
        EXPECT_EQ(events.frames, again);
    }

    AnimatorOnForm f;
    EventCounts events(*f.animator);
    f.animator->SetLoopCountHonoured(true);
    LoadInto(*f.animator->Image(), test::LoopingPlainAnimation(3, 0, 0));
    f.animator->SetAnimate(true);
    ASSERT_TRUE(PumpUntil([&] { return events.frames.size() >= 8; })) << "a count of 0 plays for ever";
    EXPECT_EQ(events.stops, 0);
}

// A frame that cannot be decoded (it claims more pixels than any bitmap may
// have) stops playing on it with one error, however often the control repaints;
// another frame shows again.
TEST(AnimatorTest, AFrameThatCannotBeDecodedStopsPlayingWithOneError) {
    GifBuilder gif;
    gif.Start(4, 3, 4);
    gif.GraphicControl(4, 0, 0).Frame(4, 3, Bytes(12, 1));
    gif.GraphicControl(4, 0, 0).Image(0, 0, 65535, 65535, 0, EncodeLiteral(Bytes(12, 2), 2));
    gif.GraphicControl(4, 0, 0).Frame(4, 3, Bytes(12, 3)).Trailer();
    AnimatorOnForm f;
    EventCounts events(*f.animator);
    MessageBoxes::Instance().Take();
    LoadInto(*f.animator->Image(), gif.bytes());
    f.animator->SetAnimate(true);
    ASSERT_TRUE(PumpUntil([&] { return events.stops > 0; }));
    for (int i = 0; i < 5; ++i) {
        f.animator->Invalidate();
        PumpFor(20);
    }
    const std::vector<std::string> boxes = MessageBoxes::Instance().Take();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("exceeds"), std::string::npos) << boxes[0];
    EXPECT_EQ(f.animator->FrameIndex(), 1);
    EXPECT_FALSE(f.animator->Animate());

    f.animator->SetFrameIndex(0);
    PumpFor(50);
    EXPECT_TRUE(MessageBoxes::Instance().Take().empty());
}

// A file read while it plays: the run waits at the last frame read for the
// next one, so that neither its end nor its loop count comes early, and plays
// as a file read whole once the frames are in.
TEST(AnimatorTest, ReadWhileItPlaysARunWaitsAtTheLastFrameRead) {
    for (const LoopCase& c : LoopCases()) {
        SCOPED_TRACE(c.name);
        AnimatorOnForm f;
        EventCounts events(*f.animator);
        f.animator->SetLoopCountHonoured(true);
        TMemoryStream data = test::StreamOf(c.gif);
        f.animator->StartReading(data);
        EXPECT_EQ(events.changes, 1);
        EXPECT_EQ(f.animator->Image()->FrameCount(), 1);
        EXPECT_TRUE(f.animator->FramesToCome());
        f.animator->SetAnimate(true);
        // A deadline already past: one frame per call.
        const auto past = std::chrono::steady_clock::now();
        ASSERT_TRUE(f.animator->ReadMoreFrames(data, past));
        ASSERT_TRUE(PumpUntil([&] { return f.animator->FrameIndex() == 1; }));
        PumpFor(250);  // ticks every 50 ms, all at the last frame read
        EXPECT_EQ(events.frames, std::vector<int>{1});
        EXPECT_EQ(events.stops, 0);

        while (f.animator->ReadMoreFrames(data, past)) {
        }
        EXPECT_FALSE(f.animator->FramesToCome());
        EXPECT_EQ(f.animator->Image()->FrameCount(), 3);
        ASSERT_TRUE(PumpUntil([&] { return events.stops > 0; }));
        EXPECT_EQ(events.frames, c.frames);
        EXPECT_EQ(events.changes, 1);  // frames read later change nothing shown
    }
}

// An error met while reading ends the frames to come: what was read plays, and
// a run ends as for a file of those frames.
TEST(AnimatorTest, AnErrorWhileReadingLeavesTheFramesReadToPlay) {
    AnimatorOnForm f;
    EventCounts events(*f.animator);
    Bytes gif = PlainAnimation(3, 0);
    gif.pop_back();  // the trailer, replaced by an extension of no known kind
    gif.insert(gif.end(), {0x21, 0x77, 0x00, 0x3B});
    TMemoryStream data = test::StreamOf(gif);
    f.animator->StartReading(data);
    f.animator->SetLoop(false);
    f.animator->SetAnimate(true);
    EXPECT_THROW(f.animator->ReadMoreFrames(data, std::chrono::steady_clock::time_point::max()), EInvalidGraphicOperation);
    EXPECT_FALSE(f.animator->FramesToCome());
    EXPECT_EQ(f.animator->Image()->FrameCount(), 3);
    ASSERT_TRUE(PumpUntil([&] { return events.stops > 0; }));
    EXPECT_EQ(events.frames, (std::vector<int>{1, 2, 0}));
}

TEST(AnimatorTest, PlayingWrapsAroundAndResumesWhereItStopped) {
    AnimatorOnForm f;
    EventCounts events(*f.animator);
    LoadInto(*f.animator->Image(), PlainAnimation(2, 0));
    f.animator->SetAnimate(true);
    ASSERT_TRUE(PumpUntil([&] { return events.frames.size() >= 3; }));
    f.animator->SetAnimate(false);
    const int shown = f.animator->FrameIndex();
    const size_t reported = events.frames.size();
    PumpFor(200);
    EXPECT_EQ(events.frames.size(), reported) << "no tick while stopped";
    EXPECT_EQ(std::vector<int>(events.frames.begin(), events.frames.begin() + 3), (std::vector<int>{1, 0, 1}));
    f.animator->SetAnimate(true);
    ASSERT_TRUE(PumpUntil([&] { return events.frames.size() > reported; }));
    EXPECT_EQ(events.frames[reported], 1 - shown);
}

TEST(AnimatorTest, AnimateTrueTwiceStartsOnce) {
    AnimatorOnForm f;
    EventCounts events(*f.animator);
    LoadInto(*f.animator->Image(), ThreeFrames());
    f.animator->SetAnimate(true);
    f.animator->SetAnimate(true);
    f.animator->SetAnimate(false);
    f.animator->SetAnimate(false);
    EXPECT_EQ(events.starts, 1);
    EXPECT_EQ(events.stops, 1);
}

TEST(AnimatorTest, AnOutOfRangeFrameIndexIsIgnored) {
    for (int index : {-1, 3, 99}) {
        AnimatorOnForm f;
        LoadInto(*f.animator->Image(), ThreeFrames());
        f.animator->SetFrameIndex(1);
        PumpFor(10);
        f.animator->log.clear();
        f.animator->SetFrameIndex(index);
        EXPECT_EQ(f.animator->FrameIndex(), 1) << index;
        EXPECT_EQ(f.animator->FrameTimer()->Interval(), 200u) << index;
        EXPECT_EQ(f.animator->log, Log{}) << index;
    }
}

TEST(AnimatorTest, SettingFrameIndexLeavesTheImagesSelectedFrame) {
    AnimatorOnForm f;
    LoadInto(*f.animator->Image(), ThreeFrames());
    f.animator->SetFrameIndex(2);
    EXPECT_EQ(f.animator->Image()->SelectedFrame, 0);
}

TEST(AnimatorTest, LoadingWhilePlayingShowsTheNewImageAndKeepsPlaying) {
    AnimatorOnForm f;
    EventCounts events(*f.animator);
    LoadInto(*f.animator->Image(), ThreeFrames());
    f.animator->SetAnimate(true);
    f.animator->SetFrameIndex(2);
    events.frames.clear();
    LoadInto(*f.animator->Image(), PlainAnimation(2, 0));
    EXPECT_EQ(f.animator->FrameIndex(), 0);
    EXPECT_EQ(events.changes, 2);
    ASSERT_TRUE(PumpUntil([&] { return !events.frames.empty(); }));
    EXPECT_EQ(events.frames[0], 1);
    EXPECT_TRUE(f.animator->Animate());
}

TEST(AnimatorTest, TheImageSetterCopiesIntoTheOwnImage) {
    AnimatorOnForm f;
    EventCounts events(*f.animator);
    TGIFImage* own = f.animator->Image();
    TGIFImage other;
    LoadInto(other, ThreeFrames());
    f.animator->SetImage(&other);
    EXPECT_EQ(f.animator->Image(), own);
    EXPECT_EQ(own->FrameCount(), 3);
    EXPECT_EQ(events.changes, 1);
    EXPECT_EQ(f.animator->FrameTimer()->Interval(), 100u);
}

// A control that is hidden, has no parent window, or is being painted as another
// control's background does not advance.
TEST(AnimatorTest, AControlThatCannotBeSeenDoesNotAdvance) {
    const std::vector<std::pair<const char*, std::function<void(RecordingAnimator&)>>> cases = {
        {"invisible", [](RecordingAnimator& a) { a.SetVisible(false); }},
        {"without parent", [](RecordingAnimator& a) { a.SetParent(nullptr); }},
        {"painted for another control", [](RecordingAnimator& a) { a.SetControlState(a.ControlState() | csPaintCopy); }},
    };
    for (const auto& [name, hide] : cases) {
        AnimatorOnForm f;
        EventCounts events(*f.animator);
        LoadInto(*f.animator->Image(), ThreeFrames());
        hide(*f.animator);
        f.animator->AdvanceFrame(nullptr);
        EXPECT_EQ(f.animator->FrameIndex(), 0) << name;
        EXPECT_TRUE(events.frames.empty()) << name;
    }
}

// A tick whose OnFrameChanged raises still leaves the locks and sets the interval
// of the frame it advanced to, and skips the loop-end stop.
TEST(AnimatorTest, AnExceptionInATickLeavesTheLocksAndSetsTheInterval) {
    AnimatorOnForm f;
    RecordingAnimator& a = *f.animator;
    LoadInto(*a.Image(), ThreeFrames());
    a.SetLoop(false);
    a.SetFrameIndex(2);
    a.SetAnimate(true);
    a.SetOnFrameChanged([](TObject*) { throw std::runtime_error("handler failed"); });
    EXPECT_THROW(a.AdvanceFrame(nullptr), std::runtime_error);
    EXPECT_EQ(a.FrameIndex(), 0);
    EXPECT_EQ(a.FrameTimer()->Interval(), 100u);
    EXPECT_TRUE(a.Animate()) << "the loop-end stop is skipped";
    EXPECT_EQ(a.Canvas().LockCount(), 0);
    // Another thread can take PaintLock: a setter there would not wait forever.
    auto other = std::async(std::launch::async, [&] {
        a.EnterPaintLock();
        a.LeavePaintLock();
    });
    a.SetOnFrameChanged(nullptr);
    EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// ---- size and palette -----------------------------------------------------------

TEST(AnimatorTest, AutoSizeTakesTheLogicalScreen) {
    AnimatorOnForm f;
    EXPECT_TRUE(f.animator->AutoSize());
    EXPECT_EQ(f.animator->Width(), 105);
    LoadInto(*f.animator->Image(), AnimationGif(200, 100, {GifFrame{{"rg"}}}));
    EXPECT_EQ(f.animator->Width(), 200);
    EXPECT_EQ(f.animator->Height(), 100);
    f.animator->SetAutoSize(false);
    LoadInto(*f.animator->Image(), AnimationGif(30, 20, {GifFrame{{"rg"}}}));
    EXPECT_EQ(f.animator->Width(), 200) << "AutoSize off";
}

TEST(AnimatorTest, CanAutoSizeProposesWhatTheAlignmentLeavesFree) {
    struct Case {
        TAlign align;
        int width, height;
    };
    const Case cases[] = {{TAlign::alNone, 200, 100}, {TAlign::alTop, 50, 100},   {TAlign::alBottom, 50, 100},
                          {TAlign::alLeft, 200, 60},  {TAlign::alRight, 200, 60}, {TAlign::alClient, 50, 60}};
    AnimatorOnForm f;
    int w = 50, h = 60;
    EXPECT_TRUE(f.animator->CanAutoSize(w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(50, 60)) << "an empty image proposes nothing";
    LoadInto(*f.animator->Image(), AnimationGif(200, 100, {GifFrame{{"rg"}}}));
    for (const Case& c : cases) {
        f.animator->SetAlign(c.align);
        w = 50, h = 60;
        EXPECT_TRUE(f.animator->CanAutoSize(w, h));
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height)) << static_cast<int>(c.align);
    }
}

TEST(AnimatorTest, AnEmptyImageHasNoPalette) {
    AnimatorOnForm f;
    EXPECT_EQ(f.animator->GetPalette(), nullptr);
}

// ---- destruction ----------------------------------------------------------------

TEST(AnimatorTest, NoEventFiresOnceDestructionStarts) {
    AnimatorOnForm f;
    EventCounts events(*f.animator);
    LoadInto(*f.animator->Image(), ThreeFrames());
    f.animator->SetAnimate(true);
    ASSERT_TRUE(PumpUntil([&] { return !events.frames.empty(); }));
    const EventCounts before = events;
    f.animator.reset();  // stops playing: OnStop would fire here
    PumpFor(300);        // and ticks would follow
    EXPECT_EQ(events.stops, before.stops);
    EXPECT_EQ(events.frames, before.frames);
    EXPECT_EQ(events.changes, before.changes);
}

// ---- the picture shown --------------------------------------------------------------

// The control's own colour, unlike the form's: it shows where the control paints
// neither the parent's background nor the picture.
constexpr TColor kControlColor = RGB(10, 200, 10);

// What the control shows, as letters: r g b y for the frame colours, f for the
// form, c for the control's colour, w for the window colour (the background of an
// image without a key colour).
std::vector<std::string> ShownLetters(TControl& control) {
    const QImage shown = control.Widget()->grab().toImage();
    std::vector<std::string> rows;
    for (int y = 0; y < shown.height(); ++y) {
        std::string row;
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb p = shown.pixel(x, y);
            const TColor c = RGB(qRed(p), qGreen(p), qBlue(p));
            row += c == test::kRed      ? 'r'
                   : c == test::kGreen  ? 'g'
                   : c == test::kBlue   ? 'b'
                   : c == test::kYellow ? 'y'
                   : c == test::kFormColor ? 'f'
                   : c == kControlColor ? 'c'
                   : c == (ColorToRGB(clWindow) & 0xFFFFFF) ? 'w'
                                                            : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// A file read behind its first frame: the keyed picture's key colour was chosen
// among the colours of the frames read by then, and a frame read later that
// draws that colour opaque shows it, not what is behind the control.
TEST(AnimatorTest, AFrameReadLaterThatDrawsTheKeyColourShowsIt) {
    AnimatorOnForm f;
    RecordingAnimator& a = *f.animator;
    a.recordPaints = false;
    a.SetAutoSize(false);
    a.SetBounds(10, 10, 4, 1);
    a.SetTransparent(true);
    Bytes gif = AnimationGif(4, 1, {GifFrame{{"rgby"}, 100, 1, 'y'}});
    gif.pop_back();  // the trailer: two frames follow, yellow and red in a table of their own
    GifBuilder later;
    for (int i = 0; i < 2; ++i)
        later.GraphicControl(1 << 2, 10, 0).Image(0, 0, 4, 1, 0x80, EncodeLiteral({0, 1, 0, 1}, 2), {255, 255, 0, 255, 0, 0});
    later.Trailer();
    gif.insert(gif.end(), later.bytes().begin(), later.bytes().end());

    TMemoryStream data = test::StreamOf(gif);
    a.StartReading(data);
    EXPECT_EQ(ShownLetters(a), std::vector<std::string>{"rgbf"});
    // A deadline already past: one frame per call, the last still to come.
    ASSERT_TRUE(a.ReadMoreFrames(data, std::chrono::steady_clock::now()));
    a.SetFrameIndex(1);
    EXPECT_EQ(ShownLetters(a), std::vector<std::string>{"yryr"});
}

struct PictureCase {
    const char* name;
    std::vector<GifFrame> frames;  // on a screen the size of the first frame
    int width, height;             // the control's size
    bool stretch, center, transparent;
    std::vector<std::string> expected;
};

class AnimatorPictureTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(AnimatorPictureTest, TheControlShowsTheComposedPicture) {
    const PictureCase& c = GetParam();
    AnimatorOnForm f;
    RecordingAnimator& a = *f.animator;
    a.recordPaints = false;
    a.SetColor(kControlColor);
    a.SetAutoSize(false);
    a.SetBounds(10, 10, c.width, c.height);
    const int screenWidth = static_cast<int>(c.frames[0].rows[0].size());
    const int screenHeight = static_cast<int>(c.frames[0].rows.size());
    LoadInto(*a.Image(), AnimationGif(screenWidth, screenHeight, c.frames));
    a.SetStretch(c.stretch);
    a.SetCenter(c.center);
    a.SetTransparent(c.transparent);
    EXPECT_EQ(ShownLetters(a), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, AnimatorPictureTest,
    ::testing::Values(
        PictureCase{"at its own size at the top left, the rest in the control's colour",
                    {GifFrame{{"rg", "by"}}}, 3, 3, false, false, true, {"rgc", "byc", "ccc"}},
        PictureCase{"stretched to the control", {GifFrame{{"rg", "by"}}}, 4, 4, true, false, true,
                    {"rrgg", "rrgg", "bbyy", "bbyy"}},
        PictureCase{"stretch wins over centre", {GifFrame{{"rg", "by"}}}, 4, 4, true, true, true,
                    {"rrgg", "rrgg", "bbyy", "bbyy"}},
        PictureCase{"centred in a larger control", {GifFrame{{"rg", "by"}}}, 4, 4, false, true, true,
                    {"cccc", "crgc", "cbyc", "cccc"}},
        PictureCase{"centred, wider than the control: starts left of it", {GifFrame{{"rgby", "rgby"}}}, 2, 2, false,
                    true, true, {"gb", "gb"}},
        PictureCase{"transparent: the key colour shows the parent", {GifFrame{{"ry", "yr"}, 100, 1, 'y'}}, 2, 2,
                    false, false, true, {"rf", "fr"}},
        PictureCase{"not transparent: the key colour is painted", {GifFrame{{"ry", "yr"}, 100, 1, 'y'}}, 2, 2, false,
                    false, false, {"ry", "yr"}},
        PictureCase{"transparent and stretched", {GifFrame{{"ry", "yr"}, 100, 1, 'y'}}, 4, 4, true, false, true,
                    {"rrff", "rrff", "ffrr", "ffrr"}},
        PictureCase{"keyed frames later, an opaque picture over the whole control",
                    {GifFrame{{"rg", "by"}}, GifFrame{{"y"}, 100, 1, 'y'}}, 2, 2, false, false, true, {"rg", "by"}},
        PictureCase{"keyed frames later, an opaque picture smaller than the control: the parent around it",
                    {GifFrame{{"rg", "by"}}, GifFrame{{"y"}, 100, 1, 'y'}}, 3, 2, false, false, true, {"rgf", "byf"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Frames shown in order extend the composed picture; the control shows each.
TEST(AnimatorTest, PlayingComposesEachFrameOverTheLast) {
    AnimatorOnForm f;
    RecordingAnimator& a = *f.animator;
    a.recordPaints = false;
    LoadInto(*a.Image(), AnimationGif(3, 1, {GifFrame{{"rrr"}}, GifFrame{{"g"}, 100, 1, 0, 1}, GifFrame{{"b"}, 100, 2, 0, 2},
                                             GifFrame{{"y"}}}));
    a.SetAnimate(true);
    std::vector<std::vector<std::string>> shown;
    for (int i = 0; i < 3; ++i) {
        a.AdvanceFrame(nullptr);
        EXPECT_EQ(a.ComposedIndex(), i + 1);
        shown.push_back(ShownLetters(a));
    }
    EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{{"rgr"}, {"rgb"}, {"ygw"}}));
}

}  // namespace
}  // namespace zelk
