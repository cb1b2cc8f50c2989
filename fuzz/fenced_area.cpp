#include "fenced_area.h"

#include <sanitizer/asan_interface.h>

FencedArea::FencedArea(size_t size) : buffer_(kFence + size) {
    ASAN_POISON_MEMORY_REGION(buffer_.data(), kFence);
}

// The mapping may come back at the same address later: its shadow must be clean again.
FencedArea::~FencedArea() { ASAN_UNPOISON_MEMORY_REGION(buffer_.data(), kFence); }
