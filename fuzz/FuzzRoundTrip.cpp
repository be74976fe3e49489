// Whatever loads must save, and what was saved must load again with the same
// frames: count, placements, extents, and the indices of every frame that decoded
// in the first load. Load errors are fine; a save may fail only when a frame cannot
// be decoded (writing fits the logical screen, which decodes every frame).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"
#include "platform/base/Limits.h"

namespace {

// A small file may announce a 65535 x 65535 frame; this keeps single inputs fast.
constexpr int64_t kFuzzMaxBitmapPixels = int64_t{1} << 24;
// Half the memory ceiling the fuzzer is run with (-rss_limit_mb=512): the budget
// must refuse a bomb with an error long before the ceiling counts it as a finding.
constexpr int64_t kFuzzMemoryBudget = int64_t{256} << 20;

void Setup() {
    zelk::SetMaxBitmapPixels(kFuzzMaxBitmapPixels);
    zelk::SetMemoryBudget(kFuzzMemoryBudget);
}

using Indices = std::vector<uint8_t>;

[[noreturn]] void Disagree(const char* what, int frame) {
    std::fprintf(stderr, "round trip disagrees: %s (frame %d)\n", what, frame);
    std::abort();
}

// The frame's colour indices, top row first; none when it cannot be decoded.
std::optional<Indices> DecodedIndices(zelk::TGIFFrame& frame) {
    try {
        zelk::TBitmap* bitmap = frame.FrameBitmap();
        Indices out;
        out.reserve(static_cast<size_t>(bitmap->Width()) * static_cast<size_t>(bitmap->Height()));
        for (int y = 0; y < bitmap->Height(); ++y)
            for (int x = 0; x < bitmap->Width(); ++x) out.push_back(static_cast<uint8_t>(bitmap->Surface()->RawPixel(x, y)));
        return out;
    } catch (const zelk::Exception&) {
        return std::nullopt;
    }
}

// The reader keeps the low 16 bits of ten times the largest graphic control delay,
// and writing updates the last graphic control only: an earlier one with a delay
// above 6553 hundredths can make the delay read back differ, and then the bytes of
// a second save.
bool HasWrappingDelay(zelk::TGIFImage& image) {
    constexpr uint16_t kLargestUnwrappedDelay = 6553;
    for (int i = 0; i < image.FrameCount(); ++i) {
        const zelk::TExtensionList* list = image.FrameAt(i)->ExtensionList.get();
        if (list == nullptr) continue;
        for (const auto& ext : *list)
            if (ext && ext->Kind == zelk::ekGraphicControl &&
                (ext->Header[2] | (ext->Header[3] << 8)) > kLargestUnwrappedDelay)
                return true;
    }
    return false;
}

bool Load(zelk::TGIFImage& image, const uint8_t* data, size_t size) {
    try {
        zelk::TMemoryStream input;
        input.WriteBuffer(data, static_cast<int64_t>(size));
        input.SetPosition(0);
        image.LoadFromStream(input);
        return true;
    } catch (const zelk::Exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (Setup(), true);
    (void)ready;

    zelk::TGIFImage first;
    if (!Load(first, data, size) || first.FrameCount() == 0) return 0;
    std::vector<std::optional<Indices>> decoded;
    bool allDecode = true;
    for (int i = 0; i < first.FrameCount(); ++i) {
        decoded.push_back(DecodedIndices(*first.FrameAt(i)));
        allDecode = allDecode && decoded.back().has_value();
    }

    zelk::TMemoryStream saved;
    try {
        first.SaveToStream(saved);
    } catch (const zelk::Exception&) {
        if (allDecode) Disagree("save failed although every frame decodes", -1);
        if (saved.Size() != 0) Disagree("a failed save wrote to its destination", -1);
        return 0;
    }

    zelk::TGIFImage second;
    if (!Load(second, saved.Memory(), static_cast<size_t>(saved.Size()))) Disagree("saved data do not load", -1);
    if (second.FrameCount() != first.FrameCount()) Disagree("frame count", -1);
    for (int i = 0; i < first.FrameCount(); ++i) {
        zelk::TGIFFrame& a = *first.FrameAt(i);
        zelk::TGIFFrame& b = *second.FrameAt(i);
        if (a.Placement != b.Placement) Disagree("placement", i);
        if (a.Item->Extent != b.Item->Extent) Disagree("extent", i);
        if (!decoded[static_cast<size_t>(i)]) continue;
        const std::optional<Indices> again = DecodedIndices(b);
        if (!again || *again != *decoded[static_cast<size_t>(i)]) Disagree("indices", i);
    }

    // Writing what was read back gives the same bytes.
    zelk::TMemoryStream resaved;
    try {
        second.SaveToStream(resaved);
    } catch (const zelk::Exception&) {
        Disagree("the reloaded image does not save", -1);
    }
    if (resaved.Bytes() != saved.Bytes() && !HasWrappingDelay(first)) Disagree("saving again gives other bytes", -1);
    return 0;
}
