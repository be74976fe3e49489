#include "ZeroedMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "Limits.h"

namespace zelk {

namespace {

// With the huge-page policy, blocks of this size and more are mapped on their own,
// aligned to and backed by huge pages where the system allows: one fault per 2 MiB
// instead of one per 4 KiB.
constexpr size_t kHugePage = size_t{2} << 20;

std::atomic<bool> hugeBlocks{false};

uint8_t* MapHuge(size_t size, size_t& mappedSize, size_t& offset) {
    mappedSize = size + kHugePage;
    void* p = ::mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto address = reinterpret_cast<uintptr_t>(p);
    offset = ((address + kHugePage - 1) & ~(kHugePage - 1)) - address;
    auto* aligned = static_cast<uint8_t*>(p) + offset;
    ::madvise(aligned, size, MADV_HUGEPAGE);
    return aligned;
}

void PlaceHeapOnHugePages() {
    // The heap grows by this much at once, and what is reserved now is marked for
    // huge pages. Untouched, it costs address space only.
    constexpr size_t kReserve = size_t{256} << 20;
    mallopt(M_TOP_PAD, static_cast<int>(kReserve));
    // A block larger than what the heap has free makes it grow by block and pad;
    // freed, the whole stretch stays as the heap's free top.
    void* probe = std::malloc(kReserve / 4);
    if (probe == nullptr) return;
    auto* top = static_cast<uint8_t*>(::sbrk(0));
    const auto first = (reinterpret_cast<uintptr_t>(probe) + kHugePage - 1) & ~(kHugePage - 1);
    std::free(probe);
    // The probe lies in the stretch just grown, unless the allocator placed it
    // elsewhere (a mapping of its own, a checking allocator): then nothing is marked.
    const auto end = reinterpret_cast<uintptr_t>(top);
    if (top == reinterpret_cast<uint8_t*>(-1) || end <= first || end - first > 2 * kReserve) return;
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

TZeroedMemory::TZeroedMemory(size_t size) : size_(size) {
    if (size == 0) return;
    ChargeMemory(static_cast<int64_t>(size));
    try {
        if (size >= kHugePage && hugeBlocks.load(std::memory_order_relaxed)) {
            data_ = MapHuge(size, mappedSize_, mapOffset_);
            return;
        }
        data_ = static_cast<uint8_t*>(std::calloc(size, 1));
        if (data_ == nullptr) throw std::bad_alloc();
    } catch (...) {
        ReleaseMemory(static_cast<int64_t>(size));
        throw;
    }
}

TZeroedMemory::~TZeroedMemory() { Free(); }

TZeroedMemory::TZeroedMemory(TZeroedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mappedSize_(std::exchange(other.mappedSize_, 0)),
      mapOffset_(std::exchange(other.mapOffset_, 0)) {}

TZeroedMemory& TZeroedMemory::operator=(TZeroedMemory&& other) noexcept {
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mappedSize_ = std::exchange(other.mappedSize_, 0);
        mapOffset_ = std::exchange(other.mapOffset_, 0);
    }
    return *this;
}

void TZeroedMemory::Free() {
    if (data_ == nullptr) return;
    ReleaseMemory(static_cast<int64_t>(size_));
    if (mappedSize_ > 0)
        ::munmap(data_ - mapOffset_, mappedSize_);
    else
        std::free(data_);
    data_ = nullptr;
    mappedSize_ = 0;
}

void MapLargeBlocksOnHugePages() {
    hugeBlocks.store(true);
    PlaceHeapOnHugePages();
}


void RetainFreedMemory() {
    constexpr int kLargestMappedBlock = 512 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kLargestMappedBlock);
    mallopt(M_TRIM_THRESHOLD, kLargestMappedBlock);
}

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace zelk
