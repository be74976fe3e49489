// A block of zero-filled memory for pixels and other large working data.
// The allocator knows when fresh memory is already zero and skips the memset, and
// a block freed earlier is reused instead of faulting in new pages, which a
// vector's value-initialisation (always a full memset) cannot offer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk {

class TZeroedMemory {
public:
    TZeroedMemory() = default;
    explicit TZeroedMemory(size_t size);
    ~TZeroedMemory();
    TZeroedMemory(TZeroedMemory&& other) noexcept;
    TZeroedMemory& operator=(TZeroedMemory&& other) noexcept;
    TZeroedMemory(const TZeroedMemory&) = delete;
    TZeroedMemory& operator=(const TZeroedMemory&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void Free();
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Keeps memory that large blocks give back for the next ones instead of returning
// it to the kernel. Pictures pass through several large buffers one after another
// (file data, coded data, pixels, output); reusing their pages spares a page fault
// per 4 KiB on every load, which costs more than the decoding itself on a virtual
// machine. Programs call it once at start.
void RetainFreedMemory();

}  // namespace zelk
