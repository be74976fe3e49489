// The largest bitmap the platform agrees to make. A GIF may announce 65535 x 65535
// pixels; such a request gets a clear error instead of exhausting the machine.
#pragma once

#include <cstdint>

namespace zelk {

inline constexpr int64_t kDefaultMaxBitmapPixels = int64_t{1} << 28;

int64_t MaxBitmapPixels();
void SetMaxBitmapPixels(int64_t pixels);
// Raises EOutOfResources naming the size when width x height exceeds the limit.
void CheckBitmapSize(int64_t width, int64_t height);

}  // namespace zelk
