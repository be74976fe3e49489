// A block of zero-filled memory for pixels and other large working data.
// Large blocks come straight from the kernel, already zero and backed by huge
// pages where the system allows: no memset, and a few hundred times fewer page
// faults for a picture of several megabytes.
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
    bool mapped_ = false;
};

}  // namespace zelk
