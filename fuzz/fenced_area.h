// An area for the fuzz targets with a trap on both sides: the guarded buffer of the test support
// (an inaccessible page right after the area's last byte) with a fence of kFence bytes in front
// of the area that AddressSanitizer reports on any access. The fence catches accesses before the
// start to within the 8-byte granule that holds the start.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/guarded_buffer.h"

class FencedArea {
public:
    static constexpr size_t kFence = 64;

    explicit FencedArea(size_t size);
    ~FencedArea();
    FencedArea(const FencedArea&) = delete;
    FencedArea& operator=(const FencedArea&) = delete;

    uint8_t* data() const { return buffer_.data() + kFence; }

private:
    test_support::GuardedBuffer buffer_;
};
