// zgif animate. Each picture becomes one frame. While the pictures' colours fit
// one table, frames index that shared table exactly; from the first picture
// that does not fit, each frame is reduced on its own into a local table (fixed
// palettes are the same for every frame, so their frames share one table).
// The refined method instead reads all pictures once beforehand and makes one
// palette of all their colours, which the frames share unless a frame's own
// palette pays for its table.
//
// Frames are written one behind the pictures: whether a frame must be cleared
// after it is shown (disposal 2) depends on the next picture, which may be
// transparent where this one is opaque; a frame can paint pixels but never make
// them transparent again.
#include "cli/Animate.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/Picture.h"
#include "colour/RefinedPalette.h"
#include "compose/OptimizeImage.h"
#include "gif/ZelkGIF.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/Errors.h"

namespace zelk::cli {
namespace {

// Opaque pixels are colours as the platform keeps them: red in the low byte.
constexpr uint32_t kTransparentPixel = 0xFF000000u;
constexpr int kTableSize = 256;
constexpr TFrameDisposal kKeepFrame = 1;     // the next frame is drawn over this one
constexpr TFrameDisposal kClearFrame = 2;    // this frame's area returns to the background
constexpr uint8_t kSharedTransparentIndex = 0;

bool IsOpaque(uint32_t pixel) { return pixel != kTransparentPixel; }

// A picture as colours and transparency, top row first.
struct TRaster {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t& At(int x, int y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
    uint32_t At(int x, int y) const {
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }
    bool HasTransparency() const { return std::find(pixels.begin(), pixels.end(), kTransparentPixel) != pixels.end(); }
};

// ---- reading ------------------------------------------------------------------

// Reads into picture, whose pixels' memory is used again.
void ReadRasterInto(const std::string& fileName, bool keepTransparency, TColourPicture& picture) {
    ReadPictureColours(fileName, keepTransparency, kTransparentPixel, picture);
    if (picture.Pixels.empty()) throw Exception("the picture has no pixels");
}

TRaster ReadRaster(const std::string& fileName, bool keepTransparency) {
    TColourPicture picture;
    ReadRasterInto(fileName, keepTransparency, picture);
    return TRaster{picture.Width, picture.Height, std::move(picture.Pixels)};
}

// ---- areas ----------------------------------------------------------------------

TRect FullArea(const TRaster& raster) { return TRect{0, 0, raster.width, raster.height}; }

void Include(TRect& area, int x, int y) {
    if (area.IsEmpty()) {
        area = TRect{x, y, x + 1, y + 1};
        return;
    }
    area.Left = std::min(area.Left, x);
    area.Top = std::min(area.Top, y);
    area.Right = std::max(area.Right, x + 1);
    area.Bottom = std::max(area.Bottom, y + 1);
}

// The pixels a frame has to paint so that the canvas shows the picture.
TRect ChangedArea(const TRaster& canvas, const TRaster& picture) {
    TRect area;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (IsOpaque(picture.At(x, y)) && picture.At(x, y) != canvas.At(x, y)) Include(area, x, y);
    // A frame holds at least one pixel; the picture's own is as good as any.
    return area.IsEmpty() ? TRect{0, 0, 1, 1} : area;
}

// Where the next picture is transparent over this one's opaque pixels: no
// frame can do that, so this frame's area must be cleared after it.
TRect UncoveredArea(const TRaster& shown, const TRaster& next) {
    TRect area;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x)
            if (IsOpaque(shown.At(x, y)) && !IsOpaque(next.At(x, y))) Include(area, x, y);
    return area;
}

TRaster Crop(const TRaster& raster, const TRect& area) {
    TRaster part{area.Width(), area.Height(), {}};
    part.pixels.reserve(static_cast<size_t>(part.width) * static_cast<size_t>(part.height));
    for (int y = area.Top; y < area.Bottom; ++y) {
        const uint32_t* row = &raster.pixels[static_cast<size_t>(y) * static_cast<size_t>(raster.width)];
        part.pixels.insert(part.pixels.end(), row + area.Left, row + area.Right);
    }
    return part;
}

// ---- one shared table -------------------------------------------------------------

// The colours of the frames so far in the order met; entry 0 stays the
// transparent one when transparency is asked for (the first entry of a colour
// is the one a key colour names, so entry 0 needs no colour of its own).
class TSharedTable {
public:
    explicit TSharedTable(bool reserveTransparent) {
        slots_.fill(kEmptySlot);
        if (reserveTransparent) colours_.push_back(0);
    }

    // The frame's indices into the table; none when its colours do not fit.
    std::optional<std::vector<uint8_t>> Indices(const TRaster& part) {
        std::vector<uint8_t> indices(part.pixels.size());
        uint32_t lastColour = kTransparentPixel;
        uint8_t lastIndex = kSharedTransparentIndex;
        for (size_t i = 0; i < part.pixels.size(); ++i) {
            const uint32_t colour = part.pixels[i];
            if (colour != lastColour) {
                lastColour = colour;
                if (!IsOpaque(colour)) {
                    lastIndex = kSharedTransparentIndex;
                } else {
                    const std::optional<uint8_t> index = IndexOf(colour);
                    if (!index) return std::nullopt;
                    lastIndex = *index;
                }
            }
            indices[i] = lastIndex;
        }
        return indices;
    }

    std::vector<TRGBQuad> Quads() const {
        std::vector<TRGBQuad> quads(kTableSize);
        for (size_t i = 0; i < colours_.size(); ++i)
            quads[i] = TRGBQuad{GetBValue(colours_[i]), GetGValue(colours_[i]), GetRValue(colours_[i]), 0};
        return quads;
    }

    int Count() const { return static_cast<int>(colours_.size()); }
    // The platform's colours by entry.
    const std::vector<uint32_t>& Colours() const { return colours_; }

private:
    static constexpr size_t kSlots = 1024;  // four times the entries: probes stay short
    static constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;

    // Entry 0, when kept for transparency, is in no slot: no opaque pixel gets it.
    std::optional<uint8_t> IndexOf(uint32_t colour) {
        size_t slot = (colour * 2654435761u) >> 22;
        for (; slots_[slot] != kEmptySlot; slot = (slot + 1) % kSlots)
            if (colours_[slots_[slot]] == colour) return static_cast<uint8_t>(slots_[slot]);
        if (colours_.size() == kTableSize) return std::nullopt;
        slots_[slot] = static_cast<uint32_t>(colours_.size());
        colours_.push_back(colour);
        return static_cast<uint8_t>(colours_.size() - 1);
    }

    std::vector<uint32_t> colours_;
    std::array<uint32_t, kSlots> slots_;
};

// ---- one frame reduced on its own ------------------------------------------------------

// The 24-bit bitmap of a frame's pixels. Transparent pixels take the colour of
// the opaque pixel before them, so that they bring no colour of their own into
// the reduction.
std::unique_ptr<TBitmap> TrueColourBitmap(const TRaster& part) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(TPixelFormat::pf24bit);
    bitmap->SetSize(part.width, part.height);
    const auto firstOpaque = std::find_if(part.pixels.begin(), part.pixels.end(), IsOpaque);
    uint32_t fill = firstOpaque == part.pixels.end() ? 0 : *firstOpaque;
    for (int y = 0; y < part.height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < part.width; ++x, row += 3) {
            const uint32_t pixel = part.At(x, y);
            if (IsOpaque(pixel)) fill = pixel;
            row[0] = GetBValue(fill);
            row[1] = GetGValue(fill);
            row[2] = GetRValue(fill);
        }
    }
    return bitmap;
}

// The pixel rows and colour table of an 8-bit BMP file image in a stream.
struct TBmpView {
    uint8_t* table;
    uint8_t* rows;
    size_t stride;
    int height;
    uint8_t* Row(int pictureRow) const { return rows + static_cast<size_t>(height - 1 - pictureRow) * stride; }
    uint32_t Colour(int index) const {
        const uint8_t* q = table + 4 * index;
        return uint32_t{q[2]} | uint32_t{q[1]} << 8 | uint32_t{q[0]} << 16;
    }
    void SetColour(int index, uint32_t rgb) {
        uint8_t* q = table + 4 * index;
        q[0] = GetBValue(rgb);
        q[1] = GetGValue(rgb);
        q[2] = GetRValue(rgb);
    }
};

TBmpView ViewOf(TMemoryStream& bmp, const TRaster& part) {
    uint8_t* data = bmp.Memory();
    const uint32_t offBits = GetLe32(data + 10);
    return TBmpView{data + 54, data + offBits, ScanLineBytes(part.width, 8), part.height};
}

int NearestOtherEntry(const TBmpView& bmp, int entry) {
    const uint32_t c = bmp.Colour(entry);
    int best = entry == 0 ? 1 : 0;
    int bestDistance = 1 << 30;
    for (int i = 0; i < kTableSize; ++i) {
        if (i == entry) continue;
        const uint32_t o = bmp.Colour(i);
        const int dr = GetRValue(c) - GetRValue(o), dg = GetGValue(c) - GetGValue(o), db = GetBValue(c) - GetBValue(o);
        if (dr * dr + dg * dg + db * db < bestDistance) {
            bestDistance = dr * dr + dg * dg + db * db;
            best = i;
        }
    }
    return best;
}

// Gives the frame's transparent pixels an entry of their own: one no opaque
// pixel uses, or else the least used, whose pixels move to the nearest other
// entry. The entry gets a colour no other entry has, so the key colour names it.
TColor MarkTransparentPixels(TMemoryStream& bmpStream, const TRaster& part) {
    TBmpView bmp = ViewOf(bmpStream, part);
    int uses[kTableSize] = {};
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x)
            if (IsOpaque(part.At(x, y))) ++uses[bmp.Row(y)[x]];
    int entry = 0;
    for (int i = 0; i < kTableSize; ++i)
        if (uses[i] <= uses[entry]) entry = i;  // the last of the least used
    if (uses[entry] > 0) {
        const auto nearest = static_cast<uint8_t>(NearestOtherEntry(bmp, entry));
        for (int y = 0; y < part.height; ++y)
            for (int x = 0; x < part.width; ++x)
                if (bmp.Row(y)[x] == entry) bmp.Row(y)[x] = nearest;
    }
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x)
            if (!IsOpaque(part.At(x, y))) bmp.Row(y)[x] = static_cast<uint8_t>(entry);
    auto taken = [&](uint32_t colour) {
        for (int i = 0; i < kTableSize; ++i)
            if (i != entry && bmp.Colour(i) == colour) return true;
        return false;
    };
    uint32_t unique = 0;
    while (taken(unique)) ++unique;
    bmp.SetColour(entry, unique);
    return static_cast<TColor>(unique);
}

// ---- progress -------------------------------------------------------------------------

// A line on standard error, rewritten in place, once the work has taken a second.
class TProgress {
public:
    TProgress(std::string out, int total) : out_(std::move(out)), total_(total), shown_(isatty(STDERR_FILENO) != 0) {}
    ~TProgress() {
        if (printed_) std::fputc('\n', stderr);
    }
    void Done(int frames) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        const bool last = frames == total_;
        if (now - start_ < std::chrono::seconds(1) || (now - last_ < std::chrono::milliseconds(100) && !last)) return;
        last_ = now;
        printed_ = true;
        std::fprintf(stderr, "\rzgif: %s: frame %d of %d", out_.c_str(), frames, total_);
        std::fflush(stderr);
    }

private:
    std::string out_;
    int total_;
    bool shown_;
    bool printed_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

// ---- the frames ---------------------------------------------------------------------

bool IsAdaptive(TColorReduction method) {
    return method == TColorReduction::rdPopularity || method == TColorReduction::rdMedianCut ||
           method == TColorReduction::rdRefined;
}

// The 8-bit BMP image of a frame's pixels mapped to a palette; transparent
// pixels are left to MarkTransparentPixels.
std::unique_ptr<TMemoryStream> MappedBmp(const TRaster& part, const TRect& area, TColourMapper& mapper,
                                         TDithering dithering) {
    std::unique_ptr<TBitmap> bitmap = TrueColourBitmap(part);
    TBitmap mapped;
    mapped.SetPixelFormat(TPixelFormat::pf8bit);
    mapped.SetSize(part.width, part.height);
    std::vector<TRGBQuad> quads(kTableSize);
    FillQuads(mapper.Colours(), quads.data());
    mapped.SetColorTable(quads);
    TBitmapInfoHeader header{};
    header.biWidth = part.width;
    header.biHeight = part.height;
    // Both bitmaps keep their rows top-down: read and written from the bottom one.
    const int last = part.height - 1;
    const TPixelRows rows{bitmap->ScanLine(last), part.height > 1 ? bitmap->ScanLine(last - 1) - bitmap->ScanLine(last) : 0};
    std::vector<uint8_t> indices(static_cast<size_t>(ScanLineBytes(part.width, 8)) * static_cast<size_t>(part.height));
    MapRows(header, rows, indices.data(), mapper, dithering, TPoint{area.Left, area.Top});
    const auto stride = static_cast<size_t>(ScanLineBytes(part.width, 8));
    for (int y = 0; y < part.height; ++y)
        std::memcpy(mapped.ScanLine(last - y), &indices[static_cast<size_t>(y) * stride], static_cast<size_t>(part.width));
    auto bmp = std::make_unique<TMemoryStream>();
    mapped.SaveToStream(*bmp);
    return bmp;
}

class TAnimationBuilder {
public:
    TAnimationBuilder(TGIFImage& image, const AnimateOptions& options, TAnimationPalette* palette)
        : image_(image), options_(options), shared_(options.transparent), palette_(palette) {
        sharing_ = IsAdaptive(options.reduction) && palette == nullptr;
    }

    // Queues the picture; the one before it becomes a frame.
    void Add(TRaster picture) {
        if (!pending_) {
            firstTransparency_ = TransparencyOf(picture);
            canvas_ = TRaster{picture.width, picture.height,
                              std::vector<uint32_t>(picture.pixels.size(), kTransparentPixel)};
            pendingArea_ = FullArea(picture);
            pending_ = std::move(picture);
            return;
        }
        const TRect uncovered = UncoveredArea(*pending_, picture);
        FlushPending(uncovered);
        pendingArea_ = options_.optimize ? ChangedArea(canvas_, picture) : FullArea(picture);
        pending_ = std::move(picture);
    }

    // The last frame; the animation starts over on the first picture.
    void Finish() {
        if (!pending_) return;
        TRaster first{pending_->width, pending_->height, {}};
        first.pixels.resize(pending_->pixels.size());
        for (size_t i = 0; i < first.pixels.size(); ++i) first.pixels[i] = firstTransparency_[i] ? kTransparentPixel : 0;
        FlushPending(UncoveredArea(*pending_, first));
        pending_.reset();
        if (sharing_) ShareOneTable();
        image_.SignatureVersion = sg89a;
        image_.Loops = true;
        image_.LoopRepeats = options_.loops;
    }

private:
    static std::vector<bool> TransparencyOf(const TRaster& picture) {
        std::vector<bool> transparent(picture.pixels.size());
        for (size_t i = 0; i < transparent.size(); ++i) transparent[i] = !IsOpaque(picture.pixels[i]);
        return transparent;
    }

    void FlushPending(const TRect& uncovered) {
        const TFrameDisposal disposal = uncovered.IsEmpty() ? kKeepFrame : kClearFrame;
        const TRect area = UnionRect(pendingArea_, uncovered);
        AddFrame(Crop(*pending_, area), area, disposal);
        // What the viewer shows before the next frame: this picture, with this
        // frame's area cleared when it is disposed of.
        canvas_ = *pending_;
        if (disposal == kClearFrame)
            for (int y = area.Top; y < area.Bottom; ++y)
                for (int x = area.Left; x < area.Right; ++x) canvas_.At(x, y) = kTransparentPixel;
    }

    void AddFrame(const TRaster& part, const TRect& area, TFrameDisposal disposal) {
        image_.FrameList->Add(std::make_unique<TGIFFrame>(&image_));
        TGIFFrame& frame = *image_.FrameAt(image_.FrameCount() - 1);
        frame.Placement = TPoint{area.Left, area.Top};
        if (sharing_) {
            std::optional<std::vector<uint8_t>> indices = shared_.Indices(part);
            if (indices) {
                EncodeShared(frame, part, *indices);
            } else {
                sharing_ = false;
                EncodeReduced(frame, part);
            }
        } else if (palette_ != nullptr) {
            EncodeMapped(frame, part, area);
        } else {
            EncodeReduced(frame, part);
        }
        frame.DelayMs = options_.DelayOf(static_cast<size_t>(image_.FrameCount() - 1));
        frame.Disposal = disposal;
    }

    void EncodeShared(TGIFFrame& frame, const TRaster& part, const std::vector<uint8_t>& indices) {
        TBitmap bitmap;
        bitmap.SetPixelFormat(TPixelFormat::pf8bit);
        bitmap.SetSize(part.width, part.height);
        bitmap.SetColorTable(shared_.Quads());
        for (int y = 0; y < part.height; ++y)
            std::memcpy(bitmap.ScanLine(y), &indices[static_cast<size_t>(y) * static_cast<size_t>(part.width)],
                        static_cast<size_t>(part.width));
        TMemoryStream bmp;
        bitmap.SaveToStream(bmp);
        frame.EncodeFromBMPStream(bmp);
        if (part.HasTransparency()) frame.KeyColor = TripleToColor(frame.Item->Colors.Entries[kSharedTransparentIndex]);
        sharedFrames_.push_back(&frame);
    }

    // To the animation's palette, or the frame's own where that pays: tried on
    // an image of no animation first, so that the bytes of both can be weighed.
    void EncodeMapped(TGIFFrame& frame, const TRaster& part, const TRect& area) {
        frameColours_.Clear();
        frameColours_.AddRowsToWeigh<TColorRefPixels>(reinterpret_cast<const uint8_t*>(part.pixels.data()),
                                                      4 * static_cast<ptrdiff_t>(part.width), part.width, part.height);
        double sharedError = 0, ownError = 0;
        // Optimised, a frame in a palette of its own gives up the pixels that
        // stay as they were (they take other indices and colours): on a screen
        // recording that cost 34 % more bytes for 0.1 dB.
        TColourMapper* own = options_.optimize ? nullptr : palette_->OwnCandidate(frameColours_, sharedError, ownError);
        if (own != nullptr) {
            TGIFFrame trial(nullptr);
            EncodeMappedWith(trial, part, area, *own);
            const int64_t ownBytes = trial.Item->CodeStream->Size() + 3 * kTableSize;
            EncodeMappedWith(frame, part, area, palette_->Shared());
            if (!TAnimationPalette::OwnPays(sharedError, ownError, frame.Item->CodeStream->Size(), ownBytes)) return;
        }
        EncodeMappedWith(frame, part, area, own != nullptr ? *own : palette_->Shared());
    }

    void EncodeMappedWith(TGIFFrame& frame, const TRaster& part, const TRect& area, TColourMapper& mapper) {
        std::unique_ptr<TMemoryStream> bmp = MappedBmp(part, area, mapper, options_.dithering);
        const TColor key = part.HasTransparency() ? MarkTransparentPixels(*bmp, part) : clNone;
        frame.EncodeFromBMPStream(*bmp);
        frame.KeyColor = key;
        DropRepeatedTable(frame);
    }

    void DropRepeatedTable(TGIFFrame& frame) {
        const TGIFColorMap& global = image_.SharedData->GlobalColors;
        if (frame.HasLocalColors && frame.Item->Colors.Count == global.Count &&
            std::memcmp(frame.Item->Colors.Entries, global.Entries, sizeof global.Entries) == 0)
            frame.HasLocalColors = false;
    }

    void EncodeReduced(TGIFFrame& frame, const TRaster& part) {
        std::unique_ptr<TBitmap> bitmap = TrueColourBitmap(part);
        std::unique_ptr<TMemoryStream> bmp = ConvertBitmapFormat(*bitmap, TPixelFormat::pf8bit, options_.reduction);
        const bool transparent = part.HasTransparency();
        const TColor key = transparent ? MarkTransparentPixels(*bmp, part) : clNone;
        frame.EncodeFromBMPStream(*bmp);
        frame.KeyColor = key;
        // Fixed palettes give every frame the same table: no need to repeat it.
        DropRepeatedTable(frame);
    }

    // Every frame fitted the shared table: one global table, as small as it can be.
    void ShareOneTable() {
        TGIFColorMap map;
        map.Count = 2;
        while (map.Count < shared_.Count()) map.Count *= 2;
        const std::vector<TRGBQuad> quads = shared_.Quads();
        FillColorsFromQuads(map, quads.data(), map.Count);
        image_.SharedData->GlobalColors = map;
        image_.SharedData->ColorBits = BitsForColorCount(static_cast<uint16_t>(map.Count));
        for (TGIFFrame* frame : sharedFrames_) {
            frame->Item->Colors = map;
            frame->HasLocalColors = false;
        }
    }

    TGIFImage& image_;
    const AnimateOptions& options_;
    TSharedTable shared_;
    TAnimationPalette* palette_;
    TFineHistogram frameColours_;
    bool sharing_ = false;
    std::vector<TGIFFrame*> sharedFrames_;
    std::optional<TRaster> pending_;
    TRect pendingArea_;
    TRaster canvas_;
    std::vector<bool> firstTransparency_;
};

void CheckSameSize(const TRaster& picture, size_t i, int& width, int& height, const std::string& first) {
    if (i == 0) {
        width = picture.width;
        height = picture.height;
    } else if (picture.width != width || picture.height != height) {
        throw Exception(Format("%d x %d pixels, but %s is %d x %d", picture.width, picture.height, first.c_str(), width,
                               height));
    }
}

// Pictures read for the palette are kept for the frames up to this size, so
// that they need not be read twice.
constexpr size_t kKeptPictureBytes = size_t{64} << 20;

// The colours of all pictures, read once before the frames are made. Pictures
// whose colours fit one table share it exactly, as with the other methods; only
// when they do not is a palette made.
std::unique_ptr<TAnimationPalette> AnimationPalette(const std::vector<std::string>& pictures,
                                                    const AnimateOptions& options, std::string& fileInWork,
                                                    std::vector<TRaster>& kept) {
    TFineHistogram colours;
    int width = 0, height = 0;
    size_t keptBytes = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        fileInWork = pictures[i];
        TRaster picture = ReadRaster(pictures[i], options.transparent);
        CheckSameSize(picture, i, width, height, pictures[0]);
        colours.AddRow<TColorRefPixels>(reinterpret_cast<const uint8_t*>(picture.pixels.data()),
                                        static_cast<int>(picture.pixels.size()));
        keptBytes += picture.pixels.size() * sizeof(uint32_t);
        if (keptBytes <= kKeptPictureBytes && kept.size() == i) kept.push_back(std::move(picture));
    }
    const int exact = options.transparent ? kTableSize - 1 : kTableSize;
    if (colours.FitsExactly() && static_cast<int>(colours.ExactColours().size()) <= exact) return nullptr;
    // Reduced anyway, the palette leaves the optimiser an entry for the
    // transparent index, so that one table holds every colour and what stays.
    const int wanted = options.transparent || options.optimize ? kTableSize - 1 : kTableSize;
    return std::make_unique<TAnimationPalette>(colours, wanted);
}

// ---- optimised from the pictures as shown ------------------------------------------

// Pictures read for the optimiser, kept as indices into one table of their
// colours (a quarter of the memory of colours, whose pages cost as much as a
// good part of the work). While the colours fit the table the indices are
// exact; from the first picture that does not fit, pictures are kept as
// colours and counted for a palette, and become indices into it afterwards.
class TShownPictures {
public:
    // The picture is taken only where it is kept as colours; otherwise its
    // memory serves the next one.
    void Add(TRaster& picture) {
        if (rasters_.empty()) {
            if (std::optional<std::vector<uint8_t>> indices = table_.Indices(picture)) {
                indices_.push_back(std::move(*indices));
                return;
            }
            for (size_t i = 0; i < indices_.size(); ++i) Count(rasters_.emplace_back(Expanded(i, picture)));
            indices_.clear();
        }
        Count(picture);
        rasters_.push_back(std::move(picture));
    }

    // The pictures as the optimiser takes them: mapped to a palette made of
    // their colours where they do not fit one table.
    TAnimationPictures Shown(const AnimateOptions& options, int width, int height) {
        TAnimationPictures shown;
        shown.Width = width;
        shown.Height = height;
        if (!rasters_.empty()) {
            TAnimationPalette palette(colours_, kTableSize - 1);
            for (TRaster& picture : rasters_) {
                indices_.push_back(IndicesIn(picture, palette.Shared(), options.dithering));
                picture = TRaster{};
            }
            rasters_.clear();
            for (TRgb c : palette.Shared().Colours()) shown.Colours.push_back(RedOf(c) | GreenOf(c) << 8 | BlueOf(c) << 16);
        } else {
            shown.Colours = table_.Colours();
        }
        for (size_t i = 0; i < indices_.size(); ++i)
            shown.Pictures.push_back(TAnimationPicture{{}, options.DelayOf(i), {}, std::move(indices_[i])});
        return shown;
    }

private:
    TRaster Expanded(size_t i, const TRaster& like) const {
        TRaster picture{like.width, like.height, std::vector<uint32_t>(indices_[i].size())};
        const std::vector<uint32_t>& colours = table_.Colours();
        for (size_t p = 0; p < picture.pixels.size(); ++p) picture.pixels[p] = colours[indices_[i][p]];
        return picture;
    }

    void Count(const TRaster& picture) {
        colours_.AddRow<TColorRefPixels>(reinterpret_cast<const uint8_t*>(picture.pixels.data()),
                                         static_cast<int>(picture.pixels.size()));
    }

    // The picture's entries in the palette, rows top-down.
    static std::vector<uint8_t> IndicesIn(const TRaster& picture, TColourMapper& mapper, TDithering dithering) {
        const auto width = static_cast<size_t>(picture.width);
        const size_t stride = static_cast<size_t>(ScanLineBytes(picture.width, 8));
        std::vector<uint8_t> rows(stride * static_cast<size_t>(picture.height));
        TBitmapInfoHeader header{};
        header.biWidth = picture.width;
        header.biHeight = picture.height;
        // In BMP order, the bottom row first; rows as long as the picture's are
        // then taken as they are.
        const auto* bottom =
            reinterpret_cast<const uint8_t*>(&picture.pixels[(static_cast<size_t>(picture.height) - 1) * width]);
        MapRows<TColorRefPixels>(header, TPixelRows{bottom, -static_cast<ptrdiff_t>(4 * width)}, rows.data(), mapper,
                                 dithering);
        std::vector<uint8_t> indices(width * static_cast<size_t>(picture.height));
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(&indices[static_cast<size_t>(y) * width], &rows[static_cast<size_t>(picture.height - 1 - y) * stride],
                        width);
        return indices;
    }

    TSharedTable table_{false};
    std::vector<std::vector<uint8_t>> indices_;
    std::vector<TRaster> rasters_;
    TFineHistogram colours_;
};

// The rectangle of indices where now differs from before (empty where none
// does); changed counts them.
TRect ChangedIndices(const std::vector<uint8_t>& before, const std::vector<uint8_t>& now, int width, int height,
                     uint64_t& changed) {
    const auto w = static_cast<size_t>(width);
    size_t left = w, right = 0;
    int top = height, bottom = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* a = &before[static_cast<size_t>(y) * w];
        const uint8_t* b = &now[static_cast<size_t>(y) * w];
        if (std::memcmp(a, b, w) == 0) continue;
        size_t rowChanged = 0, first = w, last = 0;
        for (size_t x = 0; x < w; ++x) {
            const bool differs = a[x] != b[x];
            rowChanged += differs ? 1 : 0;
            if (differs) {
                first = std::min(first, x);
                last = x;
            }
        }
        changed += rowChanged;
        left = std::min(left, first);
        right = std::max(right, last + 1);
        top = std::min(top, y);
        bottom = y + 1;
    }
    return right > left ? TRect{static_cast<int>(left), top, static_cast<int>(right), bottom} : TRect{};
}

// What changed from each picture to the next: per picture the rectangle (all of
// the first), and the pixels inside the rectangles that changed.
struct TChanges {
    std::vector<TRect> Areas;
    uint64_t Changed = 0;
    uint64_t Area = 0;
    bool Repeats = false;  // some picture is the one before it again
};

TChanges ChangesOf(const TAnimationPictures& shown) {
    TChanges changes;
    changes.Areas.push_back(TRect{0, 0, shown.Width, shown.Height});
    for (size_t i = 1; i < shown.Pictures.size(); ++i) {
        const TRect rect = ChangedIndices(shown.Pictures[i - 1].Indices, shown.Pictures[i].Indices, shown.Width,
                                          shown.Height, changes.Changed);
        changes.Repeats = changes.Repeats || rect.IsEmpty();
        changes.Area += static_cast<uint64_t>(rect.Width()) * static_cast<uint64_t>(rect.Height());
        changes.Areas.push_back(rect);
    }
    return changes;
}

// Frames as made paint the whole rectangle of what changed; the optimiser gains
// by the pixels inside it that stay as they were, and by making a picture that
// repeats the one before part of its frame. Where nearly all of them change and
// no picture repeats (a camera's pan over a photo: 91.5 % of them, and the
// optimiser's frames came out 0.02 % smaller after 5 s of work), it is not
// worth running.
bool StillPixelsPay(const TChanges& changes) { return changes.Repeats || changes.Changed * 8 <= changes.Area * 7; }

// The frames as made from the pictures as shown: each the rectangle that
// changed since the picture before (the first whole, one pixel where nothing
// changed), left in place, all with the one table of the pictures' colours.
void MakeFrames(TAnimationPictures& shown, const std::vector<TRect>& areas, const AnimateOptions& options,
                TGIFImage& image) {
    std::vector<TRGBQuad> quads(kTableSize);
    for (size_t i = 0; i < shown.Colours.size() && i < quads.size(); ++i)
        quads[i] = TRGBQuad{GetBValue(shown.Colours[i]), GetGValue(shown.Colours[i]), GetRValue(shown.Colours[i]), 0};
    TGIFColorMap map;
    map.Count = 2;
    while (map.Count < static_cast<int>(shown.Colours.size())) map.Count *= 2;
    FillColorsFromQuads(map, quads.data(), map.Count);
    const auto width = static_cast<size_t>(shown.Width);
    for (size_t i = 0; i < shown.Pictures.size(); ++i) {
        const TRect area = areas[i].IsEmpty() ? TRect{0, 0, 1, 1} : areas[i];
        TBitmap bitmap;
        bitmap.SetPixelFormat(TPixelFormat::pf8bit);
        bitmap.SetSize(area.Width(), area.Height());
        bitmap.SetColorTable(quads);
        for (int y = area.Top; y < area.Bottom; ++y)
            std::memcpy(bitmap.ScanLine(y - area.Top), &shown.Pictures[i].Indices[static_cast<size_t>(y) * width + static_cast<size_t>(area.Left)],
                        static_cast<size_t>(area.Width()));
        TMemoryStream bmp;
        bitmap.SaveToStream(bmp);
        image.FrameList->Add(std::make_unique<TGIFFrame>(&image));
        TGIFFrame& frame = *image.FrameAt(image.FrameCount() - 1);
        frame.Placement = TPoint{area.Left, area.Top};
        frame.EncodeFromBMPStream(bmp);
        frame.Item->Colors = map;
        frame.HasLocalColors = false;
        frame.DelayMs = options.DelayOf(i);
        frame.Disposal = kKeepFrame;
    }
    image.SharedData->GlobalColors = map;
    image.SharedData->ColorBits = BitsForColorCount(static_cast<uint16_t>(map.Count));
}

// Opaque pictures of the refined method, read once, go to the optimiser as the
// palette shows them: no frames made, coded, decoded and composed first. Where
// the optimiser would gain next to nothing, or a frame's changed pixels hold
// more colours than one table, the frames are made as they come.
void AnimateShown(const std::string& out, TAnimationPictures shown, const AnimateOptions& options) {
    TGIFImage image;
    image.SignatureVersion = sg89a;
    image.Loops = true;
    image.LoopRepeats = options.loops;
    const TChanges changes = ChangesOf(shown);
    if (StillPixelsPay(changes)) {
        try {
            EncodeOptimizedFrames(shown, TOptimizeOptions{options.lossy, false}, image);
            image.SaveToFile(out);
            return;
        } catch (const EInvalidGraphicOperation& e) {
            if (std::strcmp(e.what(), SOptimizeTooManyColors) != 0) throw;
        }
    }
    MakeFrames(shown, changes.Areas, options, image);
    image.SaveToFile(out);
}

// Reads the pictures for AnimateShown.
TAnimationPictures ReadShown(const std::vector<std::string>& pictures, const AnimateOptions& options,
                             std::string& fileInWork) {
    TShownPictures read;
    int width = 0, height = 0;
    TColourPicture colours;
    TRaster picture;
    for (size_t i = 0; i < pictures.size(); ++i) {
        fileInWork = pictures[i];
        colours.Pixels = std::move(picture.pixels);
        ReadRasterInto(pictures[i], false, colours);
        picture = TRaster{colours.Width, colours.Height, std::move(colours.Pixels)};
        CheckSameSize(picture, i, width, height, pictures[0]);
        read.Add(picture);
    }
    return read.Shown(options, width, height);
}

}  // namespace

bool ParseAnimateNumber(const std::string& text, uint16_t& value) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long number = std::stoul(text);
    if (number > 0xFFFF) return false;
    value = static_cast<uint16_t>(number);
    return true;
}

void Animate(const std::string& out, const std::vector<std::string>& pictures, const AnimateOptions& options,
             std::string& fileInWork) {
    fileInWork = out;
    if (pictures.empty()) throw Exception("no pictures to animate");
    TGIFImage image;
    std::unique_ptr<TAnimationPalette> palette;
    std::vector<TRaster> kept;
    const bool refined = options.reduction == TColorReduction::rdRefined;
    // Diffused, a pixel's index depends on its neighbours': frames map only
    // what changed, as made. Transparency is left to the frames as made too.
    if (refined && options.optimize && options.dithering != TDithering::Diffusion && !options.transparent) {
        TAnimationPictures shown = ReadShown(pictures, options, fileInWork);
        fileInWork = out;
        AnimateShown(out, std::move(shown), options);
        return;
    }
    if (refined) palette = AnimationPalette(pictures, options, fileInWork, kept);
    TAnimationBuilder builder(image, options, palette.get());
    TProgress progress(out, static_cast<int>(pictures.size()));
    int width = 0, height = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        fileInWork = pictures[i];
        TRaster picture = i < kept.size() ? std::move(kept[i]) : ReadRaster(pictures[i], options.transparent);
        CheckSameSize(picture, i, width, height, pictures[0]);
        builder.Add(std::move(picture));
        progress.Done(static_cast<int>(i) + 1);
    }
    fileInWork = out;
    builder.Finish();
    // The frames as made, written again by the optimiser; a frame whose changed
    // pixels need more colours than one table holds keeps them as made, and so
    // does an animation that the optimiser would not make smaller (frames of a
    // camera's pan change everywhere: there is little to gain).
    if (!options.optimize) {
        image.SaveToFile(out);
        return;
    }
    TMemoryStream made;
    image.SaveToStream(made);
    try {
        OptimizeImage(image, TOptimizeOptions{options.lossy});
    } catch (const EInvalidGraphicOperation& e) {
        if (std::strcmp(e.what(), SOptimizeTooManyColors) != 0) throw;
    }
    TMemoryStream optimised;
    image.SaveToStream(optimised);
    (optimised.Size() < made.Size() ? optimised : made).SaveToFile(out);
}

}  // namespace zelk::cli
