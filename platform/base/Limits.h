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

// The memory that pictures and other large working blocks (TZeroedMemory) may
// hold together. A file of a few kilobytes can announce frames of gigabytes; the
// budget turns such a file into a clear error before the machine starts to swap.
// 1 GiB by default: the largest bitmap the pixel limit allows (256 MiB at one
// byte a pixel) fits with room for its neighbours, and an ordinary desktop has
// that much to spare. Programs may set another figure (zgif --max-memory).
inline constexpr int64_t kDefaultMemoryBudget = int64_t{1} << 30;

int64_t MemoryBudget();
void SetMemoryBudget(int64_t bytes);
// The bytes held now against the budget.
int64_t MemoryInUse();
// Counts bytes against the budget; raises EOutOfResources naming both figures
// when they would pass it, and counts nothing then.
void ChargeMemory(int64_t bytes);
void ReleaseMemory(int64_t bytes);
// Raises as ChargeMemory would, counting nothing: for a block the budget does not
// hold, such as a stream handed to the caller.
void CheckMemoryBudget(int64_t bytes);

}  // namespace zelk
