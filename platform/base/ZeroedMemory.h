// A block of zero-filled memory for pixels and other large working data.
// Fresh memory is already zero, so no memset is spent on it. Blocks come from
// calloc, which reuses freed blocks; a program that handles one picture and ends
// can have blocks of 2 MiB and more mapped on huge pages instead, so a picture of
// several megabytes costs a handful of page faults instead of thousands.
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
    size_t mappedSize_ = 0;  // non-zero for a block mapped on its own
    size_t mapOffset_ = 0;   // from the mapping's start to data_
};

// Keeps memory that large blocks give back for the next ones instead of returning
// it to the kernel. Pictures pass through several large buffers one after another
// (file data, coded data, pixels, output); reusing their pages spares a page fault
// per 4 KiB on every load, which costs more than the decoding itself on a virtual
// machine. Programs call it once at start.
void RetainFreedMemory();
// Gives the memory kept by RetainFreedMemory back to the system: for a program
// that stays open, once a large picture it held has gone.
void ReturnFreedMemory();

// For programs that convert one picture and end: large blocks are mapped on huge
// pages, and so is the heap's first stretch of 256 MiB, where a file of many
// frames puts its thousands of small blocks. Each large block is then new memory,
// so programs that load again and again (a viewer) do better with
// RetainFreedMemory alone.
void MapLargeBlocksOnHugePages();

}  // namespace zelk
