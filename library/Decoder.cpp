// zelk::gif::Decoder: the reader walks the file one frame at a time, the LZW
// decoder unpacks the frame's indices, and the frame is composed into an RGBA
// screen by its transparent index and the disposal of the frame before it.
#include <zelk/gif.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "drawing/IndexedRow.h"
#include "gif/ZelkGIF.h"
#include "library/ErrorTranslation.h"

namespace zelk::gif {

static_assert(std::endian::native == std::endian::little, "RGBA pixels are stored as little-endian words");

namespace {

constexpr int kRestoreBackground = 2;
constexpr int kRestorePrevious = 3;
constexpr std::uint32_t kOpaque = 0xFF000000u;

// The part of r inside a screen of width x height.
Rect Clipped(const Rect& r, int width, int height) {
    const int left = std::clamp(r.x, 0, width), top = std::clamp(r.y, 0, height);
    const int right = std::clamp(r.x + r.width, 0, width), bottom = std::clamp(r.y + r.height, 0, height);
    return Rect{left, top, right - left, bottom - top};
}

Rect Union(const Rect& a, const Rect& b) {
    if (a.width <= 0 || a.height <= 0) return b;
    if (b.width <= 0 || b.height <= 0) return a;
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    return Rect{left, top, std::max(a.x + a.width, b.x + b.width) - left, std::max(a.y + a.height, b.y + b.height) - top};
}

// A block whose room is not cleared when it grows: the decoder writes every
// pixel before it is read, and clears what a cut frame leaves.
template <typename T>
class Block {
public:
    void Resize(size_t n) {
        if (n > capacity_) {
            data_ = std::make_unique_for_overwrite<T[]>(n);
            capacity_ = n;
        }
        size_ = n;
    }
    T* data() { return data_.get(); }
    size_t size() const { return size_; }
    std::span<const T> span() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<T[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

Error TooLarge(const std::string& what, std::uint64_t offset) { return Error(ErrorCode::too_large, what, offset); }

}  // namespace

struct Decoder::State {
    DecodeOptions options;
    TMemoryStream data;  // the file's bytes
    TGIFImage image;     // the header and the frame being read, no other frame
    Info info;
    Block<std::uint32_t> screen;        // RGBA words of the logical screen, set by the first frame
    Block<std::uint8_t> indices;        // the current frame's indices, rows in picture order
    Block<std::uint8_t> interlaced;     // an interlaced frame's rows as stored
    std::vector<std::uint32_t> saved;   // the screen under a frame with disposal 3
    std::array<std::uint8_t, 768> palette{};
    int index = 0;
    bool frameRead = false;  // the next frame is in image already
    bool ended = false;
    // What the frame shown last leaves to undo before the next is drawn.
    Rect shownBounds;
    int shownDisposal = 0;

    void Open(const DecodeOptions& decodeOptions);
    std::optional<Frame> Next();
    bool ReadFrame();
    void CheckMemory(std::uint64_t framePixels, bool keepsScreen, std::uint64_t offset);
    void Dispose(Rect& changed);
    void DecodeIndices(TGIFFrame& frame, int width, int height, int bits, bool& damaged);
    void Draw(const Rect& bounds, const Rect& visible, const std::uint32_t* table, int transparent);
    void DrawFirst(const Rect& bounds, const Rect& visible, const std::uint32_t* table, int transparent);
    std::uint64_t Offset() { return static_cast<std::uint64_t>(data.Position()); }
};

void Decoder::State::Open(const DecodeOptions& decodeOptions) {
    options = decodeOptions;
    image.Damage = options.tolerate_damage ? dpTolerate : dpReject;
    if (static_cast<std::uint64_t>(data.Size()) > options.limits.max_memory)
        throw TooLarge("The file is larger than the memory limit", 0);
    try {
        image.StartReading(data);
    } catch (...) {
        ThrowTranslated(std::current_exception(), Offset());
    }
    if (!image.LastRead.ScreenComplete || !image.LastRead.ColorsComplete)
        throw Error(image.LastRead.Bytes < 6 ? ErrorCode::not_a_gif : ErrorCode::truncated,
                    "The file ends inside its header", Offset());
    info.width = image.StoredLogicalWidth();
    info.height = image.StoredLogicalHeight();
    const std::uint64_t screenPixels = std::uint64_t(info.width) * std::uint64_t(info.height);
    if (screenPixels > options.limits.max_frame_pixels) throw TooLarge("The logical screen is too large", 6);
    CheckMemory(0, false, 6);
    screen.Resize(static_cast<size_t>(screenPixels));
    // The blocks before the first frame say how the animation loops.
    frameRead = ReadFrame();
    ended = !frameRead;
    info.loop_count = image.Loops ? image.LoopRepeats : -1;
}

// Everything a decoder would hold with a frame of framePixels drawn, against the limit.
void Decoder::State::CheckMemory(std::uint64_t framePixels, bool keepsScreen, std::uint64_t offset) {
    const std::uint64_t screenBytes = std::uint64_t(info.width) * std::uint64_t(info.height) * 4;
    const std::uint64_t held = static_cast<std::uint64_t>(data.Size()) + screenBytes + framePixels * 2 +
                               (keepsScreen ? std::min(framePixels * 4, screenBytes) : 0);
    if (held > options.limits.max_memory)
        throw TooLarge("Decoding would hold " + std::to_string(held) + " bytes, more than the memory limit", offset);
}

bool Decoder::State::ReadFrame() {
    image.FreeFrames();
    try {
        return image.ReadNextFrame(data);
    } catch (...) {
        ThrowTranslated(std::current_exception(), Offset());
    }
}

// What the frame shown last asked for: its rectangle cleared, or the screen under it put back.
void Decoder::State::Dispose(Rect& changed) {
    const Rect area = Clipped(shownBounds, info.width, info.height);
    if (area.width <= 0 || area.height <= 0) return;
    if (shownDisposal != kRestoreBackground && shownDisposal != kRestorePrevious) return;
    const std::uint32_t* in = saved.data();
    for (int y = area.y; y < area.y + area.height; ++y) {
        std::uint32_t* row = screen.data() + static_cast<size_t>(y) * info.width + area.x;
        if (shownDisposal == kRestoreBackground) {
            std::fill_n(row, area.width, 0u);
        } else {
            std::memcpy(row, in, static_cast<size_t>(area.width) * 4);
            in += area.width;
        }
    }
    changed = Union(changed, area);
}

void Decoder::State::DecodeIndices(TGIFFrame& frame, int width, int height, int bits, bool& damaged) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    indices.Resize(pixels);
    // Interlaced rows are decoded as stored and put in order here: the decoder's
    // own reordering would take a working block from the process-wide budget.
    uint8_t* rows = indices.data();
    if (frame.IsInterlaced) {
        interlaced.Resize(pixels);
        rows = interlaced.data();
    }
    TLzwDecodeOptions lzw;
    lzw.ColorBits = static_cast<uint8_t>(bits);
    lzw.Damage = image.DamagePolicy();
    TMemoryStream& code = *frame.Item->CodeStream;
    code.SetPosition(0);
    const TLzwRaster raster = pixels == 0 ? TLzwRaster{} : TLzwRaster{rows, width, height, width, 8};
    try {
        const TLzwDecodeResult result = DecodeLZW(code, raster, lzw);
        // A code beyond the table decodes as the classic decoders took it, but
        // it is damage all the same: refused unless damage is tolerated.
        if (result.CodeBeyondTable && lzw.Damage == dpReject) throw EInvalidGraphicOperation(SEncodedDataCorrupt);
        damaged = result.DamageSeen() || frame.IsDamaged;
        // The pixels of a cut frame that were not decoded take index 0.
        if (static_cast<size_t>(result.Pixels) < pixels)
            std::fill(rows + result.Pixels, rows + pixels, std::uint8_t{0});
    } catch (...) {
        // The code stream starts after the descriptor and the local table; the
        // decoder stopped after the byte it found wrong.
        const std::int64_t start = frame.DataOffset + 10 + (frame.HasLocalColors ? 3 * frame.Item->Colors.Count : 0);
        ThrowTranslated(std::current_exception(), static_cast<std::uint64_t>(start + std::max<std::int64_t>(code.Position() - 1, 0)));
    }
    if (!frame.IsInterlaced) return;
    int pass = 0;
    for (int stored = 0, y = 0; stored < height && y < height; ++stored, y = NextInterlacedRow(y, height, pass))
        std::memcpy(indices.data() + static_cast<size_t>(y) * width, interlaced.data() + static_cast<size_t>(stored) * width,
                    static_cast<size_t>(width));
}

namespace {

// The frame's rows onto the screen through the table, those of the transparent
// index leaving what is under them.
void DrawRows(std::uint32_t* screen, int screenWidth, const std::uint8_t* indices, const Rect& bounds,
              const Rect& visible, const std::uint32_t* table, int transparent) {
    const auto key = static_cast<std::uint32_t>(transparent);
    for (int y = visible.y; y < visible.y + visible.height; ++y)
        DrawIndexedRow(screen + static_cast<size_t>(y) * screenWidth + visible.x,
                       indices + static_cast<size_t>(y - bounds.y) * bounds.width + (visible.x - bounds.x),
                       visible.width, table, key);
}

}  // namespace

// The frame's pixels onto the screen, but those of the transparent index.
void Decoder::State::Draw(const Rect& bounds, const Rect& visible, const std::uint32_t* table, int transparent) {
    DrawRows(screen.data(), info.width, indices.data(), bounds, visible, table, transparent);
}

// The first frame onto a screen not yet cleared: where it covers the screen it
// sets every pixel, its transparent ones to nothing through a table that says
// so, and only the rest is cleared.
void Decoder::State::DrawFirst(const Rect& bounds, const Rect& visible, const std::uint32_t* table, int transparent) {
    if (visible.x != 0 || visible.width != info.width) {
        std::fill_n(screen.data(), screen.size(), 0u);
        Draw(bounds, visible, table, transparent);
        return;
    }
    std::uint32_t* pixels = screen.data();
    std::fill(pixels, pixels + static_cast<size_t>(visible.y) * info.width, 0u);
    std::fill(pixels + static_cast<size_t>(visible.y + visible.height) * info.width, pixels + screen.size(), 0u);
    std::array<std::uint32_t, 256> cleared;
    std::copy_n(table, cleared.size(), cleared.begin());
    if (transparent >= 0 && transparent <= 0xFF) cleared[static_cast<size_t>(transparent)] = 0;
    DrawRows(pixels, info.width, indices.data(), bounds, visible, cleared.data(), -1);
}

std::optional<Frame> Decoder::State::Next() {
    if (ended) return std::nullopt;
    // A frame that fails ends the iteration: the screen is no longer what the
    // frames before left.
    ended = true;
    if (!frameRead && !ReadFrame()) return std::nullopt;
    frameRead = false;
    TGIFFrame& frame = *image.FrameAt(image.FrameCount() - 1);
    const auto offset = static_cast<std::uint64_t>(frame.DataOffset);
    if (static_cast<std::uint32_t>(index) >= options.limits.max_frames) throw TooLarge("Too many frames", offset);
    const Rect bounds{frame.Placement.X, frame.Placement.Y, frame.Item->Extent.X, frame.Item->Extent.Y};
    const std::uint64_t framePixels = std::uint64_t(bounds.width) * std::uint64_t(bounds.height);
    if (framePixels > options.limits.max_frame_pixels) throw TooLarge("A frame is too large", offset);
    CheckMemory(framePixels, frame.Disposal == kRestorePrevious, offset);

    TFrameColors colors;
    try {
        ChooseFrameColors(*frame.Item, colors);
    } catch (...) {
        ThrowTranslated(std::current_exception(), offset);
    }
    bool damaged = false;
    DecodeIndices(frame, bounds.width, bounds.height, colors.Bits, damaged);

    Rect changed = index == 0 ? Rect{0, 0, info.width, info.height} : Rect{};
    Dispose(changed);
    const Rect visible = Clipped(bounds, info.width, info.height);
    // The first frame draws onto a screen not yet cleared and clears what it does
    // not set, unless the screen under it is to be kept (disposal 3): that needs
    // the screen cleared before.
    const bool drawsFirst = index == 0 && frame.Disposal != kRestorePrevious;
    if (index == 0 && !drawsFirst) std::fill_n(screen.data(), screen.size(), 0u);
    if (frame.Disposal == kRestorePrevious) {
        saved.resize(static_cast<size_t>(visible.width) * static_cast<size_t>(visible.height));
        std::uint32_t* out = saved.data();
        for (int y = visible.y; y < visible.y + visible.height; ++y, out += visible.width)
            std::memcpy(out, screen.data() + static_cast<size_t>(y) * info.width + visible.x,
                        static_cast<size_t>(visible.width) * 4);
    }
    // The colours as the engines show them (entries beyond a table are gray).
    const std::array<TRGBQuad, 256> quads = ColorMapToQuads(*colors.Map);
    std::array<std::uint32_t, 256> table{};
    const int count = 1 << colors.Bits;
    for (int i = 0; i < count; ++i) {
        const TRGBQuad& q = quads[static_cast<size_t>(i)];
        table[static_cast<size_t>(i)] = q.rgbRed | (std::uint32_t{q.rgbGreen} << 8) | (std::uint32_t{q.rgbBlue} << 16) | kOpaque;
        palette[static_cast<size_t>(3 * i)] = q.rgbRed;
        palette[static_cast<size_t>(3 * i + 1)] = q.rgbGreen;
        palette[static_cast<size_t>(3 * i + 2)] = q.rgbBlue;
    }
    const int transparent = frame.TransparentIndex();
    if (drawsFirst)
        DrawFirst(bounds, visible, table.data(), transparent);
    else
        Draw(bounds, visible, table.data(), transparent);
    changed = Union(changed, visible);

    Frame out;
    out.index = index++;
    out.width = info.width;
    out.height = info.height;
    out.delay_ms = frame.DelayMs;
    out.rgba = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(screen.data()), screen.size() * 4);
    out.changed = changed;
    out.bounds = bounds;
    out.indices = indices.span();
    out.palette = std::span<const std::uint8_t>(palette.data(), static_cast<size_t>(3 * count));
    out.transparent_index = transparent;
    out.disposal = frame.Disposal;
    out.damaged = damaged;
    shownBounds = bounds;
    shownDisposal = frame.Disposal;
    // The frame's coded data are not needed again: only the file's bytes stay.
    image.FreeFrames();
    ended = false;
    return out;
}

Decoder::Decoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

Decoder Decoder::open(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
    auto state = std::make_unique<State>();
    try {
        state->data.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        state->data.SetPosition(0);
    } catch (...) {
        ThrowTranslated(std::current_exception(), Error::no_offset);
    }
    state->Open(options);
    return Decoder(std::move(state));
}

Decoder Decoder::open_file(const std::filesystem::path& path, const DecodeOptions& options) {
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!in || error) throw Error(ErrorCode::input_output, "Cannot open " + path.string());
    if (size > options.limits.max_memory) throw TooLarge("The file is larger than the memory limit", 0);
    auto state = std::make_unique<State>();
    try {
        state->data.SetSize(static_cast<std::int64_t>(size));
    } catch (...) {
        ThrowTranslated(std::current_exception(), Error::no_offset);
    }
    if (!in.read(reinterpret_cast<char*>(state->data.Memory()), static_cast<std::streamsize>(size)))
        throw Error(ErrorCode::input_output, "Cannot read " + path.string());
    state->data.SetPosition(0);
    state->Open(options);
    return Decoder(std::move(state));
}

const Info& Decoder::info() const noexcept { return state_->info; }

std::optional<Frame> Decoder::next() { return state_->Next(); }

}  // namespace zelk::gif
