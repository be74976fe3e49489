#include "ZeroedMemory.h"

#include <malloc.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace zelk {

TZeroedMemory::TZeroedMemory(size_t size) : size_(size) {
    if (size == 0) return;
    data_ = static_cast<uint8_t*>(std::calloc(size, 1));
    if (data_ == nullptr) throw std::bad_alloc();
}

TZeroedMemory::~TZeroedMemory() { Free(); }

TZeroedMemory::TZeroedMemory(TZeroedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

TZeroedMemory& TZeroedMemory::operator=(TZeroedMemory&& other) noexcept {
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void TZeroedMemory::Free() {
    if (data_ == nullptr) return;
    std::free(data_);
    data_ = nullptr;
}

void RetainFreedMemory() {
    constexpr int kLargestMappedBlock = 512 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kLargestMappedBlock);
    mallopt(M_TRIM_THRESHOLD, kLargestMappedBlock);
}

}  // namespace zelk
