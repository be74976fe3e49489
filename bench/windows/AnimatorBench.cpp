// The cost of one animator tick against a Qt program playing the same GIF with
// QMovie, in one run.
//
// Our tick is measured as the animator runs it in two ways. As the viewer ticks,
// on the main thread ("main"): the timer hands the tick to the main thread, which
// advances the frame, composes it over the picture of the frame before (decoding
// the frame on its first use, unless the thread that decodes ahead where a core is
// free did) and presents the part that changed (one drawImage). Drawing
// asynchronously ("worker"): the frame timer's worker advances and composes the
// same way and hands the picture to the window; the main thread then presents it, reading the
// picture the worker wrote, from another core's cache when the two threads run
// on different cores. QMovie runs as a Qt program plays a
// GIF: setCacheMode(CacheNone), then jumpToNextFrame and currentImage per tick,
// without presenting anything.
//
// Both are measured by the CPU time of every thread of the process (the worker,
// the main thread, the thread decoding ahead, Qt's) over whole loops, so that no
// work moved to another thread goes unseen, and by wall time from the start of a
// tick to the picture presented (QMovie: to currentImage).
//
// Per file and way of ticking, one iteration is one loop over all frames:
//   FirstLoop  - from the bytes in memory: loading (ours decodes frame 0 then) and
//                the first showing of every frame, which decodes it;
//   LaterLoop  - a loop of an animation played before: our frames are decoded and
//                kept; QMovie (CacheNone) decodes each again.
// BM_Zelk* tick on the main thread, BM_ZelkAsync* on the worker.
// StepBack steps the generated animation back one frame at a time and renders it:
// each step rebuilds the picture from the latest frame that hides those before it.
//
// Files: gifplayer-muybridge.gif of the corpus, and a 1000 x 1000 animation of 30
// frames written by our own writer: large partial frames with disposal 1, 2 and 3,
// some with a key colour, and two full-screen opaque frames.
//
// After the table: the players in turn (--in-turn=N), with the machine's load and
// a 4 MB memcpy of the same run, the part of the picture a tick hands over, and
// the resident size after one loop of the generated file, each player measured in
// a fresh process of this program.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QMovie>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "bench/RatioReporter.h"
#include "bench/windows/WindowBench.h"
#include "display/Animator.h"
#include "platform/base/Bitmap.h"
#include "platform/ui/Application.h"
#include "platform/ui/Forms.h"

namespace {

using namespace zelk;
using Bytes = std::vector<uint8_t>;

constexpr int kSide = 1000;
constexpr int kGeneratedFrames = 30;
constexpr TColor kKey = RGB(255, 0, 255);

// What a loop of ticks cost: CPU time of the whole process, and wall time. On a
// shared machine the wall time includes the wait for a core.
struct LoopCost {
    double cpu = 0;
    double wall = 0;
};

// Measures from construction to Stop.
class LoopClock {
public:
    LoopClock() : cpu_(bench::ProcessSeconds()), wall_(bench::WallSeconds()) {}
    LoopCost Stop() const { return {bench::ProcessSeconds() - cpu_, bench::WallSeconds() - wall_}; }

private:
    double cpu_;
    double wall_;
};

// ---- the generated animation --------------------------------------------------------

struct GeneratedFrame {
    TRect rect;
    TFrameDisposal disposal;
    bool keyed;
};

// Frame 0 and frame 15 cover the screen and are opaque; the others are large
// patches that wander, with disposal 1, 2, 3 in turn, every other one keyed.
GeneratedFrame LayoutOf(int i) {
    if (i == 0 || i == kGeneratedFrames / 2) return {TRect{0, 0, kSide, kSide}, 1, false};
    const int size = 600 + (i * 37) % 300;
    const int left = (i * 53) % (kSide - size + 1);
    const int top = (i * 91) % (kSide - size + 1);
    return {Bounds(left, top, size, size), static_cast<TFrameDisposal>(1 + i % 3), i % 2 == 1};
}

// Smooth bands with a little noise, as a dithered photograph has; keyed frames
// have a lattice of key-coloured holes. Index 255 is the key colour.
std::unique_ptr<TBitmap> FrameBitmap(int i, const GeneratedFrame& layout) {
    auto made = std::make_unique<TBitmap>();
    TBitmap& bitmap = *made;
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    bitmap.SetSize(layout.rect.Width(), layout.rect.Height());
    std::vector<TRGBQuad> table(256);
    for (int c = 0; c < 255; ++c)
        table[static_cast<size_t>(c)] = TRGBQuad{static_cast<uint8_t>((c * 3 + i * 20) & 0xFF),
                                                 static_cast<uint8_t>((c * 7) & 0xFF), static_cast<uint8_t>(c), 0};
    table[255] = TRGBQuad{GetBValue(kKey), GetGValue(kKey), GetRValue(kKey), 0};
    bitmap.SetColorTable(table);
    uint32_t noise = 12345u + static_cast<uint32_t>(i);
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            noise = noise * 1103515245u + 12345u;
            const bool hole = layout.keyed && ((x / 50 + y / 50) % 4 == 0);
            row[x] = hole ? 255 : static_cast<uint8_t>((x / 4 + y / 6 + i * 9 + ((noise >> 16) & 3)) % 250);
        }
    }
    return made;
}

Bytes GeneratedAnimation() {
    TGIFImage image;
    for (int i = 0; i < kGeneratedFrames; ++i) {
        const GeneratedFrame layout = LayoutOf(i);
        const std::unique_ptr<TBitmap> bitmap = FrameBitmap(i, layout);
        TGIFFrame& frame = *image.FrameAt(image.AppendFrame(bitmap.get()));
        frame.Placement = TPoint{layout.rect.Left, layout.rect.Top};
        frame.Disposal = layout.disposal;
        frame.KeyColor = layout.keyed ? kKey : clNone;
        frame.DelayMs = 40;
    }
    image.SetLogicalWidth(kSide);
    image.SetLogicalHeight(kSide);
    image.SelectedFrame = 0;
    image.Loops = true;
    image.LoopRepeats = 0;
    TMemoryStream out;
    image.SaveToStream(out);
    return out.Bytes();
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Animation {
    std::string name;
    Bytes bytes;
    int frames = 0;
};

std::vector<Animation>& Animations() {
    static std::vector<Animation> animations;
    return animations;
}

// ---- our animator, ticking on the main thread or on a worker -----------------------

class BenchAnimator : public TZelkGIFAnimator {
public:
    explicit BenchAnimator(TComponent* owner) : TZelkGIFAnimator(owner) {}
    using TZelkGIFAnimator::RenderedArea;
    using TZelkGIFAnimator::RepaintFromAnyThread;
};

using Scene = bench::OffscreenScene<BenchAnimator>;

// Where a tick runs.
enum class TickThread { Main, Worker };

const char* NameOf(TickThread thread) { return thread == TickThread::Main ? "main" : "worker"; }

// One form and animator per way of ticking, made on first use and closed by
// CloseScenes while the application still runs.
std::unique_ptr<Scene>& SceneSlot(TickThread thread) {
    static std::unique_ptr<Scene> scenes[2];
    return scenes[thread == TickThread::Main ? 0 : 1];
}

Scene& TheScene(TickThread thread) {
    std::unique_ptr<Scene>& slot = SceneSlot(thread);
    const bool async = thread == TickThread::Worker;
    if (!slot) slot = std::make_unique<Scene>(kSide, [async](BenchAnimator& animator) { animator.SetAsyncDrawing(async); });
    return *slot;
}

void CloseScenes() {
    SceneSlot(TickThread::Worker).reset();
    SceneSlot(TickThread::Main).reset();
}

// The animator of one way of ticking: its scene, and the thread that runs its ticks.
struct Player {
    explicit Player(TickThread where) : thread(where), scene(TheScene(where)) {}
    TickThread thread;
    Scene& scene;
};

bench::TimedWorker& TheWorker() {
    static bench::TimedWorker worker;
    return worker;
}

// The pixels the ticks handed to the window, and the ticks.
struct HandedPixels {
    double pixels = 0;
    int ticks = 0;
};

HandedPixels& Handed() {
    static HandedPixels handed;
    return handed;
}

// Runs job where the player's ticks run.
template <typename Job>
void RunOn(const Player& player, Job job) {
    if (player.thread == TickThread::Main)
        job();
    else
        TheWorker().Run(job);
}

// One tick, then what waits on the main thread: a worker's presentation.
void Tick(Player& player) {
    Scene& scene = player.scene;
    RunOn(player, [&] { scene.control->AdvanceFrame(nullptr); });
    scene.Settle();
    const TRect area = scene.control->RenderedArea();
    Handed().pixels += static_cast<double>(area.Width()) * area.Height();
    ++Handed().ticks;
}

void Render(Player& player) {
    Scene& scene = player.scene;
    RunOn(player, [&] { scene.control->RepaintFromAnyThread(); });
    scene.Settle();
}

void Load(Scene& scene, const Bytes& bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    scene.control->Image()->LoadFromStream(stream);
}

void SetTickRate(benchmark::State& state, int frames) {
    state.counters["ticks_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["us_per_tick"] = benchmark::Counter(
        static_cast<double>(frames) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Loading, then the first showing of every frame.
LoopCost OurFirstLoop(Player& player, const Animation& animation) {
    const LoopClock clock;
    Load(player.scene, animation.bytes);
    Render(player);  // frame 0, as loading shows it
    for (int i = 1; i < animation.frames; ++i) Tick(player);
    return clock.Stop();
}

LoopCost OurLoop(Player& player, const Animation& animation) {
    const LoopClock clock;
    for (int i = 0; i < animation.frames; ++i) Tick(player);
    return clock.Stop();
}

void ZelkFirstLoop(benchmark::State& state, const Animation& animation, TickThread thread) {
    Player player(thread);
    for (auto _ : state) state.SetIterationTime(OurFirstLoop(player, animation).cpu);
    SetTickRate(state, animation.frames);
}

void ZelkLaterLoop(benchmark::State& state, const Animation& animation, TickThread thread) {
    Player player(thread);
    Load(player.scene, animation.bytes);
    OurLoop(player, animation);
    for (auto _ : state) state.SetIterationTime(OurLoop(player, animation).cpu);
    SetTickRate(state, animation.frames);
}

// Per frame stepped back: set the frame before the one shown, render it.
void ZelkStepBack(benchmark::State& state, const Animation& animation) {
    Player player(TickThread::Main);
    Scene& scene = player.scene;
    Load(scene, animation.bytes);
    for (int i = 0; i < animation.frames; ++i) Tick(player);
    for (auto _ : state) {
        double seconds = 0;
        for (int k = animation.frames - 1; k > 0; --k) {
            scene.control->SetFrameIndex(k);
            Render(player);
            scene.control->SetFrameIndex(k - 1);
            const LoopClock clock;
            Render(player);
            seconds += clock.Stop().cpu;
        }
        state.SetIterationTime(seconds);
    }
    SetTickRate(state, animation.frames - 1);
}

// A file our reader or decoder rejects ends its benchmark with the message.
template <typename Body>
void ReportingErrors(benchmark::State& state, Body body) {
    try {
        body();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void BM_ZelkFirstLoop(benchmark::State& state, const Animation& animation) {
    ReportingErrors(state, [&] { ZelkFirstLoop(state, animation, TickThread::Main); });
}

void BM_ZelkLaterLoop(benchmark::State& state, const Animation& animation) {
    ReportingErrors(state, [&] { ZelkLaterLoop(state, animation, TickThread::Main); });
}

void BM_ZelkAsyncFirstLoop(benchmark::State& state, const Animation& animation) {
    ReportingErrors(state, [&] { ZelkFirstLoop(state, animation, TickThread::Worker); });
}

void BM_ZelkAsyncLaterLoop(benchmark::State& state, const Animation& animation) {
    ReportingErrors(state, [&] { ZelkLaterLoop(state, animation, TickThread::Worker); });
}

void BM_ZelkStepBack(benchmark::State& state, const Animation& animation) {
    ReportingErrors(state, [&] { ZelkStepBack(state, animation); });
}

// ---- QMovie --------------------------------------------------------------------------

struct Movie {
    explicit Movie(const Bytes& bytes)
        : data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())), buffer(&data) {
        buffer.open(QIODevice::ReadOnly);
        movie.setDevice(&buffer);
        movie.setCacheMode(QMovie::CacheNone);
    }
    // After the last frame the movie starts over (the files loop forever).
    void Tick() {
        if (!movie.jumpToNextFrame()) movie.jumpToFrame(0);
        image = movie.currentImage();
        benchmark::DoNotOptimize(image.constBits());
    }
    QByteArray data;
    QBuffer buffer;
    QMovie movie;
    QImage image;
};

// A loop over every frame; false when the movie did not end on the last one.
bool MovieLoop(Movie& m, const Animation& animation, LoopCost& cost) {
    const LoopClock clock;
    for (int i = 0; i < animation.frames; ++i) m.Tick();
    cost = clock.Stop();
    return m.movie.currentFrameNumber() == animation.frames - 1;
}

// Opening the movie, then its first loop.
bool MovieFirstLoop(const Animation& animation, LoopCost& cost) {
    const LoopClock clock;
    Movie m(animation.bytes);
    const bool looped = MovieLoop(m, animation, cost);
    cost = clock.Stop();
    return looped;
}

void BM_QMovieFirstLoop(benchmark::State& state, const Animation& animation) {
    for (auto _ : state) {
        LoopCost cost;
        if (!MovieFirstLoop(animation, cost)) state.SkipWithError("QMovie did not show every frame");
        state.SetIterationTime(cost.cpu);
    }
    SetTickRate(state, animation.frames);
}

void BM_QMovieLaterLoop(benchmark::State& state, const Animation& animation) {
    Movie m(animation.bytes);
    LoopCost cost;
    MovieLoop(m, animation, cost);
    for (auto _ : state) {
        if (!MovieLoop(m, animation, cost)) state.SkipWithError("QMovie did not loop");
        state.SetIterationTime(cost.cpu);
    }
    SetTickRate(state, animation.frames);
}

// ---- the two players in turn -----------------------------------------------------------

// This machine's cores are shared, and how fast a core runs changes by half,
// often within a second, with what else runs beside it; benchmarks run one after
// the other may catch one player fast and the other slow. Here the players take
// turns loop by loop (who goes first alternates), and two figures are printed: the
// median of the ratios of the pairs, and the ratio of each player's fastest loop,
// which is what each costs when nothing else slows it down.
struct PairedLoops {
    std::vector<LoopCost> ours;
    std::vector<LoopCost> movie;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename Ours, typename Theirs>
PairedLoops TakeTurns(int pairs, Ours ours, Theirs theirs) {
    PairedLoops loops;
    for (int k = 0; k < pairs; ++k) {
        if (k % 2 == 0) loops.ours.push_back(ours());
        loops.movie.push_back(theirs());
        if (k % 2 == 1) loops.ours.push_back(ours());
    }
    return loops;
}

// One measure (process CPU or wall time) of the pairs: the median of the ratios,
// and the ratio of each player's fastest loop.
void PrintPaired(const std::string& what, const char* measure, double LoopCost::*field, const Animation& animation,
                 const PairedLoops& loops) {
    std::vector<double> ratios, ours, movie;
    for (size_t k = 0; k < loops.ours.size(); ++k) {
        ours.push_back(loops.ours[k].*field);
        movie.push_back(loops.movie[k].*field);
        ratios.push_back(movie.back() / ours.back());
    }
    const double perTick = 1e3 / animation.frames;
    const double ourFastest = *std::min_element(ours.begin(), ours.end());
    const double movieFastest = *std::min_element(movie.begin(), movie.end());
    std::printf("in turn %-20s %-17s %-11s QMovie / ours = %.2f (median of %zu pairs, %.2f to %.2f; %.3f vs %.3f ms "
                "a tick); fastest loops %.2f (%.3f vs %.3f ms a tick)\n",
                animation.name.c_str(), what.c_str(), measure, Median(ratios), ratios.size(),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                Median(ours) * perTick, Median(movie) * perTick, movieFastest / ourFastest, ourFastest * perTick,
                movieFastest * perTick);
}

void PrintPaired(const std::string& what, const Animation& animation, const PairedLoops& loops) {
    PrintPaired(what, "process cpu", &LoopCost::cpu, animation, loops);
    PrintPaired(what, "wall", &LoopCost::wall, animation, loops);
}

// How fast the host's memory is in this run: a copy of a picture of the
// generated animation's size, the median of 21.
double MemcpyMilliseconds() {
    const size_t bytes = size_t{kSide} * kSide * 4;
    std::vector<uint8_t> from(bytes, 1), to(bytes, 2);
    std::vector<double> times;
    for (int k = 0; k < 21; ++k) {
        const double start = bench::WallSeconds();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        times.push_back(bench::WallSeconds() - start);
    }
    return Median(times) * 1e3;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void PrintHost(const char* when) {
    std::printf("host %s: load average %s, memcpy of 4 MB %.3f ms\n", when, LoadAverage().c_str(), MemcpyMilliseconds());
}

// The first and the later loops of one way of ticking, each in turn with QMovie.
void RunInTurn(int pairs, const Animation& animation, TickThread thread) {
    Player player(thread);
    const std::string where = NameOf(thread);
    auto ourFirst = [&] { return OurFirstLoop(player, animation); };
    auto movieFirst = [&] {
        LoopCost cost;
        MovieFirstLoop(animation, cost);
        return cost;
    };
    PrintPaired(where + " first loop", animation, TakeTurns(pairs, ourFirst, movieFirst));

    Movie m(animation.bytes);
    auto ourLater = [&] { return OurLoop(player, animation); };
    auto movieLater = [&] {
        LoopCost cost;
        MovieLoop(m, animation, cost);
        return cost;
    };
    Load(player.scene, animation.bytes);
    ourLater();
    movieLater();
    Handed() = {};
    PrintPaired(where + " later loop", animation, TakeTurns(pairs, ourLater, movieLater));
    const BenchAnimator& control = *player.scene.control;
    const double picture = static_cast<double>(control.Width()) * control.Height();
    std::printf("in turn %-20s %-6s later loop: a tick hands the window %.0f px (%.0f %% of the control)\n",
                animation.name.c_str(), where.c_str(), Handed().pixels / std::max(Handed().ticks, 1),
                100 * Handed().pixels / std::max(Handed().ticks, 1) / picture);
}

void RunInTurn(int pairs) {
    if (pairs <= 0) return;
    PrintHost("before the turns");
    for (const Animation& animation : Animations()) {
        for (TickThread thread : {TickThread::Main, TickThread::Worker}) RunInTurn(pairs, animation, thread);
        PrintHost("after the turns");
    }
}

// ---- resident size ---------------------------------------------------------------------

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// In a fresh process: the resident size once the application runs, and after one
// loop of the file; printed as "<baseline KiB> <after KiB>".
int MeasureResidentSize(const std::string& player, const std::string& file) {
    const Bytes bytes = ReadFile(file);
    Player ours(TickThread::Main);
    const long baseline = ResidentKiB();
    long after = 0;
    if (player == "zelk") {
        Load(ours.scene, bytes);
        const int frames = ours.scene.control->Image()->FrameCount();
        Render(ours);
        for (int i = 1; i < frames; ++i) Tick(ours);
        after = ResidentKiB();
    } else {
        Movie m(bytes);
        const int frames = m.movie.frameCount() > 0 ? m.movie.frameCount() : kGeneratedFrames;
        for (int i = 0; i < frames; ++i) m.Tick();
        after = ResidentKiB();
    }
    std::printf("%ld %ld\n", baseline, after);
    CloseScenes();
    return 0;
}

void ReportResidentSizes(const std::string& file) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    long sizes[2][2] = {};
    const char* players[] = {"zelk", "qmovie"};
    for (int p = 0; p < 2; ++p) {
        const std::string command = "'" + self + "' --zelk-resident=" + players[p] + " '" + file + "'";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr || std::fscanf(pipe, "%ld %ld", &sizes[p][0], &sizes[p][1]) != 2) {
            std::printf("resident size: measuring %s failed\n", players[p]);
            if (pipe != nullptr) pclose(pipe);
            return;
        }
        pclose(pipe);
    }
    std::printf("resident after one loop of generated-1000x1000 (MiB): animator %.1f (+%.1f over %.1f at start), "
                "QMovie %.1f (+%.1f over %.1f at start)\n",
                sizes[0][1] / 1024.0, (sizes[0][1] - sizes[0][0]) / 1024.0, sizes[0][0] / 1024.0,
                sizes[1][1] / 1024.0, (sizes[1][1] - sizes[1][0]) / 1024.0, sizes[1][0] / 1024.0);
}

// What the animator's share is made of: the file (the reader keeps its bytes, the
// frames their coded data) and the frames' pixels, one byte each once decoded.
void ReportFileSize(const Animation& animation) {
    TGIFImage image;
    TMemoryStream stream;
    stream.WriteBuffer(animation.bytes.data(), static_cast<int64_t>(animation.bytes.size()));
    stream.SetPosition(0);
    image.LoadFromStream(stream);
    int64_t pixels = 0;
    for (int i = 0; i < image.FrameCount(); ++i)
        pixels += int64_t{image.FrameAt(i)->FrameWidth()} * image.FrameAt(i)->FrameHeight();
    std::printf("%s: file %.1f MiB, frames %.1f Mpx\n", animation.name.c_str(),
                static_cast<double>(animation.bytes.size()) / (1 << 20), static_cast<double>(pixels) * 1e-6);
}

// The ratio lines, then what stepping back costs next to a tick of a later loop,
// both on the generated file.
class AnimatorReporter : public zelk::bench::RatioReporter {
public:
    using RatioReporter::RatioReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        RatioReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("us_per_tick");
            if (it == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || run.run_type == Run::RT_Iteration) microseconds_[run.run_name.str()] = it->second.value;
        }
    }

    void Finalize() override {
        RatioReporter::Finalize();
        const auto stepBack = microseconds_.find("BM_ZelkStepBack/generated-1000x1000/manual_time");
        const auto later = microseconds_.find("BM_ZelkLaterLoop/generated-1000x1000/manual_time");
        if (stepBack == microseconds_.end() || later == microseconds_.end()) return;
        std::printf("step back generated-1000x1000: %.2f ms a frame (rebuilt from its base frame, rendered whole), "
                    "a later-loop tick %.2f ms\n",
                    stepBack->second * 1e-3, later->second * 1e-3);
    }

private:
    std::map<std::string, double> microseconds_;
};

std::string GeneratedFilePath() {
    return (std::filesystem::temp_directory_path() / ("zelk-bench-animator-" + std::to_string(getpid()) + ".gif"))
        .string();
}

void RegisterAll() {
    Animations().push_back({"muybridge", ReadFile(ZELK_CORPUS_DIR "/wuffs/gifplayer-muybridge.gif"), 0});
    Animations().push_back({"generated-1000x1000", GeneratedAnimation(), 0});
    for (Animation& a : Animations()) {
        TGIFImage image;
        TMemoryStream stream;
        stream.WriteBuffer(a.bytes.data(), static_cast<int64_t>(a.bytes.size()));
        stream.SetPosition(0);
        image.LoadFromStream(stream);
        a.frames = image.FrameCount();
    }
    for (const Animation& a : Animations()) {
        for (auto [name, fn] : {std::pair{"BM_ZelkFirstLoop", &BM_ZelkFirstLoop},
                                std::pair{"BM_ZelkAsyncFirstLoop", &BM_ZelkAsyncFirstLoop},
                                std::pair{"BM_QMovieFirstLoop", &BM_QMovieFirstLoop},
                                std::pair{"BM_ZelkLaterLoop", &BM_ZelkLaterLoop},
                                std::pair{"BM_ZelkAsyncLaterLoop", &BM_ZelkAsyncLaterLoop},
                                std::pair{"BM_QMovieLaterLoop", &BM_QMovieLaterLoop}})
            benchmark::RegisterBenchmark((std::string(name) + "/" + a.name).c_str(), fn, std::cref(a))
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_ZelkStepBack/generated-1000x1000", &BM_ZelkStepBack, std::cref(Animations()[1]))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// --in-turn=N: the number of loop pairs the players run in turn (default 15, 0
// for none); taken out of the arguments before the benchmark library reads them.
int TakePairsOption(int& argc, char** argv) {
    int pairs = 15;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--in-turn=", 10) == 0)
            pairs = std::atoi(argv[i] + 10);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return pairs;
}

}  // namespace

int main(int argc, char** argv) {
    zelk::RetainFreedMemory();
    if (argc == 3 && std::strncmp(argv[1], "--zelk-resident=", 16) == 0)
        return MeasureResidentSize(argv[1] + 16, argv[2]);
    const int pairs = TakePairsOption(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RegisterAll();
    // QMovie needs the application as much as our animator does, whichever runs first.
    TheScene(TickThread::Main);
    AnimatorReporter reporter({{"BM_ZelkFirstLoop", "BM_QMovieFirstLoop"},
                               {"BM_ZelkAsyncFirstLoop", "BM_QMovieFirstLoop"},
                               {"BM_ZelkLaterLoop", "BM_QMovieLaterLoop"},
                               {"BM_ZelkAsyncLaterLoop", "BM_QMovieLaterLoop"}},
                              "ticks_per_s");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    RunInTurn(pairs);
    const std::string generated = GeneratedFilePath();
    {
        std::ofstream out(generated, std::ios::binary);
        const Bytes& bytes = Animations()[1].bytes;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ReportResidentSizes(generated);
    ReportFileSize(Animations()[1]);
    std::filesystem::remove(generated);
    CloseScenes();
    return 0;
}
