// A composed picture is transparent only where no frame drew an opaque pixel: a
// frame's transparent index leaves what was there, and every other index is drawn,
// also where its colour is the key colour. The fixture's table holds black twice,
// at the transparent index 1 and at the opaque index 3.
#include <gtest/gtest.h>

#include "compose/FrameComposer.h"
#include "tests/compose/ComposeFixtures.h"
#include "tests/support/GifGenerator.h"

namespace zelk {
namespace {

using generator::Bytes;

constexpr uint8_t kRed = 0, kKey = 1, kGreen = 2, kBlack = 3;

// 4 x 1 screen, global table red, black, green, black; every frame covers the
// screen, keeps its pixels (disposal 1) and has index 1 transparent.
Bytes KeyColourTwiceGif(const std::vector<Bytes>& frames) {
    Bytes out;
    const auto append = [&](std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) out.push_back(b);
    };
    append({'G', 'I', 'F', '8', '9', 'a', 4, 0, 1, 0, 0x81, 0, 0});
    append({255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0});
    for (const Bytes& pixels : frames) {
        append({0x21, 0xF9, 4, 0x05, 10, 0, kKey, 0});
        append({0x2C, 0, 0, 0, 0, 4, 0, 1, 0, 0});
        for (uint8_t b : generator::EncodeLzw(pixels, generator::LzwStyle{.codeSize = 2})) out.push_back(b);
    }
    out.push_back(0x3B);
    return out;
}

TEST(TransparencyByIndex, OpaquePixelsInTheKeyColourStayOpaque) {
    const Bytes file = KeyColourTwiceGif({{kKey, kBlack, kRed, kRed}, {kBlack, kKey, kKey, kGreen}});
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    stream.SetPosition(0);
    TGIFImage image;
    image.LoadFromStream(stream);
    ASSERT_EQ(image.FrameCount(), 2);

    TFrameComposer composer(image);
    // As the picture itself ('.' its key colour) and drawn keyed over a parent.
    const std::vector<test::Picture> expected = {{".krr"}, {"kkrg"}};
    const std::vector<test::Picture> overParent = {{"pkrr"}, {"kkrg"}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        TColor key = clNone;
        TBitmap* picture = composer.ComposeFrame(i, key, true);
        ASSERT_NE(picture, nullptr);
        ASSERT_NE(key, clNone);
        EXPECT_NE(key, RGB(0, 0, 0)) << "the picture's key is a colour no frame draws";
        EXPECT_EQ(test::LettersOf(*picture, key), expected[static_cast<size_t>(i)]);
        auto parent = test::ParentCanvas(4, 1);
        composer.DrawComposed(parent->Canvas(), TRect{0, 0, 4, 1}, TImageDrawOptions{});
        EXPECT_EQ(test::LettersOf(*parent), overParent[static_cast<size_t>(i)]);
    }
    // A jump rebuilds the picture the same way.
    TFrameComposer jump(image);
    TColor key = clNone;
    EXPECT_EQ(test::LettersOf(*jump.ComposeFrame(1, key, true), key), expected[1]);
}

}  // namespace
}  // namespace zelk
