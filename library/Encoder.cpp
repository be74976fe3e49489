// zelk::gif::Encoder: each frame is reduced to a palette (kept exactly when it has
// few colours), coded by the LZW encoder and put out by the writer's own pieces
// as soon as it is added.
#include <zelk/gif.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <unordered_map>
#include <vector>

#include "colour/Reduction.h"
#include "gif/ZelkGIF.h"
#include "library/ErrorTranslation.h"
#include "platform/base/BmpFormat.h"

namespace zelk::gif {

namespace {

constexpr int kMaxOpaqueColours = 255;  // one index stays free for transparency
// Alpha is all or nothing here: 128 and above counts as opaque, 127 and below as transparent, and
// the alpha value itself is dropped.
constexpr std::uint8_t kOpaqueAlpha = 128;
// Each frame covers the whole screen and is cleared before the next, so pixels of an earlier frame
// cannot show through the transparent ones of a later frame.
constexpr std::uint8_t kClearToBackground = 2;

// A frame as the LZW encoder takes it: 8-bit rows, bottom row first, each padded
// to 4 bytes, with its table and transparent index.
struct IndexedFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rows;
    TGIFColorMap colours;
    // -1 stands for a frame without a transparent index; other values index colours.
    int transparent = -1;

    size_t Stride() const { return ScanLineBytes(width, 8); }
    // Takes y counted from the top and turns it over, so callers can walk top-down input: with a
    // height of 3, y = 0 starts at 2 * Stride() and y = 2 at 0.
    std::uint8_t* Row(int y) { return rows.data() + static_cast<size_t>(height - 1 - y) * Stride(); }
};

IndexedFrame EmptyFrame(int width, int height) {
    IndexedFrame frame;
    frame.width = width;
    frame.height = height;
    frame.rows.assign(ScanLineBytes(width, 8) * static_cast<size_t>(height), 0);
    return frame;
}

void SetEntry(TGIFColorMap& map, int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    map.Entries[index][0] = r;
    map.Entries[index][1] = g;
    map.Entries[index][2] = b;
}

bool Opaque(const std::uint8_t* pixel) { return pixel[3] >= kOpaqueAlpha; }

// The frame's own colours when there are at most 255 of them; false otherwise.
bool IndexExactly(std::span<const std::uint8_t> rgba, IndexedFrame& frame) {
    // Colours get indices in the order they first appear, reading from the top left. A false
    // return leaves rows and colours partly filled, so the caller must start again from a fresh
    // frame.
    std::unordered_map<std::uint32_t, std::uint8_t> indexOf;
    bool anyTransparent = false;
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* in = rgba.data() + static_cast<size_t>(y) * frame.width * 4;
        std::uint8_t* out = frame.Row(y);
        for (int x = 0; x < frame.width; ++x, in += 4) {
            if (!Opaque(in)) {
                anyTransparent = true;
                continue;  // given the transparent index below
            }
            // Alpha is left out of the key, so a colour at alpha 200 and at 255 shares one index.
            // R, G, B of 1, 2, 3 pack to 0x030201.
            const std::uint32_t colour = in[0] | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16);
            // The size is read before the insertion, so the first colour gets index 0. The 256th
            // distinct colour makes the size 256 and ends the attempt before its entry is stored.
            auto [at, added] = indexOf.try_emplace(colour, static_cast<std::uint8_t>(indexOf.size()));
            if (added && indexOf.size() > kMaxOpaqueColours) return false;
            if (added) SetEntry(frame.colours, at->second, in[0], in[1], in[2]);
            out[x] = at->second;
        }
    }
    const int used = static_cast<int>(indexOf.size());
    frame.transparent = anyTransparent ? used : -1;
    // A single colour without transparency still announces two entries, since a GIF table has no
    // smaller size.
    frame.colours.Count = std::max(2, used + (anyTransparent ? 1 : 0));
    return true;
}

// The frame reduced by the method: 24-bit rows in, 8-bit rows and a table out.
void IndexReduced(std::span<const std::uint8_t> rgba, ColorReduction method, IndexedFrame& frame) {
    TBitmapInfoHeader header;
    header.biWidth = frame.width;
    header.biHeight = frame.height;
    header.biBitCount = 24;
    const size_t stride = ScanLineBytes(frame.width, 24);
    // The reducers get bottom-up rows in B, G, R order, so the image is turned over and red and
    // blue change places on the way in. Transparent pixels go in with whatever colour they hold.
    std::vector<std::uint8_t> source(stride * static_cast<size_t>(frame.height), 0);
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* in = rgba.data() + static_cast<size_t>(y) * frame.width * 4;
        std::uint8_t* out = source.data() + static_cast<size_t>(frame.height - 1 - y) * stride;
        for (int x = 0; x < frame.width; ++x, in += 4, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
    }
    std::array<TRGBQuad, 256> table{};
    int count = kMaxOpaqueColours;
    switch (method) {
        case ColorReduction::popularity:
            PopularityReduce(header, table.data(), source.data(), 0xFF, 0xFF, 0xFF, kMaxOpaqueColours, frame.rows.data());
            break;
        case ColorReduction::web_palette:
            MakePalette666(table.data());
            Reduce666(header, source.data(), frame.rows.data());
            break;
        case ColorReduction::median_cut:
            MedianCut(header, source.data(), frame.rows.data(), table.data(), count);
            break;
    }
    for (int i = 0; i < 256; ++i) SetEntry(frame.colours, i, table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
    // All 256 entries are kept, as the free index found below may lie anywhere in the table.
    frame.colours.Count = 256;
    // The transparent index: one no opaque pixel took.
    std::array<bool, 256> used{};
    // Only opaque pixels mark an index as used. An index held by transparent pixels alone counts
    // as free, because MarkTransparent overwrites those pixels afterwards.
    bool anyTransparent = false;
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* in = rgba.data() + static_cast<size_t>(y) * frame.width * 4;
        const std::uint8_t* row = frame.Row(y);
        for (int x = 0; x < frame.width; ++x, in += 4) {
            if (Opaque(in))
                used[row[x]] = true;
            else
                anyTransparent = true;
        }
    }
    if (!anyTransparent) return;
    const auto free = std::find(used.begin(), used.end(), false);
    // The lowest free index wins: if 0 to 2 are used and 3 is not, 3 becomes transparent. With
    // none free, 255 is taken and has to be emptied first.
    frame.transparent = free != used.end() ? static_cast<int>(free - used.begin()) : 255;
    if (free == used.end()) {
        // Every index taken: the last one's pixels move to the nearest other entry.
        const std::uint8_t* last = frame.colours.Entries[255];
        int best = 0, bestDistance = 1 << 30;
        for (int i = 0; i < 255; ++i) {
            const std::uint8_t* e = frame.colours.Entries[i];
            const int d = (e[0] - last[0]) * (e[0] - last[0]) + (e[1] - last[1]) * (e[1] - last[1]) +
                          (e[2] - last[2]) * (e[2] - last[2]);
            if (d < bestDistance) best = i, bestDistance = d;
        }
        for (int y = 0; y < frame.height; ++y)
            for (std::uint8_t* p = frame.Row(y); p < frame.Row(y) + frame.width; ++p)
                if (*p == 255) *p = static_cast<std::uint8_t>(best);
    }
}

// Transparent pixels get the transparent index, whose entry then shows nothing.
void MarkTransparent(std::span<const std::uint8_t> rgba, IndexedFrame& frame) {
    // Must run after the indexing step, which leaves transparent pixels at 0 or at the index of a
    // reduced colour.
    if (frame.transparent < 0) return;
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* in = rgba.data() + static_cast<size_t>(y) * frame.width * 4;
        std::uint8_t* out = frame.Row(y);
        for (int x = 0; x < frame.width; ++x, in += 4)
            if (!Opaque(in)) out[x] = static_cast<std::uint8_t>(frame.transparent);
    }
}

// The table size a frame announces: a power of two from 2 to 256.
int TableSize(int colours) {
    // Doubles from 2 until the count fits: 5 colours give 8, 256 give 256.
    int size = 2;
    while (size < colours) size *= 2;
    return size;
}

}  // namespace

struct Encoder::State {
    State(int w, int h, const EncodeOptions& o) : width(w), height(h), options(o) {}

    ByteSink sink;
    int width = 0;
    int height = 0;
    EncodeOptions options;
    bool finished = false;
    // Writing to a file: the temporary file the sink writes, renamed at finish().
    std::filesystem::path path;
    std::filesystem::path temporary;
    // Null when the caller supplied the sink; finish() and the destructor use that to tell the two
    // kinds of output apart.
    std::unique_ptr<std::ofstream> file;

    void Start();
    void Put(TMemoryStream& bytes) {
        sink(std::span<const std::uint8_t>(bytes.Memory(), static_cast<size_t>(bytes.Size())));
    }
    void PutFrame(IndexedFrame& frame, int delayMs);
    // The product is taken in size_t, as 65535 x 65535 would overflow an int.
    void CheckSize(size_t bytes, size_t perPixel) const {
        if (bytes != static_cast<size_t>(width) * static_cast<size_t>(height) * perPixel)
            throw Error(ErrorCode::invalid_argument, "A frame must have the encoder's width x height pixels");
    }
};

void Encoder::State::Start() {
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF)
        throw Error(ErrorCode::invalid_argument, "A GIF's width and height are 1 to 65535");
    if (options.loop_count > 0xFFFF) throw Error(ErrorCode::invalid_argument, "A loop count is at most 65535");
    TGIFImage format;
    format.SignatureVersion = sg89a;
    // A negative count becomes 0 here but is never written, because the loop extension is left out
    // below.
    format.LoopRepeats = static_cast<std::uint16_t>(std::max(options.loop_count, 0));
    TMemoryStream out;
    format.PutSignature(out);
    const std::uint8_t screen[7] = {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                                    static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8),
                                    0x70, 0, 0};  // 8 bits of colour resolution, no global table
    out.WriteBuffer(screen, sizeof screen);
    if (options.loop_count >= 0) format.PutLoopExtension(out);
    Put(out);
}

void Encoder::State::PutFrame(IndexedFrame& indexed, int delayMs) {
    if (finished) throw Error(ErrorCode::invalid_argument, "The encoder has finished");
    if (delayMs < 0 || delayMs > 65535) throw Error(ErrorCode::invalid_argument, "A delay is 0 to 65535 ms");
    try {
        TGIFFrame frame(nullptr);
        frame.Item->Extent = TPoint{width, height};
        frame.Item->Colors = indexed.colours;
        // The count is rounded up because GIF tables hold a power of two, so 5 colours announce 8;
        // no pixel refers to the extra entries.
        frame.Item->Colors.Count = TableSize(indexed.colours.Count);
        frame.HasLocalColors = true;
        // GIF delays count hundredths of a second, so 125 ms becomes 120, and anything under 10 ms
        // becomes 0.
        frame.DelayMs = static_cast<std::uint16_t>(delayMs / 10 * 10);
        frame.Disposal = kClearToBackground;
        // The frame names its transparent entry by colour, so the colour must be set before
        // SyncExtensions; the index is put right after it.
        if (indexed.transparent >= 0) frame.KeyColor = TripleToColor(indexed.colours.Entries[indexed.transparent]);
        frame.SyncExtensions();
        // The table may hold the key colour twice: the index is the one that counts.
        if (TExtension* control = LastExtensionOfKind(frame.ExtensionList.get(), ekGraphicControl);
            control != nullptr && indexed.transparent >= 0)
            control->Header[4] = static_cast<std::uint8_t>(indexed.transparent);
        frame.Item->CodeStream = std::make_unique<TMemoryStream>();
        TBitmapInfoHeader header;
        header.biWidth = width;
        header.biHeight = height;
        header.biBitCount = 8;
        EncodeLZW(*frame.Item->CodeStream, header, false, {}, indexed.rows.data());

        // The whole frame is gathered in memory first and handed over in one call, so a failure
        // while encoding puts out no part of it.
        TMemoryStream out;
        if (frame.ExtensionList) frame.PutExtensions(out);
        out.WriteBuffer(&kImageIntroducer, 1);
        frame.PutImageDescriptor(out);
        frame.PutLocalColors(out);
        frame.PutImageData(out);
        Put(out);
    } catch (...) {
        ThrowTranslated(std::current_exception(), Error::no_offset);
    }
}

Encoder::Encoder(ByteSink sink, int width, int height, const EncodeOptions& options)
    : state_(std::make_unique<State>(width, height, options)) {
    // The sink must be set before Start(), which writes the header through it at once.
    state_->sink = std::move(sink);
    state_->Start();
}

Encoder::Encoder(const std::filesystem::path& path, int width, int height, const EncodeOptions& options)
    : state_(std::make_unique<State>(width, height, options)) {
    State& s = *state_;
    s.path = path;
    // Bytes go to a ".part" file beside the target, so an existing file at path stays untouched
    // until finish() renames over it.
    s.temporary = path;
    s.temporary += ".part";
    s.file = std::make_unique<std::ofstream>(s.temporary, std::ios::binary | std::ios::trunc);
    if (!*s.file) throw Error(ErrorCode::input_output, "Cannot create " + s.temporary.string());
    // The sink captures the stream by plain pointer. That holds because State owns the stream on
    // the heap, so its address survives a move of the Encoder.
    std::ofstream* file = s.file.get();
    const std::filesystem::path name = s.temporary;
    s.sink = [file, name](std::span<const std::uint8_t> bytes) {
        if (!file->write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
            throw Error(ErrorCode::input_output, "Cannot write " + name.string());
    };
    try {
        s.Start();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the temporary
        // file is removed here. It is closed first because some platforms refuse to delete an open
        // file.
        s.file.reset();
        std::error_code ignored;
        std::filesystem::remove(s.temporary, ignored);
        throw;
    }
}

Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

Encoder::~Encoder() {
    // A moved-from Encoder has no state. One destroyed before finish() counts as abandoned: its
    // temporary file goes and the target stays as it was.
    if (!state_ || state_->finished || !state_->file) return;
    state_->file.reset();
    std::error_code ignored;
    std::filesystem::remove(state_->temporary, ignored);
}

void Encoder::add_rgba(std::span<const std::uint8_t> rgba, int delay_ms) {
    State& s = *state_;
    s.CheckSize(rgba.size(), 4);
    IndexedFrame frame = EmptyFrame(s.width, s.height);
    if (!IndexExactly(rgba, frame)) {
        frame = EmptyFrame(s.width, s.height);
        IndexReduced(rgba, s.options.reduction, frame);
    }
    MarkTransparent(rgba, frame);
    s.PutFrame(frame, delay_ms);
}

void Encoder::add_indexed(std::span<const std::uint8_t> indices, std::span<const std::uint8_t> palette, int delay_ms,
                          int transparent_index) {
    State& s = *state_;
    s.CheckSize(indices.size(), 1);
    const int colours = static_cast<int>(palette.size() / 3);
    if (palette.size() % 3 != 0 || colours < 1 || colours > 256)
        throw Error(ErrorCode::invalid_argument, "A palette holds 1 to 256 R, G, B triples");
    if (transparent_index < -1 || transparent_index >= colours)
        throw Error(ErrorCode::invalid_argument, "The transparent index is not in the palette");
    if (std::any_of(indices.begin(), indices.end(), [&](std::uint8_t i) { return i >= colours; }))
        throw Error(ErrorCode::invalid_argument, "A colour index is beyond the palette");
    IndexedFrame frame = EmptyFrame(s.width, s.height);
    for (int i = 0; i < colours; ++i) SetEntry(frame.colours, i, palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]);
    frame.colours.Count = std::max(2, colours);
    frame.transparent = transparent_index;
    for (int y = 0; y < s.height; ++y)
        std::copy_n(indices.data() + static_cast<size_t>(y) * s.width, s.width, frame.Row(y));
    s.PutFrame(frame, delay_ms);
}

void Encoder::finish() {
    State& s = *state_;
    if (s.finished) return;
    const std::uint8_t trailer = kTrailer;
    s.sink(std::span<const std::uint8_t>(&trailer, 1));
    // Set only after the trailer went out: if the sink throws, the encoder stays unfinished and
    // the destructor still removes the temporary file.
    s.finished = true;
    if (!s.file) return;
    // Closing flushes buffered bytes, so the result is read after it; a full disk may show only
    // here.
    s.file->close();
    const bool written = !s.file->fail();
    s.file.reset();
    std::error_code error;
    // The rename comes last, so path does not name a half-written GIF at any point.
    if (written) std::filesystem::rename(s.temporary, s.path, error);
    if (!written || error) {
        std::filesystem::remove(s.temporary, error);
        throw Error(ErrorCode::input_output, "Cannot write " + s.path.string());
    }
}

}  // namespace zelk::gif
