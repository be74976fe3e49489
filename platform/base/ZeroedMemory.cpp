#include "ZeroedMemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace zelk {

namespace {
// From this size on the block is mapped on its own.
constexpr size_t kMapThreshold = size_t{1} << 20;
}  // namespace

TZeroedMemory::TZeroedMemory(size_t size) : size_(size) {
    if (size == 0) return;
    if (size >= kMapThreshold) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        ::madvise(p, size, MADV_HUGEPAGE);
        data_ = static_cast<uint8_t*>(p);
        mapped_ = true;
        return;
    }
    data_ = static_cast<uint8_t*>(std::calloc(size, 1));
    if (data_ == nullptr) throw std::bad_alloc();
}

TZeroedMemory::~TZeroedMemory() { Free(); }

TZeroedMemory::TZeroedMemory(TZeroedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

TZeroedMemory& TZeroedMemory::operator=(TZeroedMemory&& other) noexcept {
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

void TZeroedMemory::Free() {
    if (data_ == nullptr) return;
    if (mapped_)
        ::munmap(data_, size_);
    else
        std::free(data_);
    data_ = nullptr;
}

}  // namespace zelk
