// A tick, on the timer's worker or on the main thread, renders only the area its
// frame changed, or, where the composed picture is what the control shows, hands
// that picture over as it is; on the worker the frames after the one shown are
// decoded ahead meanwhile. Whatever the
// disposal, key colour and placement, the picture the control's pixels are in
// after each tick, and what the control shows, must be what a whole render of
// that frame gives; run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <string>
#include <thread>
#include <tuple>

#include "AnimatorFixtures.h"
#include "platform/ui/Application.h"

namespace zelk {
namespace {

using test::AnimationGif;
using test::AnimatorOnForm;
using test::GifFrame;
using test::LoadInto;

class InspectedAnimator : public TZelkGIFAnimator {
public:
    explicit InspectedAnimator(TComponent* owner) : TZelkGIFAnimator(owner) {}
    ~InspectedAnimator() override { EndPlaying(); }
    using TZelkGIFAnimator::OffscreenPicture;
    using TZelkGIFAnimator::RenderedArea;
};

constexpr TColor kControlColor = RGB(10, 200, 10);

std::vector<std::string> Rows(int count, const std::string& row) { return std::vector<std::string>(count, row); }

// Patches on a 12 x 8 screen: disposal 2 and 3 next to each other and after each
// other, keyed and opaque, and one frame whose area the next one only partly covers.
// A keyed first frame makes the whole picture keyed, so the parent shows through.
test::Bytes Patches(char firstKey) {
    return AnimationGif(12, 8, {GifFrame{Rows(8, "rrrrbbbbyyyy"), 100, 1, firstKey},
                                GifFrame{Rows(3, "gyyg"), 100, 2, 'y', 2, 1},
                                GifFrame{Rows(3, "bbb"), 100, 3, 0, 6, 3},
                                GifFrame{Rows(2, "yggyg"), 100, 1, 'y', 1, 5},
                                GifFrame{Rows(2, "gr"), 100, 3, 'r', 9, 0},
                                GifFrame{Rows(4, "bgb"), 100, 2, 0, 0, 2},
                                GifFrame{Rows(3, "rrrrrr"), 100, 3, 'g', 5, 4},
                                GifFrame{Rows(2, "yy"), 100, 0, 0, 10, 6}});
}

struct PartialCase {
    const char* name;
    char firstKey;  // 0: an opaque picture
    int width, height;
    bool stretch, center, transparent;
};

void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.name; }

// Where the ticks run: drawing asynchronously on a worker, or as the viewer ticks.
enum class TickThread { Worker, Main };

void PrintTo(TickThread t, std::ostream* os) { *os << (t == TickThread::Worker ? "on the worker" : "on the main thread"); }

class PartialRepaintTest : public ::testing::TestWithParam<std::tuple<PartialCase, TickThread>> {};

// The off-screen picture of a control, or what a widget shows, as RGB values.
std::vector<uint32_t> PixelsOf(const TSurface& surface) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < surface.Height(); ++y)
        for (int x = 0; x < surface.Width(); ++x) pixels.push_back(static_cast<uint32_t>(surface.Pixel(x, y)));
    return pixels;
}

std::vector<uint32_t> PixelsOf(const QImage& image) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            pixels.push_back(static_cast<uint32_t>(RGB(qRed(p), qGreen(p), qBlue(p))));
        }
    return pixels;
}

template <typename Animator>
void Configure(Animator& a, const PartialCase& c, const test::Bytes& gif) {
    a.SetColor(kControlColor);
    a.SetAutoSize(false);
    a.SetBounds(10, 10, c.width, c.height);
    LoadInto(*a.Image(), gif);
    a.SetStretch(c.stretch);
    a.SetCenter(c.center);
    a.SetTransparent(c.transparent);
}

// A whole render of frame index by a second animator set up the same way.
std::vector<uint32_t> WholeRender(InspectedAnimator& twin, int index) {
    twin.SetFrameIndex(index);
    TSurface target(twin.Width(), twin.Height(), 32);
    HDC dc = CreateSurfaceDC(&target);
    twin.Perform(WM_PAINT, reinterpret_cast<uintptr_t>(dc), 0);
    DeleteDC(dc);
    return PixelsOf(*twin.OffscreenPicture());
}

TEST_P(PartialRepaintTest, EachTickShowsWhatAWholeRenderGives) {
    const auto& [c, thread] = GetParam();
    const test::Bytes gif = Patches(c.firstKey);
    AnimatorOnForm<InspectedAnimator> played, reference;
    InspectedAnimator& a = *played.animator;
    Configure(a, c, gif);
    Configure(*reference.animator, c, gif);
    a.SetAsyncDrawing(thread == TickThread::Worker);
    a.SetDecodeAhead(TDecodeAhead::Always);  // whatever the machine's load
    const int frames = a.Image()->FrameCount();
    int partial = 0;
    for (int tick = 0; tick < 2 * frames + 1; ++tick) {
        if (thread == TickThread::Worker) {
            std::thread worker([&] { a.AdvanceFrame(nullptr); });
            worker.join();
        } else {
            a.AdvanceFrame(nullptr);
        }
        Application().ProcessMessages();
        a.Update();
        const int index = a.FrameIndex();
        const std::vector<uint32_t> expected = WholeRender(*reference.animator, index);
        a.Canvas().Lock();
        const std::vector<uint32_t> offscreen = PixelsOf(*a.OffscreenPicture());
        const TRect area = a.RenderedArea();
        a.Canvas().Unlock();
        EXPECT_EQ(offscreen, expected) << "the off-screen picture at tick " << tick << ", frame " << index;
        EXPECT_EQ(PixelsOf(a.Widget()->grab().toImage()), expected) << "shown at tick " << tick << ", frame " << index;
        if (area != a.ClientRect()) ++partial;
    }
    EXPECT_GT(partial, frames / 2) << "ticks that extended the picture render only what changed";
}

INSTANTIATE_TEST_SUITE_P(
    Placements, PartialRepaintTest,
    ::testing::Combine(::testing::Values(PartialCase{"opaque at its own size", 0, 12, 8, false, false, true},
                      PartialCase{"keyed, not transparent, at its own size", 'b', 12, 8, false, false, false},
                      PartialCase{"keyed over the parent, in a larger control", 'b', 15, 11, false, false, true},
                      PartialCase{"keyed and centred in a larger control", 'y', 17, 12, false, true, true},
                      PartialCase{"keyed, not transparent, centred in a smaller control", 'y', 9, 5, false, true, false},
                      PartialCase{"stretched by uneven factors", 0, 29, 13, true, false, true},
                      PartialCase{"keyed and shrunk", 'b', 7, 6, true, false, true}),
                       ::testing::Values(TickThread::Worker, TickThread::Main)),
    [](const auto& info) {
        const char* where = std::get<1>(info.param) == TickThread::Worker ? "OnWorker" : "OnMainThread";
        return "case" + std::to_string(info.index / 2) + where;
    });

}  // namespace
}  // namespace zelk
