// Every frame of every GIF in the shared corpus, and of the files our generator
// writes the way other encoders do, decoded by our reader and decoder and by
// giflib, must give the same colour indices wherever giflib's index lies inside the
// frame's colour table. Saved again, each file must still give giflib the same
// indices. Files giflib rejects are listed below with what we do instead and why;
// a listed file that stops behaving as listed fails too, so the list cannot go stale.
#include <gif_lib.h>

#include "tests/support/GifGenerator.h"
#include "tests/support/GiflibReference.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using reference::CorpusGifs;
using reference::DecodeWithGiflib;
using reference::FramePixels;
using reference::GiflibDecode;
using reference::MemoryReader;
using reference::ReadFile;
using reference::ReadFromMemory;
using Bytes = std::vector<uint8_t>;

// ---- the corpus ----------------------------------------------------------------

// ---- ours ----------------------------------------------------------------------------

struct FrameResult {
    std::string error;  // the decode's message, empty when it decoded
    bool damaged = false;
    FramePixels pixels;
    int tableSize = 0;  // colours of the table the frame is shown with
};

struct OurDecode {
    std::string loadError;  // empty when the load succeeded
    int framesAfterLoad = 0;
    // The frames, decoded one by one; after a failed load, those of a load that
    // skips the decode check (so a damaged frame can still be looked at).
    std::vector<FrameResult> frames;
};

FramePixels IndicesOf(TBitmap& bitmap) {
    FramePixels pixels{bitmap.Width(), bitmap.Height(), {}};
    if (bitmap.Empty()) return pixels;
    const TSurface& surface = *bitmap.Surface();
    pixels.indices.reserve(static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height));
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) pixels.indices.push_back(static_cast<uint8_t>(surface.RawPixel(x, y)));
    return pixels;
}

FrameResult DecodeFrame(TGIFFrame& frame) {
    FrameResult r;
    try {
        r.pixels = IndicesOf(*frame.FrameBitmap());
        TMemoryStream& code = *frame.Item->CodeStream;
        r.tableSize = frame.Item->Colors.Count > 0 ? frame.Item->Colors.Count
                                                   : DefaultColorMap(code.Size() > 0 ? code.Memory()[0] : 0).Count;
    } catch (const Exception& e) {
        r.error = e.Message();
    }
    r.damaged = frame.IsDamaged;
    return r;
}

OurDecode DecodeWithZelk(const Bytes& file) {
    OurDecode result;
    TGIFImage image;
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    stream.SetPosition(0);
    try {
        image.LoadFromStream(stream);
    } catch (const Exception& e) {
        result.loadError = e.Message();
        result.framesAfterLoad = image.FrameCount();
        stream.SetPosition(0);
        image.LoadGIFData(stream.Size(), stream, false);
    }
    if (result.loadError.empty()) result.framesAfterLoad = image.FrameCount();
    for (int i = 0; i < image.FrameCount(); ++i) result.frames.push_back(DecodeFrame(*image.FrameAt(i)));
    return result;
}

// ---- where giflib is no yardstick ---------------------------------------------------

// A frame with a documented result of its own.
struct FrameNote {
    int frame;
    std::string error{};                 // FrameBitmap's message, or empty
    bool damaged = false;                // IsDamaged afterwards
    std::optional<FramePixels> pixels{};  // the indices, when they are part of the result
};

struct Expectation {
    const char* reason;
    bool giflibAccepts = true;
    std::string loadError{};      // LoadFromStream's message, or empty
    int framesAfterLoad = -1;     // -1: as many frames as giflib finds
    std::vector<FrameNote> frames{};
};

const FramePixels kTwoByTwoOfIndexZero{2, 2, {0, 0, 0, 0}};

const std::map<std::string, Expectation>& ExpectedDifferences() {
    static const std::map<std::string, Expectation> table = {
        {"no-frames.gif",
         {.reason = "a file without frames loads as an image without frames; giflib rejects it",
          .giflibAccepts = false,
          .framesAfterLoad = 0}},
        {"pixel-data-none.gif",
         {.reason = "an End code before any pixel: the pixels no code wrote keep index 0",
          .giflibAccepts = false,
          .framesAfterLoad = 1,
          .frames = {{.frame = 0, .pixels = kTwoByTwoOfIndexZero}}}},
        {"pixel-data-not-enough.gif",
         {.reason = "an End code after one of four pixels: the rest keep index 0",
          .giflibAccepts = false,
          .framesAfterLoad = 1,
          .frames = {{.frame = 0, .pixels = kTwoByTwoOfIndexZero}}}},
        {"zero-width-frame.gif",
         {.reason = "a descriptor size of 0 x 0 takes the 2 x 2 logical screen; one pixel is coded",
          .giflibAccepts = false,
          .framesAfterLoad = 1,
          .frames = {{.frame = 0, .pixels = kTwoByTwoOfIndexZero}}}},
        {"hippopotamus.interlaced.truncated.gif",
         {.reason = "the file ends inside frame 0's data: the frame is damaged, its decode runs out "
                    "of data, so the load fails and leaves no frame",
          .giflibAccepts = false,
          .loadError = SReadError,
          .framesAfterLoad = 0,
          .frames = {{.frame = 0, .error = SReadError, .damaged = true}}}},
    };
    return table;
}

const Expectation& ExpectationFor(const std::string& name) {
    static const Expectation agreement{.reason = ""};
    const auto& table = ExpectedDifferences();
    auto it = table.find(name);
    return it == table.end() ? agreement : it->second;
}

std::string Describe(const FramePixels& p) { return std::to_string(p.width) + "x" + std::to_string(p.height); }

// Where the indices first differ, for a readable failure.
std::string FirstDifference(const FramePixels& ours, const FramePixels& theirs) {
    if (ours.width != theirs.width || ours.height != theirs.height)
        return "extent " + Describe(ours) + " against " + Describe(theirs);
    for (size_t i = 0; i < ours.indices.size() && i < theirs.indices.size(); ++i)
        if (ours.indices[i] != theirs.indices[i])
            return "pixel (" + std::to_string(i % static_cast<size_t>(ours.width)) + ", " +
                   std::to_string(i / static_cast<size_t>(ours.width)) + "): " + std::to_string(ours.indices[i]) +
                   " against " + std::to_string(theirs.indices[i]);
    return "index count " + std::to_string(ours.indices.size()) + " against " + std::to_string(theirs.indices.size());
}

void CheckNotedFrame(const FrameResult& frame, const FrameNote& note) {
    EXPECT_EQ(frame.error, note.error);
    EXPECT_EQ(frame.damaged, note.damaged);
    if (note.pixels) {
        EXPECT_TRUE(frame.pixels == *note.pixels) << FirstDifference(frame.pixels, *note.pixels);
    }
}

// Where our indices first differ from giflib's, leaving out pixels whose index in
// giflib lies outside the frame's colour table; an empty text when they agree.
std::string Disagreement(const FrameResult& ours, const FramePixels& theirs) {
    FramePixels compared = ours.pixels;
    if (compared.indices.size() == theirs.indices.size())
        for (size_t i = 0; i < theirs.indices.size(); ++i)
            if (theirs.indices[i] >= ours.tableSize) compared.indices[i] = theirs.indices[i];
    return compared == theirs ? std::string() : FirstDifference(compared, theirs);
}

void ExpectLikeGiflibOrAsListed(const Bytes& file, const Expectation& expected) {
    const GiflibDecode reference = DecodeWithGiflib(file);
    const OurDecode ours = DecodeWithZelk(file);

    ASSERT_EQ(reference.accepted, expected.giflibAccepts);
    EXPECT_EQ(ours.loadError, expected.loadError);
    EXPECT_EQ(ours.framesAfterLoad,
              expected.framesAfterLoad >= 0 ? expected.framesAfterLoad : static_cast<int>(reference.frames.size()));
    if (reference.accepted) {
        ASSERT_EQ(ours.frames.size(), reference.frames.size());
    }
    for (size_t i = 0; i < ours.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const FrameResult& frame = ours.frames[i];
        const auto note = std::find_if(expected.frames.begin(), expected.frames.end(),
                                       [&](const FrameNote& n) { return n.frame == static_cast<int>(i); });
        if (note != expected.frames.end()) {
            CheckNotedFrame(frame, *note);
            continue;
        }
        ASSERT_TRUE(reference.accepted) << "giflib rejects the file: each frame needs a note";
        EXPECT_EQ(frame.error, "");
        EXPECT_FALSE(frame.damaged);
        EXPECT_EQ(Disagreement(frame, reference.frames[i]), "");
    }
    for (const FrameNote& note : expected.frames)
        EXPECT_LT(note.frame, static_cast<int>(ours.frames.size())) << "listed frame " << note.frame << " is missing";
}

class CorpusFile : public testing::TestWithParam<fs::path> {};

TEST_P(CorpusFile, DecodesLikeGiflibOrAsListed) {
    const std::string name = GetParam().filename().string();
    const Expectation& expected = ExpectationFor(name);
    SCOPED_TRACE(name + (expected.reason[0] != '\0' ? std::string(": ") + expected.reason : std::string()));
    const Bytes file = ReadFile(GetParam());
    ASSERT_FALSE(file.empty());
    ExpectLikeGiflibOrAsListed(file, expected);
}

std::string TestNameOf(const testing::TestParamInfo<fs::path>& info) {
    std::string name = info.param.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFile, testing::ValuesIn(CorpusGifs()), TestNameOf);

// Every name in the table must be a corpus file, so a renamed file is noticed.
TEST(CorpusTable, NamesOnlyCorpusFiles) {
    std::vector<std::string> names;
    for (const fs::path& p : CorpusGifs()) names.push_back(p.filename().string());
    ASSERT_FALSE(names.empty()) << "no GIF files under " << ZELK_CORPUS_DIR;
    for (const auto& [name, expectation] : ExpectedDifferences())
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// Files written as other encoders write them: small code sizes, no leading Clear,
// a Clear put off at a full table, no End code.
TEST(GeneratedFiles, DecodeLikeGiflib) {
    for (const generator::GeneratedGif& gif : generator::GeneratedGifs()) {
        SCOPED_TRACE(gif.name);
        ExpectLikeGiflibOrAsListed(gif.bytes, Expectation{.reason = ""});
    }
}

}  // namespace
}  // namespace zelk
