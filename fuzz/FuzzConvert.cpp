// Any bytes that load as a BMP must convert with every method and depth without
// crashing: errors the loader or the conversion raise are fine.
#include <cstddef>
#include <cstdint>

#include "colour/ZelkGraph.h"
#include "platform/base/Errors.h"
#include "platform/base/Limits.h"

namespace {

// Keeps single inputs fast: a small file may announce a large 1-bit picture.
constexpr int64_t kFuzzMaxBitmapPixels = int64_t{1} << 22;

void Setup() {
    zelk::SetMaxBitmapPixels(kFuzzMaxBitmapPixels);
    zelk::SetNotImplementedHook([](const std::string&) {});
}

void ConvertEveryWay(zelk::TBitmap& bitmap) {
    for (zelk::TColorReduction method : zelk::kAllColorReductions) {
        for (zelk::TPixelFormat format : {zelk::TPixelFormat::pf8bit, zelk::TPixelFormat::pf4bit,
                                          zelk::TPixelFormat::pf1bit, zelk::TPixelFormat::pf24bit}) {
            if (format != zelk::TPixelFormat::pf8bit && method != zelk::TColorReduction::rdGray) continue;
            try {
                auto stream = zelk::ConvertBitmapFormat(bitmap, format, method);
                // The result must always load back.
                zelk::TBitmap back;
                back.LoadFromStream(*stream);
            } catch (const zelk::EAbort&) {
            }
        }
    }
    for (zelk::TDithering dithering : {zelk::TDithering::None, zelk::TDithering::Ordered, zelk::TDithering::Diffusion}) {
        try {
            auto stream = zelk::ConvertBitmapFormat(bitmap, zelk::TPixelFormat::pf8bit,
                                                    zelk::TReductionOptions{zelk::TColorReduction::rdRefined, dithering});
            zelk::TBitmap back;
            back.LoadFromStream(*stream);
        } catch (const zelk::EAbort&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (Setup(), true);
    (void)ready;
    zelk::TBitmap bitmap;
    try {
        zelk::TMemoryStream input;
        input.WriteBuffer(data, static_cast<int64_t>(size));
        input.SetPosition(0);
        bitmap.LoadFromStream(input);
    } catch (const zelk::Exception&) {
        return 0;
    }
    ConvertEveryWay(bitmap);
    return 0;
}
