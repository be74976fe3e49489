/*
 * Keeps one pixel limit and one memory total for the whole process in atomics, so threads share
 * them without a lock. ChargeMemory raises the total or throws, and the caller later hands the
 * same figure to ReleaseMemory. CheckMemoryBudget does both in a row, so it tests without holding
 * anything.
 */
#include "Limits.h"

#include <atomic>

#include "Errors.h"

namespace zelk {

namespace {
std::atomic<int64_t> maxPixels{kDefaultMaxBitmapPixels};
std::atomic<int64_t> budget{kDefaultMemoryBudget};
std::atomic<int64_t> inUse{0};

constexpr int64_t kMiB = int64_t{1} << 20;

// Rounds up so a small block does not read as 0 MiB: 1 byte gives 1, 1048577 bytes give 2.
long long RoundedUpMiB(int64_t bytes) { return static_cast<long long>((bytes + kMiB - 1) / kMiB); }
}

int64_t MaxBitmapPixels() { return maxPixels.load(); }
void SetMaxBitmapPixels(int64_t pixels) { maxPixels.store(pixels); }

void CheckBitmapSize(int64_t width, int64_t height) {
    if (width > 0 && height > 0 && width * height > maxPixels.load())
        throw EOutOfResources(Format("Bitmap of %lld x %lld pixels exceeds the limit of %lld pixels",
                                     static_cast<long long>(width), static_cast<long long>(height),
                                     static_cast<long long>(maxPixels.load())));
}

int64_t MemoryBudget() { return budget.load(); }
void SetMemoryBudget(int64_t bytes) { budget.store(bytes); }
int64_t MemoryInUse() { return inUse.load(); }

void ChargeMemory(int64_t bytes) {
    // Added before the test, so two threads cannot both fit into the same remaining room; a
    // refused charge is taken back before the throw.
    const int64_t before = inUse.fetch_add(bytes);
    if (bytes > 0 && before + bytes > budget.load()) {
        inUse.fetch_sub(bytes);
        throw EOutOfResources(Format("needs %lld MiB of memory with %lld MiB in use, more than the budget of %lld MiB",
                                     RoundedUpMiB(bytes), RoundedUpMiB(before), RoundedUpMiB(budget.load())));
    }
}

void ReleaseMemory(int64_t bytes) { inUse.fetch_sub(bytes); }

void CheckMemoryBudget(int64_t bytes) {
    ChargeMemory(bytes);
    ReleaseMemory(bytes);
}

}  // namespace zelk
