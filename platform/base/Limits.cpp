#include "Limits.h"

#include <atomic>

#include "Errors.h"

namespace zelk {

namespace {
std::atomic<int64_t> maxPixels{kDefaultMaxBitmapPixels};
}

int64_t MaxBitmapPixels() { return maxPixels.load(); }
void SetMaxBitmapPixels(int64_t pixels) { maxPixels.store(pixels); }

void CheckBitmapSize(int64_t width, int64_t height) {
    if (width > 0 && height > 0 && width * height > maxPixels.load())
        throw EOutOfResources(Format("Bitmap of %lld x %lld pixels exceeds the limit of %lld pixels",
                                     static_cast<long long>(width), static_cast<long long>(height),
                                     static_cast<long long>(maxPixels.load())));
}

}  // namespace zelk
