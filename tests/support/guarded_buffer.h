// A memory area whose end is followed by an inaccessible page: any read or write at or beyond
// the area's end faults at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace test_support {

class GuardedBuffer {
public:
    // An area of `size` bytes (0 allowed) whose last byte lies right before the guard page.
    explicit GuardedBuffer(size_t size);
    // The same, holding a copy of `bytes`.
    explicit GuardedBuffer(const std::vector<uint8_t>& bytes);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    uint8_t* end() const { return data_ + size_; }  // the first byte of the guard page

private:
    uint8_t* mapping_ = nullptr;
    size_t mapping_size_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace test_support
