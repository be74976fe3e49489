// Over every GIF of the corpus: a frame composed after the one before it (the
// picture extended) and the same frame composed on its own (rebuilt from the base
// frame the backward scan finds) are the same picture with the same key colour.
// The scan may only skip frames that cannot show; a wrong stop shows up here. Codes
// 4 to 7 are exempt: they stay when extended and are left out when rebuilt (no
// corpus file has them). A file is followed up to the first frame that does not
// decode (the decoder's business, not composition's).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "compose/FrameComposer.h"
#include "platform/base/Errors.h"
#include "tests/support/GiflibReference.h"

namespace zelk {
namespace {

bool SamePicture(TBitmap& a, TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitCount() != b.BitCount()) return false;
    return a.Empty() || std::memcmp(a.Surface()->Bits(), b.Surface()->Bits(), a.Surface()->ByteSize()) == 0;
}

TEST(CorpusJump, AFrameShownInOrderAndAJumpToItGiveTheSamePicture) {
    const auto files = reference::CorpusGifs();
    ASSERT_FALSE(files.empty()) << "no corpus below " << ZELK_CORPUS_DIR;
    int compared = 0;
    for (const auto& path : files) {
        SCOPED_TRACE(path.filename().string());
        TGIFImage image;
        try {
            image.LoadFromFile(path.string());
        } catch (const Exception&) {
            continue;  // files our reader rejects have no frames to compose
        }
        if (image.LogicalWidth() < 1 || image.LogicalHeight() < 1) continue;
        TFrameComposer inOrder(image), jump(image);
        for (int i = 0; i < image.FrameCount(); ++i) {
            if (image.FrameAt(i)->Disposal > 3) break;
            TColor orderKey = clNone, jumpKey = clNone;
            TBitmap* extended = nullptr;
            try {
                extended = inOrder.ComposeFrame(i, orderKey, true);
            } catch (const Exception&) {
                break;
            }
            jump.Reset();
            TBitmap* rebuilt = jump.ComposeFrame(i, jumpKey, true);
            ASSERT_TRUE(SamePicture(*extended, *rebuilt)) << "frame " << i;
            ASSERT_EQ(orderKey, jumpKey) << "frame " << i;
            ++compared;
        }
    }
    EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace zelk
