// Round trips with giflib as the independent decoder: every frame of the corpus
// encoded by EncodeLZW decodes with giflib to the same indices; saved images read
// back with the same frames; an image made from a true-colour bitmap opens in giflib.
#include <gif_lib.h>

#include "tests/support/GiflibReference.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "WriteFixtures.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using reference::CorpusGifs;
using reference::MemoryReader;
using reference::ReadFile;
using reference::ReadFromMemory;
using test::Bytes;

// ---- giflib -------------------------------------------------------------------------

struct GiflibFrame {
    int width = 0;
    int height = 0;
    // Holds width * height entries, or none when giflib left no raster for the frame; callers test
    // for empty before using it.
    Bytes indices;  // top row first, in display order (giflib puts interlaced rows in place)
};

// The frames giflib reads, or nothing when it refuses the data.
std::optional<std::vector<GiflibFrame>> GiflibFrames(const Bytes& file) {
    // giflib pulls its input through this reader during the open and the slurp, so both the reader
    // and the file bytes must outlive the handle.
    MemoryReader reader{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
    if (gif == nullptr) return std::nullopt;
    // Stays empty unless the whole slurp succeeds, so a file that fails in a late frame gives
    // nothing rather than its first frames. A file that reads well but holds no images would give
    // an empty vector instead.
    std::optional<std::vector<GiflibFrame>> result;
    if (DGifSlurp(gif) == GIF_OK) {
        result.emplace();
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& image = gif->SavedImages[i];
            GiflibFrame frame{image.ImageDesc.Width, image.ImageDesc.Height, {}};
            const size_t pixels = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
            // The raster belongs to giflib and is freed with the handle, so the indices are copied
            // out here.
            if (image.RasterBits != nullptr) frame.indices.assign(image.RasterBits, image.RasterBits + pixels);
            result->push_back(std::move(frame));
        }
    }
    // Reached after a failed slurp as well, so the handle is closed on each path that opened one.
    DGifCloseFile(gif, &error);
    return result;
}

// Low byte first, as GIF stores its 16-bit fields: 300 (0x012C) becomes 2C 01. Bits above the
// lower 16 are dropped.
void Append16(Bytes& out, int v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// A one-frame GIF around a code stream: a global table of 256 grays, the frame at
// (0, 0) filling the screen.
Bytes WrapCodeStream(int width, int height, bool interlaced, const Bytes& codeStream) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    Append16(out, width);
    Append16(out, height);
    // In 0xF7 the top bit announces a global table and the low three bits, 7, give its size as
    // 2^(7+1) = 256 entries. The loop below must therefore write exactly 256 * 3 bytes, or the
    // reader would take the image descriptor from the wrong place.
    out.insert(out.end(), {0xF7, 0, 0});
    for (int i = 0; i < 256; ++i) out.insert(out.end(), 3, static_cast<uint8_t>(i));
    out.push_back(0x2C);
    Append16(out, 0);
    Append16(out, 0);
    Append16(out, width);
    Append16(out, height);
    // Only the interlace flag may be set; no local table is announced, because the code stream
    // follows at once. The flag reorders nothing here: the stream must already hold its rows in
    // the matching order.
    out.push_back(interlaced ? 0x40 : 0x00);
    // Copied as is, so the stream has to bring its own code size byte and its closing empty
    // sub-block.
    out.insert(out.end(), codeStream.begin(), codeStream.end());
    out.push_back(0x3B);
    return out;
}

// The smallest raster depth the encoder takes that holds every index.
int RasterBitsFor(const Bytes& indices) {
    // max_element on an empty vector returns end, which must not be dereferenced, hence the
    // separate case.
    const uint8_t top = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
    // A top index of 1 gives 1 bit, 2 to 15 give 4, and 16 upwards gives 8.
    return top < 2 ? 1 : top < 16 ? 4 : 8;
}

// ---- EncodeLZW through giflib -----------------------------------------------------------

TEST(GiflibRoundTrip, CorpusFramesEncodedByUsDecodeWithGiflibToTheSameIndices) {
    const std::vector<fs::path> files = CorpusGifs();
    ASSERT_FALSE(files.empty()) << "no corpus at " << ZELK_CORPUS_DIR;
    int framesChecked = 0;
    for (const fs::path& path : files) {
        const auto frames = GiflibFrames(ReadFile(path));
        if (!frames) continue;  // giflib refuses it: nothing to compare with
        for (size_t f = 0; f < frames->size(); ++f) {
            const GiflibFrame& frame = (*frames)[f];
            if (frame.width == 0 || frame.height == 0 || frame.indices.empty()) continue;
            const std::string where = path.filename().string() + " frame " + std::to_string(f);
            // Each frame is coded at its smallest depth and again at 8 bits, so a frame whose top
            // index is 5 runs at 4 and at 8, and the same indices are tried with different code
            // sizes.
            for (int bits : {RasterBitsFor(frame.indices), 8}) {
                const test::Raster raster = test::MakeRaster(frame.width, frame.height, bits, frame.indices);
                for (bool interlaced : {false, true}) {
                    const Bytes coded = test::Encode(raster, interlaced);
                    test::PlainLzwEncoder plain;
                    // The bytes must equal those of the plain encoder before giflib sees them,
                    // which also catches a stream that decodes correctly but is coded differently.
                    // The plain encoder is new for each run, so no state carries over.
                    ASSERT_EQ(coded, plain.Encode(raster, interlaced)) << where << " at " << bits << " bits";
                    const auto back = GiflibFrames(WrapCodeStream(frame.width, frame.height, interlaced, coded));
                    ASSERT_TRUE(back.has_value()) << where << " at " << bits << " bits";
                    ASSERT_EQ(back->size(), 1u) << where;
                    // giflib returns display order, so the interlaced and the sequential stream
                    // are held to the same indices.
                    EXPECT_EQ((*back)[0].indices, frame.indices)
                        << where << " at " << bits << " bits" << (interlaced ? ", interlaced" : "");
                }
            }
            ++framesChecked;
        }
    }
    // The loop skips files and frames it cannot use; this bound keeps the test from passing with
    // hardly anything compared.
    EXPECT_GT(framesChecked, 100);
}

// ---- saving what was loaded ------------------------------------------------------------------

void ExpectSameFrames(TGIFImage& saved, TGIFImage& back, const std::string& where) {
    // The counts must agree first, since the loop indexes both images by the saved one's count.
    ASSERT_EQ(back.FrameCount(), saved.FrameCount()) << where;
    for (int i = 0; i < saved.FrameCount(); ++i) {
        TGIFFrame& f = *saved.FrameAt(i);
        TGIFFrame& g = *back.FrameAt(i);
        const std::string at = where + " frame " + std::to_string(i);
        EXPECT_EQ(g.Placement, f.Placement) << at;
        EXPECT_EQ(g.Item->Extent, f.Item->Extent) << at;
        EXPECT_EQ(test::CodeBytes(g), test::CodeBytes(f)) << at;
        EXPECT_EQ(g.Item->Colors.Count, f.Item->Colors.Count) << at;
        // The length is that of Entries, not Count, so the comparison does not stop at the last
        // used colour.
        EXPECT_EQ(0, std::memcmp(g.Item->Colors.Entries, f.Item->Colors.Entries, sizeof f.Item->Colors.Entries)) << at;
        EXPECT_EQ(g.IsInterlaced, f.IsInterlaced) << at;
        EXPECT_EQ(g.KeyColor, f.KeyColor) << at;
        EXPECT_EQ(g.Disposal, f.Disposal) << at;
        // GIF stores delays in hundredths of a second, so the milliseconds are cut to a multiple
        // of ten: 125 comes back as 120.
        EXPECT_EQ(g.DelayMs, f.DelayMs / 10 * 10) << at;
        const TStrings* fc = f.FindCommentLines(false);
        const TStrings* gc = g.FindCommentLines(false);
        // A frame without a comment list counts as equal to one whose list is empty.
        EXPECT_EQ(gc ? gc->Lines() : std::vector<std::string>{}, fc ? fc->Lines() : std::vector<std::string>{}) << at;
    }
    // Loop settings are compared only for images of several frames, and the repeat count only when
    // the saved image loops.
    if (saved.FrameCount() > 1) {
        EXPECT_EQ(back.Loops, saved.Loops) << where;
        if (saved.Loops) {
            EXPECT_EQ(back.LoopRepeats, saved.LoopRepeats) << where;
        }
    }
    EXPECT_EQ(back.SharedData->Comments.Lines(), saved.SharedData->Comments.Lines()) << where;
}

TEST(GiflibRoundTrip, SavedCorpusImagesReadBackWithTheSameFrames) {
    int imagesChecked = 0;
    for (const fs::path& path : CorpusGifs()) {
        const Bytes original = ReadFile(path);
        const std::string where = path.filename().string();
        TGIFImage image;
        try {
            test::LoadBytes(image, original);
        } catch (const Exception&) {
            continue;  // our reader refuses it
        }
        if (image.FrameCount() == 0) continue;
        // Writing fits the logical screen, which decodes every frame: a frame that
        // cannot be decoded (no colour table anywhere) makes the save fail.
        bool allDecode = true;
        for (int i = 0; i < image.FrameCount(); ++i) {
            try {
                // Called only to see whether it throws; the bitmap itself is not used.
                image.FrameAt(i)->FrameBitmap();
            } catch (const Exception&) {
                allDecode = false;
            }
        }
        if (!allDecode) {
            TMemoryStream out;
            EXPECT_THROW(image.SaveToStream(out), Exception) << where;
            // A failed save must also leave the stream empty, not just throw.
            EXPECT_EQ(out.Size(), 0) << where;
            continue;
        }
        // Declared outside the assertion, because ASSERT_NO_THROW runs its statement in a block of
        // its own.
        Bytes saved;
        ASSERT_NO_THROW(saved = test::SaveBytes(image)) << where;
        TGIFImage back;
        ASSERT_NO_THROW(test::LoadBytes(back, saved)) << where;
        ExpectSameFrames(image, back, where);
        for (int i = 0; i < image.FrameCount(); ++i)
            EXPECT_EQ(test::FrameIndices(*back.FrameAt(i)), test::FrameIndices(*image.FrameAt(i))) << where << " frame " << i;
        // Compared with the first save, not with the original file, whose bytes may legitimately
        // differ, for instance where a delay was rounded.
        EXPECT_EQ(test::SaveBytes(back), saved) << where << ": saving again gives the same bytes";

        // What giflib accepted before, it accepts after, with the same pixels.
        const auto before = GiflibFrames(original);
        if (before) {
            const auto after = GiflibFrames(saved);
            ASSERT_TRUE(after.has_value()) << where;
            ASSERT_EQ(after->size(), before->size()) << where;
            for (size_t i = 0; i < before->size(); ++i)
                EXPECT_EQ((*after)[i].indices, (*before)[i].indices) << where << " frame " << i;
        }
        ++imagesChecked;
    }
    EXPECT_GT(imagesChecked, 30);
}

// ---- a picture made from a true-colour bitmap -----------------------------------------------

TEST(GiflibRoundTrip, AnImageFromATrueColourBitmapOpensInGiflib) {
    TBitmap bitmap;
    bitmap.LoadFromFile(std::string(ZELK_CORPUS_DIR) + "/wuffs/harvesters.bmp");
    // Makes sure the source really is true colour, so that the assignment has to reduce it to a
    // table of at most 256 colours.
    ASSERT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    TGIFImage image;
    image.Assign(&bitmap);
    const Bytes saved = test::SaveBytes(image);

    const auto frames = GiflibFrames(saved);
    ASSERT_TRUE(frames.has_value());
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ((*frames)[0].width, bitmap.Width());
    EXPECT_EQ((*frames)[0].height, bitmap.Height());
    TGIFImage back;
    test::LoadBytes(back, saved);
    EXPECT_EQ(test::FrameIndices(*back.FrameAt(0)), (*frames)[0].indices);
    // Each pixel shows its own table colour: compare a sample with the source.
    TBitmap* decoded = back.FrameAt(0)->FrameBitmap();
    int close = 0;
    int samples = 0;
    // Samples every 37th row and 41st column: a 100 x 100 picture would give 3 * 3 = 9 samples.
    for (int y = 0; y < bitmap.Height(); y += 37) {
        for (int x = 0; x < bitmap.Width(); x += 41) {
            const TColor a = bitmap.Surface()->Pixel(x, y);
            const TColor b = decoded->Surface()->Pixel(x, y);
            const int d = std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
                          std::abs(GetBValue(a) - GetBValue(b));
            // The distance sums the three channel differences, so 32 in each channel (96) still
            // counts as close, while 40 + 40 + 20 = 100 does not.
            close += d <= 96 ? 1 : 0;
            ++samples;
        }
    }
    // More than nine tenths must be close. Multiplying first keeps the integer division fine
    // enough: 15 samples give 135 / 10 = 13, so 14 must be close. With no samples the check fails,
    // as 0 is not greater than 0.
    EXPECT_GT(close, samples * 9 / 10);
}

}  // namespace
}  // namespace zelk
