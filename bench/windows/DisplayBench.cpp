// One frame of a worker that repaints a 1000 x 1000 buffered image control, in its
// two halves: the render on the worker (fill, draw the composed picture, the
// double-buffered paint into the parent window's picture) and the presentation on
// the main thread (the hand-off and one drawImage into the window). A main-thread
// repaint does both at once. The reference is a plain memcpy of the same 4 MB
// picture in the same run: a render costs a few copies of the picture at best.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/RatioReporter.h"
#include "bench/windows/WindowBench.h"
#include "display/ImageControl.h"
#include "platform/base/Bitmap.h"
#include "platform/base/ZeroedMemory.h"
#include "platform/ui/Application.h"
#include "platform/ui/Forms.h"
#include "platform/ui/MainThread.h"

namespace {

using namespace zelk;
using Clock = std::chrono::steady_clock;

constexpr int kSide = 1000;

// Draws a composed picture the size of the control, as the animator does for an
// opaque frame.
class PictureControl : public TZelkImageControl {
public:
    explicit PictureControl(TComponent* owner) : TZelkImageControl(owner) {
        picture_.SetSize(kSide, kSide);
        for (int y = 0; y < kSide; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(picture_.ScanLine(y));
            for (int x = 0; x < kSide; ++x) row[x] = static_cast<uint32_t>((x * 255 / kSide) | ((y * 255 / kSide) << 8));
        }
    }
    using TZelkImageControl::RepaintFromAnyThread;

protected:
    void Paint() override { RenderImage(); }
    void DrawImageContent() override { Canvas().StretchDraw(TRect{0, 0, kSide, kSide}, &picture_); }

private:
    TBitmap picture_;
};

using Scene = bench::OffscreenScene<PictureControl>;

Scene& TheScene() {
    static Scene scene(kSide, [](PictureControl& control) { control.SetBounds(0, 0, kSide, kSide); });
    return scene;
}

// The worker times its render by the wall clock: the render and the presentation
// are compared with a memcpy timed so too.
double RenderSeconds(bench::TimedWorker& worker, PictureControl& control) {
    return worker.Run([&] { control.RepaintFromAnyThread(); });
}

void BM_WorkerRender(benchmark::State& state) {
    Scene& scene = TheScene();
    bench::TimedWorker worker(bench::WallSeconds);
    for (auto _ : state) {
        state.SetIterationTime(RenderSeconds(worker, *scene.control));
        scene.Settle();  // presents, outside the timed part
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_WorkerRender)->Arg(kSide)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MainThreadPresent(benchmark::State& state) {
    Scene& scene = TheScene();
    bench::TimedWorker worker(bench::WallSeconds);
    const int before = scene.control->PresentationCount();
    for (auto _ : state) {
        RenderSeconds(worker, *scene.control);  // outside the timed part
        const auto start = Clock::now();
        scene.Settle();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (scene.control->PresentationCount() - before != static_cast<int>(state.iterations()))
        state.SkipWithError("not one presentation per frame");
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_MainThreadPresent)->Arg(kSide)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MainThreadRepaint(benchmark::State& state) {
    Scene& scene = TheScene();
    for (auto _ : state) {
        const auto start = Clock::now();
        scene.control->Repaint();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_MainThreadRepaint)->Arg(kSide)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReferenceMemcpy(benchmark::State& state) {
    std::vector<uint32_t> from(static_cast<size_t>(kSide) * kSide, 0x123456), to(from.size());
    for (auto _ : state) {
        const auto start = Clock::now();
        std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ReferenceMemcpy)->Arg(kSide)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Each half against one copy of the picture: the fraction of a memcpy's rate.
ZELK_BENCHMARK_MAIN_WITH_RATIOS("items_per_second", {"BM_WorkerRender", "BM_ReferenceMemcpy"},
                                {"BM_MainThreadPresent", "BM_ReferenceMemcpy"},
                                {"BM_MainThreadRepaint", "BM_ReferenceMemcpy"})
