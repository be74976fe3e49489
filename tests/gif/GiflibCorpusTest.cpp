// Every frame of every GIF in the shared corpus, decoded by our reader and decoder
// and by giflib, must give the same colour indices. Files where the two may not
// agree are listed below with what we do instead and why; a listed file that
// stops behaving as listed fails too, so the list cannot go stale.
#include <gif_lib.h>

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
using reference::MemoryReader;
using reference::ReadFile;
using reference::ReadFromMemory;
using Bytes = std::vector<uint8_t>;

// A frame's colour indices in its own extent, top row first.
struct FramePixels {
    int width = 0;
    int height = 0;
    Bytes indices;
    bool operator==(const FramePixels&) const = default;
};

// ---- the corpus ----------------------------------------------------------------

// ---- giflib ------------------------------------------------------------------------

struct GiflibDecode {
    bool accepted = false;
    std::vector<FramePixels> frames;
};

GiflibDecode DecodeWithGiflib(const Bytes& file) {
    GiflibDecode result;
    MemoryReader reader{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromMemory, &error);
    if (gif == nullptr) return result;
    result.accepted = DGifSlurp(gif) == GIF_OK;
    if (result.accepted) {
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& image = gif->SavedImages[i];
            FramePixels frame{image.ImageDesc.Width, image.ImageDesc.Height, {}};
            const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
            if (image.RasterBits != nullptr) frame.indices.assign(image.RasterBits, image.RasterBits + count);
            result.frames.push_back(std::move(frame));
        }
    }
    DGifCloseFile(gif, &error);
    return result;
}

// ---- ours ----------------------------------------------------------------------------

struct FrameResult {
    std::string error;  // the decode's message, empty when it decoded
    bool damaged = false;
    FramePixels pixels;
    uint8_t codeSize = 0;
    uint8_t colorBits = 0;
    bool startsWithClear = true;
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

// Whether the first code of a code stream (size byte, then sub-blocks) is a Clear code.
bool StartsWithClear(TMemoryStream& codeStream) {
    const uint8_t* p = codeStream.Memory();
    const int64_t size = codeStream.Size();
    if (size < 1) return false;
    const int codeSize = std::clamp<int>(p[0], kMinLzwCodeSize, kMaxLzwCodeSize);
    uint32_t bits = 0;
    int have = 0;
    for (int64_t pos = 1; pos < size && have < 16;) {
        const int64_t length = p[pos++];
        for (int64_t i = 0; i < length && pos < size && have < 16; ++i, have += 8) bits |= uint32_t{p[pos++]} << have;
    }
    return have >= codeSize + 1 && (bits & ((1u << (codeSize + 1)) - 1)) == (1u << codeSize);
}

FrameResult DecodeFrame(TGIFFrame& frame) {
    FrameResult r;
    if (frame.Item->CodeStream && frame.Item->CodeStream->Size() > 0) {
        r.codeSize = frame.Item->CodeStream->Memory()[0];
        r.startsWithClear = StartsWithClear(*frame.Item->CodeStream);
    }
    r.colorBits = frame.Item->ColorBits;
    try {
        r.pixels = IndicesOf(*frame.FrameBitmap());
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

// Rules of our decoder that give other indices than giflib's for some frames.
enum class Rule {
    kNone,
    // The literal rule: codes up to 2^ColorBits - 1 are pixel values, also where
    // the minimum code size is smaller than the colour table's bits (giflib takes
    // codes from 2^codeSize + 2 on as strings). Such codes give fewer pixels, so a
    // stream without End code can run out before the picture is full.
    kLiteralsUpToTableSize,
    // A code stream that does not start with a Clear code starts with old code 0,
    // so its first code adds a table entry that giflib does not add: every later
    // entry and every width change come one code early, and the codes that follow
    // may form a chain loop, which is tolerated as damage.
    kNoLeadingClear,
};

bool RuleApplies(Rule rule, const FrameResult& frame) {
    switch (rule) {
        case Rule::kNone: return false;
        case Rule::kLiteralsUpToTableSize: return frame.codeSize < frame.colorBits;
        case Rule::kNoLeadingClear: return !frame.startsWithClear;
    }
    return false;
}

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
    Rule rule = Rule::kNone;      // frames the rule covers may differ from giflib's
    std::vector<FrameNote> frames{};
};

const FramePixels kTwoByTwoOfIndexZero{2, 2, {0, 0, 0, 0}};

const std::map<std::string, Expectation>& ExpectedDifferences() {
    static const std::map<std::string, Expectation> table = {
        {"gifplayer-muybridge.gif",
         {.reason = "most frames have a minimum code size below the global table's 7 bits; frame 60 "
                    "fills its picture with its last code and has no End code, and the 8 bits left "
                    "cannot form the 9-bit code read after the last pixel",
          .rule = Rule::kLiteralsUpToTableSize,
          .frames = {{.frame = 60, .error = SReadError}}}},
        {"animated-red-blue.gif",
         {.reason = "frame 1 has a minimum code size of 2 with an 8-bit global table",
          .rule = Rule::kLiteralsUpToTableSize}},
        {"muybridge.gif",
         {.reason = "no frame's code stream starts with a Clear code",
          .rule = Rule::kNoLeadingClear}},
        {"empty-palette.gif",
         {.reason = "frame 1 has no colour table and the file no global one",
          .frames = {{.frame = 1, .error = SWrongColorCount}}}},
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

class CorpusFile : public testing::TestWithParam<fs::path> {};

TEST_P(CorpusFile, DecodesLikeGiflibOrAsListed) {
    const std::string name = GetParam().filename().string();
    const Expectation& expected = ExpectationFor(name);
    SCOPED_TRACE(name + (expected.reason[0] != '\0' ? std::string(": ") + expected.reason : std::string()));

    const Bytes file = ReadFile(GetParam());
    ASSERT_FALSE(file.empty());
    const GiflibDecode reference = DecodeWithGiflib(file);
    const OurDecode ours = DecodeWithZelk(file);

    ASSERT_EQ(reference.accepted, expected.giflibAccepts);
    EXPECT_EQ(ours.loadError, expected.loadError);
    EXPECT_EQ(ours.framesAfterLoad,
              expected.framesAfterLoad >= 0 ? expected.framesAfterLoad : static_cast<int>(reference.frames.size()));
    if (reference.accepted) {
        ASSERT_EQ(ours.frames.size(), reference.frames.size());
    }

    int ruleFramesThatDiffer = 0;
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
        const FramePixels& theirs = reference.frames[i];
        if (RuleApplies(expected.rule, frame)) {
            if (expected.rule == Rule::kLiteralsUpToTableSize && frame.error == SReadError) {
                ++ruleFramesThatDiffer;
                continue;
            }
            // The rule changes indices, never the extent; only a chain loop is damage.
            EXPECT_EQ(frame.error, "");
            EXPECT_EQ(Describe(frame.pixels), Describe(theirs));
            if (expected.rule != Rule::kNoLeadingClear) {
                EXPECT_FALSE(frame.damaged);
            }
            if (!(frame.pixels == theirs)) ++ruleFramesThatDiffer;
            continue;
        }
        EXPECT_EQ(frame.error, "");
        EXPECT_FALSE(frame.damaged);
        EXPECT_TRUE(frame.pixels == theirs) << FirstDifference(frame.pixels, theirs);
    }
    if (expected.rule != Rule::kNone) {
        EXPECT_GT(ruleFramesThatDiffer, 0) << "the rule changes nothing here: unlist it";
    }
    for (const FrameNote& note : expected.frames)
        EXPECT_LT(note.frame, static_cast<int>(ours.frames.size())) << "listed frame " << note.frame << " is missing";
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

}  // namespace
}  // namespace zelk
