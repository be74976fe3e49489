// The library's RGBA frames over every animation of the corpus against giflib's
// indices composed by a plain compositor: the same colour where a frame drew an
// opaque pixel, alpha 0 exactly where none did. Files giflib rejects are skipped,
// and pixels of indices beyond a colour table, where decoders differ.
#include <gtest/gtest.h>
#include <zelk/gif.h>

#include <filesystem>

#include "tests/support/GiflibReference.h"

namespace {

namespace fs = std::filesystem;
namespace reference = zelk::reference;

TEST(CorpusRgba, EveryFrameIsThePlainCompositionOfGiflibsIndices) {
    int animations = 0;
    for (const fs::path& path : reference::CorpusGifs()) {
        const reference::Bytes file = reference::ReadFile(path);
        const reference::ComposedPictures expected = reference::ComposeWithGiflib(file);
        if (!expected.accepted || expected.frames.size() < 2) continue;
        SCOPED_TRACE(path.filename().string());
        ++animations;
        zelk::gif::Decoder decoder = zelk::gif::Decoder::open(file, {.tolerate_damage = true});
        ASSERT_EQ(decoder.info().width, expected.width);
        ASSERT_EQ(decoder.info().height, expected.height);
        size_t shown = 0;
        while (auto frame = decoder.next()) {
            SCOPED_TRACE(frame->index);
            ASSERT_LT(shown, expected.frames.size());
            const reference::Bytes& want = expected.frames[shown++];
            ASSERT_EQ(frame->rgba.size(), want.size());
            long wrong = 0;
            for (size_t p = 0; p < want.size(); p += 4) {
                if (want[p + 3] == reference::kUnknownAlpha) continue;
                const bool same = want[p + 3] == 0 ? frame->rgba[p + 3] == 0
                                                   : std::equal(want.begin() + p, want.begin() + p + 4, frame->rgba.begin() + p);
                wrong += !same;
            }
            ASSERT_EQ(wrong, 0);
        }
        EXPECT_EQ(shown, expected.frames.size());
    }
    EXPECT_GE(animations, 5);
}

}  // namespace
