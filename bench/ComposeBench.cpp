// Cost of one animation tick without the window system: compose the next frame and
// render the picture into an off-screen bitmap of the logical screen's size, as the
// animator's paint does (keyed over the background already there when the image
// has a key colour). Over the first loop frames are decoded on first use; a later
// loop finds them decoded and starts with the rebuild that the wrap to frame 0
// costs. Reported in milliseconds per tick ("ms/tick").
//
// The reference in the same run is a player on giflib that keeps nothing decoded,
// as a Qt program playing with QMovie's CacheNone does: every tick giflib reads the
// next frame from the file data, the player composes it into a 32-bit canvas by the
// disposal rules and draws the canvas over the off-screen picture's background.
// After the table, "ratio" lines give giflib's milliseconds per tick divided by
// ours (above 1: ours is faster).
//
// Files: gifplayer-muybridge.gif from the corpus, and a generated 1000 x 1000
// animation of 30 frames written with our own writer: large partial frames with
// disposal 1, 2 and 3 in turn, and a key colour.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "compose/FrameComposer.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"
#include "platform/base/ZeroedMemory.h"
#include "tests/support/GiflibReference.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kSide = 1000;
constexpr int kFrames = 30;
constexpr int kPatchSide = 700;

// 256 distinct colours; entry 0 is the key colour.
std::vector<zelk::TRGBQuad> GeneratedPalette() {
    std::vector<zelk::TRGBQuad> table;
    for (int i = 0; i < 256; ++i)
        table.push_back(zelk::TRGBQuad{static_cast<uint8_t>((i * 7) & 255), static_cast<uint8_t>(255 - i),
                                       static_cast<uint8_t>(i), 0});
    return table;
}

// A patch of diagonal bands and blocks (so the coder has some work), with a disc of
// key pixels in the middle when keyed.
std::unique_ptr<zelk::TBitmap> GeneratedFrame(int width, int height, int seed, bool keyed) {
    auto bitmap = std::make_unique<zelk::TBitmap>();
    bitmap->SetPixelFormat(zelk::TPixelFormat::pf8bit);
    bitmap->SetSize(width, height);
    bitmap->SetColorTable(GeneratedPalette());
    const int cx = width / 2, cy = height / 2, r = width / 4;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            int v = (((x + y) >> 4) * 5 + ((x >> 6) ^ (y >> 6)) + seed) & 255;
            if (v == 0) v = 1;
            if (keyed && (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) v = 0;
            row[x] = static_cast<uint8_t>(v);
        }
    }
    return bitmap;
}

Bytes GeneratedAnimation() {
    zelk::TGIFImage image;
    const std::vector<zelk::TRGBQuad> palette = GeneratedPalette();
    const zelk::TColor key = zelk::RGB(palette[0].rgbRed, palette[0].rgbGreen, palette[0].rgbBlue);
    for (int i = 0; i < kFrames; ++i) {
        const bool first = i == 0;
        auto bitmap = first ? GeneratedFrame(kSide, kSide, 0, false) : GeneratedFrame(kPatchSide, kPatchSide, i * 11, true);
        const int index = image.AppendFrame(bitmap.get());
        zelk::TGIFFrame& frame = *image.FrameAt(index);
        frame.Placement = first ? zelk::TPoint{0, 0} : zelk::TPoint{(i * 37) % (kSide - kPatchSide), (i * 53) % (kSide - kPatchSide)};
        frame.Disposal = static_cast<zelk::TFrameDisposal>(first ? 1 : 1 + i % 3);
        frame.KeyColor = first ? zelk::clNone : key;
        frame.DelayMs = 100;
    }
    image.SetLogicalWidth(kSide);
    image.SetLogicalHeight(kSide);
    image.SelectedFrame = 1;  // a keyed frame: the picture is keyed over the background
    zelk::TMemoryStream out;
    image.SaveToStream(out);
    return Bytes(out.Memory(), out.Memory() + out.Size());
}

void Load(zelk::TGIFImage& image, const Bytes& file) {
    zelk::TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    stream.SetPosition(0);
    image.LoadFromStream(stream);
}

// The animator's off-screen picture and one paint of frame index into it: the
// control's colour first, then the composed picture.
struct OffScreen {
    zelk::TBitmap bitmap;
    zelk::TRect client;
    explicit OffScreen(zelk::TGIFImage& image)
        : client{0, 0, image.LogicalWidth(), image.LogicalHeight()} {
        bitmap.SetSize(client.Right, client.Bottom);
        bitmap.Canvas().Brush.Color = zelk::RGB(240, 240, 240);
    }
    // A frame our decoder cannot finish still costs the tick that tried it.
    void Paint(zelk::TFrameComposer& composer, int index) {
        bitmap.Canvas().FillRect(client);
        try {
            composer.DrawImageContent(bitmap.Canvas(), client, index, zelk::TImageDrawOptions{});
        } catch (const zelk::Exception&) {
        }
    }
};

// The machine is shared: the processor time of this thread, not the wall clock,
// is what a tick costs.
double ThreadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// Ticks timed by hand (setup between loops excluded), averaged over the iterations.
class TickClock {
public:
    void Start() { started_ = ThreadMilliseconds(); }
    void Stop(int ticks) {
        milliseconds_ += ThreadMilliseconds() - started_;
        ticks_ += ticks;
    }
    void Report(benchmark::State& state) const {
        state.counters["ms/tick"] = ticks_ > 0 ? milliseconds_ / ticks_ : 0.0;
    }

private:
    double started_ = 0, milliseconds_ = 0;
    int64_t ticks_ = 0;
};

// Every iteration loads the file anew (which decodes frame 0) and plays its first
// loop; the load counts, as opening the file counts for giflib.
void BM_FirstLoop(benchmark::State& state, const Bytes* file) {
    TickClock clock;
    for (auto _ : state) {
        clock.Start();
        auto image = std::make_unique<zelk::TGIFImage>();
        Load(*image, *file);
        auto composer = std::make_unique<zelk::TFrameComposer>(*image);
        auto screen = std::make_unique<OffScreen>(*image);
        const int frames = image->FrameCount();
        for (int i = 0; i < frames; ++i) screen->Paint(*composer, i);
        clock.Stop(frames);
    }
    clock.Report(state);
}

// Loops over frames decoded once before the timing: forwards, the wrap to frame 0
// and then extensions; backwards, each step a rebuild from the base frame.
void TimeDecodedLoops(benchmark::State& state, const Bytes& file, bool backwards) {
    zelk::TGIFImage image;
    Load(image, file);
    zelk::TFrameComposer composer(image);
    OffScreen screen(image);
    const int frames = image.FrameCount();
    for (int i = 0; i < frames; ++i) screen.Paint(composer, i);
    TickClock clock;
    for (auto _ : state) {
        clock.Start();
        for (int k = 0; k < frames; ++k) screen.Paint(composer, backwards ? frames - 1 - k : k);
        clock.Stop(frames);
    }
    clock.Report(state);
}

void BM_LaterLoop(benchmark::State& state, const Bytes* file) { TimeDecodedLoops(state, *file, false); }

// Stepping back one frame at a time through decoded frames.
void BM_StepBack(benchmark::State& state, const Bytes* file) { TimeDecodedLoops(state, *file, true); }

// ---- the reference: a giflib player that keeps nothing decoded -----------------------

class GiflibPlayer {
public:
    explicit GiflibPlayer(const Bytes& file) : file_(file) { Open(); }
    ~GiflibPlayer() { Close(); }
    GiflibPlayer(const GiflibPlayer&) = delete;
    GiflibPlayer& operator=(const GiflibPlayer&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int FramesPerLoop() const { return framesPerLoop_; }

    // Disposes of the frame shown, reads and composes the next one (from the start
    // after the last), and draws the canvas over the off-screen background.
    void Tick() {
        DisposePrevious();
        GifImageDesc desc{};
        GraphicsControlBlock control{};
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        while (!ReadNextImage(desc, control)) Rewind();
        ComposeImage(desc, control);
        Render();
    }

private:
    void Open() {
        reader_ = zelk::reference::MemoryReader{&file_};
        int error = 0;
        gif_ = DGifOpen(&reader_, zelk::reference::ReadFromMemory, &error);
        if (gif_ == nullptr) throw std::runtime_error("giflib cannot open the file");
        width_ = gif_->SWidth;
        height_ = gif_->SHeight;
        canvas_.assign(static_cast<size_t>(width_) * height_, 0);
        offScreen_.assign(canvas_.size(), 0);
        line_.resize(static_cast<size_t>(width_));
        previous_ = {};
    }
    void Close() {
        int error = 0;
        if (gif_ != nullptr) DGifCloseFile(gif_, &error);
        gif_ = nullptr;
    }
    void Rewind() {
        Close();
        Open();
        ++loops_;
    }

    // The next image's descriptor and graphic control; false at the end of the file.
    bool ReadNextImage(GifImageDesc& desc, GraphicsControlBlock& control) {
        for (;;) {
            GifRecordType type;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return false;
            if (type == TERMINATE_RECORD_TYPE) return false;
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return false;
                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) DGifExtensionToGCB(block[0], block + 1, &control);
                while (block != nullptr)
                    if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return false;
            } else if (type == IMAGE_DESC_RECORD_TYPE) {
                if (DGifGetImageDesc(gif_) == GIF_ERROR) return false;
                desc = gif_->Image;
                if (loops_ == 0) ++framesPerLoop_;
                return true;
            }
        }
    }

    void DisposePrevious() {
        const GifImageDesc& r = previous_.desc;
        if (previous_.disposal == DISPOSE_BACKGROUND) {
            for (int y = std::max(0, r.Top); y < std::min(height_, r.Top + r.Height); ++y)
                for (int x = std::max(0, r.Left); x < std::min(width_, r.Left + r.Width); ++x)
                    canvas_[static_cast<size_t>(y) * width_ + x] = 0;
        } else if (previous_.disposal == DISPOSE_PREVIOUS) {
            canvas_ = saved_;
        }
    }

    // Pixels of the canvas: 0 transparent, else 0xFF000000 | B, G, R as the device form.
    void ComposeImage(const GifImageDesc& desc, const GraphicsControlBlock& control) {
        if (control.DisposalMode == DISPOSE_PREVIOUS) saved_ = canvas_;
        const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif_->SColorMap;
        uint32_t colours[256] = {};
        for (int i = 0; map != nullptr && i < map->ColorCount && i < 256; ++i)
            colours[i] = 0xFF000000u | (uint32_t{map->Colors[i].Red} << 16) | (uint32_t{map->Colors[i].Green} << 8) |
                         map->Colors[i].Blue;
        if (control.TransparentColor >= 0 && control.TransparentColor < 256) colours[control.TransparentColor] = 0;
        line_.resize(std::max<size_t>(line_.size(), static_cast<size_t>(desc.Width)));
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass)
            for (int row = desc.Interlace ? kStart[pass] : 0; row < desc.Height; row += desc.Interlace ? kStep[pass] : 1) {
                if (DGifGetLine(gif_, line_.data(), desc.Width) == GIF_ERROR) return;
                const int y = desc.Top + row;
                if (y < 0 || y >= height_) continue;
                uint32_t* out = &canvas_[static_cast<size_t>(y) * width_];
                for (int i = 0, x = desc.Left; i < desc.Width && x < width_; ++i, ++x)
                    if (const uint32_t c = colours[line_[static_cast<size_t>(i)]]; c != 0) out[x] = c;
            }
        previous_ = {desc, control.DisposalMode};
    }

    void Render() {
        for (size_t i = 0; i < canvas_.size(); ++i) offScreen_[i] = canvas_[i] != 0 ? canvas_[i] : 0xF0F0F0u;
        benchmark::DoNotOptimize(offScreen_.data());
    }

    struct Shown {
        GifImageDesc desc{};
        int disposal = DISPOSAL_UNSPECIFIED;
    };

    const Bytes& file_;
    zelk::reference::MemoryReader reader_{&file_};
    GifFileType* gif_ = nullptr;
    int width_ = 0, height_ = 0;
    int framesPerLoop_ = 0, loops_ = 0;
    std::vector<uint32_t> canvas_, saved_, offScreen_;
    std::vector<GifByteType> line_;
    Shown previous_;
};

// Frames of one loop as giflib counts them.
int GiflibFrames(const Bytes& file) {
    GiflibPlayer player(file);
    int ticks = 0;
    do {
        player.Tick();
        ++ticks;
    } while (player.FramesPerLoop() == ticks && ticks < 100000);
    return player.FramesPerLoop();
}

void BM_GiflibFirstLoop(benchmark::State& state, const Bytes* file) {
    const int frames = GiflibFrames(*file);
    TickClock clock;
    for (auto _ : state) {
        clock.Start();
        auto player = std::make_unique<GiflibPlayer>(*file);
        for (int i = 0; i < frames; ++i) player->Tick();
        clock.Stop(frames);
    }
    clock.Report(state);
}

void BM_GiflibLaterLoop(benchmark::State& state, const Bytes* file) {
    const int frames = GiflibFrames(*file);
    GiflibPlayer player(*file);
    for (int i = 0; i < frames; ++i) player.Tick();
    TickClock clock;
    for (auto _ : state) {
        clock.Start();
        for (int i = 0; i < frames; ++i) player.Tick();
        clock.Stop(frames);
    }
    clock.Report(state);
}

void RegisterAll() {
    static std::vector<std::pair<std::string, Bytes>> files;
    files.reserve(2);
    files.emplace_back("generated-1000x1000x30", GeneratedAnimation());
    const fs::path muybridge = zelk::reference::FindCorpusFile("gifplayer-muybridge.gif");
    if (!muybridge.empty())
        files.emplace_back("gifplayer-muybridge.gif", zelk::reference::ReadFile(muybridge));
    else
        std::fprintf(stderr, "gifplayer-muybridge.gif not found below %s\n", ZELK_CORPUS_DIR);
    for (const auto& [name, bytes] : files) {
        benchmark::RegisterBenchmark(("BM_FirstLoop/" + name).c_str(), BM_FirstLoop, &bytes)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_LaterLoop/" + name).c_str(), BM_LaterLoop, &bytes)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_StepBack/" + name).c_str(), BM_StepBack, &bytes)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_GiflibFirstLoop/" + name).c_str(), BM_GiflibFirstLoop, &bytes)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_GiflibLaterLoop/" + name).c_str(), BM_GiflibLaterLoop, &bytes)
            ->Unit(benchmark::kMillisecond);
    }
}

const bool registered = (RegisterAll(), true);

}  // namespace

// Ratios of milliseconds per tick: giflib's over ours, so above 1 means ours is faster.
ZELK_BENCHMARK_MAIN_WITH_RATIOS("ms/tick", {"BM_GiflibFirstLoop", "BM_FirstLoop"}, {"BM_GiflibLaterLoop", "BM_LaterLoop"})
