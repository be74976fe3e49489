// What a load records about the start of its data, and the memory budget that
// decoding is held to: the library side of telling a user that a file holds no
// GIF, and of refusing a file that announces more pixels than it may have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"
#include "platform/base/Limits.h"
#include "tests/support/GifGenerator.h"

namespace {

namespace gen = zelk::generator;
using gen::Bytes;

void Load(zelk::TGIFImage& image, const Bytes& bytes) {
    zelk::TMemoryStream stream;
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    image.LoadFromStream(stream);
}

TEST(ReadSummary, TellsWhetherTheDataHeldAGif) {
    Bytes cutTable = gen::WriteGif(1, 1, 8, {});
    cutTable.resize(13 + 30);
    struct Case {
        std::string name;
        Bytes bytes;
        bool screen, colors;
        bool trailer = false;  // a trailer byte, not merely the end of the data
    };
    Bytes noTrailer = gen::WriteGif(1, 1, 2, {});
    noTrailer.pop_back();
    Bytes cutExtension = noTrailer;
    cutExtension.insert(cutExtension.end(), {0x21, 0xFE, 5, 'a', 'b'});
    // A ";" inside a cut comment is data, not a trailer.
    Bytes semicolonInComment = noTrailer;
    semicolonInComment.insert(semicolonInComment.end(), {0x21, 0xFE, 5, ';', ';'});
    const std::vector<Case> cases = {
        {"no bytes", {}, false, false},
        {"header only", {'G', 'I', 'F', '8', '9', 'a'}, false, false},
        {"screen cut", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1}, false, false},
        {"cut in the global table", cutTable, true, false},
        {"no frames, global table", gen::WriteGif(1, 1, 2, {}), true, true, true},
        {"no frames, no table", gen::WriteGif(1, 1, 0, {}), true, true, true},
        {"no frames, no trailer", noTrailer, true, true},
        {"cut in a comment", cutExtension, true, true},
        {"cut in a comment of semicolons", semicolonInComment, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelk::TGIFImage image;
        Load(image, c.bytes);  // all of them load, as the reader has always allowed
        EXPECT_EQ(image.LastRead.Bytes, static_cast<int64_t>(c.bytes.size()));
        EXPECT_EQ(image.LastRead.ScreenComplete, c.screen);
        EXPECT_EQ(image.LastRead.ColorsComplete, c.colors);
        EXPECT_EQ(image.LastRead.HoldsGif(), c.screen && c.colors);
        EXPECT_EQ(image.LastRead.TrailerRead, c.trailer);
        EXPECT_EQ(image.FrameCount(), 0);
    }
}

// Parsed in place or from a copy, a load leaves the stream after its data.
TEST(ReadSummary, LoadLeavesTheStreamAfterItsData) {
    const Bytes gif = gen::WriteGif(2, 2, 2, {gen::Frame{.width = 2, .height = 2, .code = gen::EncodeLzw({0, 1, 2, 3}, {.codeSize = 2})}});
    zelk::TMemoryStream whole;
    whole.WriteBuffer(gif.data(), static_cast<int64_t>(gif.size()));
    whole.SetPosition(0);
    zelk::TGIFImage image;
    image.LoadFromStream(whole);
    EXPECT_EQ(whole.Position(), whole.Size());
    EXPECT_EQ(image.FrameCount(), 1);

    zelk::TMemoryStream bad;
    const Bytes notGif{'G', 'I', 'F', '8', '8', 'a', 0, 0};
    bad.WriteBuffer(notGif.data(), static_cast<int64_t>(notGif.size()));
    bad.SetPosition(0);
    EXPECT_THROW(image.LoadFromStream(bad), zelk::EInvalidGraphicOperation);
    EXPECT_EQ(bad.Position(), bad.Size());
}

class MemoryBudget : public ::testing::Test {
protected:
    void TearDown() override { zelk::SetMemoryBudget(zelk::kDefaultMemoryBudget); }
};

// A frame that claims 4096 x 4096 pixels in a few bytes passes a 4 MiB budget:
// an error, not a damaged frame, and nothing stays counted after it.
TEST_F(MemoryBudget, RefusesAFrameThatWouldPassIt) {
    const Bytes gif = gen::WriteGif(4096, 4096, 8, {gen::Frame{.width = 4096, .height = 4096, .code = gen::EncodeLzw({1, 1}, {.codeSize = 8})}});
    zelk::SetMemoryBudget(int64_t{4} << 20);
    zelk::TGIFImage image;
    EXPECT_THROW(Load(image, gif), zelk::EOutOfResources);
    EXPECT_EQ(zelk::MemoryInUse(), 0);

    zelk::SetMemoryBudget(int64_t{64} << 20);
    Load(image, gif);
    EXPECT_FALSE(image.FrameAt(0)->IsDamaged);
    EXPECT_GE(zelk::MemoryInUse(), int64_t{16} << 20);
    zelk::TMemoryStream bmp;
    zelk::SetMemoryBudget(int64_t{20} << 20);
    EXPECT_THROW(image.FrameAt(0)->DecodeToBMPStream(bmp), zelk::EOutOfResources);
    image.FreeFrames();
    EXPECT_EQ(zelk::MemoryInUse(), 0);
}

// Sizing the screen decodes every frame but keeps none it had to decode, so the
// frames together never pass the budget through it.
TEST_F(MemoryBudget, FittingTheScreenKeepsNoNewPictures) {
    const gen::Frame big{.width = 2048, .height = 2048, .code = gen::EncodeLzw({1, 1}, {.codeSize = 8})};
    const Bytes gif = gen::WriteGif(2048, 2048, 8, std::vector<gen::Frame>(8, big));
    zelk::SetMemoryBudget(int64_t{12} << 20);  // three frames of 4 MiB
    zelk::TGIFImage image;
    Load(image, gif);
    image.FitLogicalScreen();
    EXPECT_EQ(image.LogicalWidth(), 2048);
    EXPECT_TRUE(image.FrameAt(0)->RenderedBitmap && !image.FrameAt(0)->RenderedBitmap->Empty());
    for (int i = 1; i < image.FrameCount(); ++i) EXPECT_FALSE(image.FrameAt(i)->RenderedBitmap) << i;
}

}  // namespace
