/*
 * Hands out byte ranges that end exactly at a PROT_NONE page and keeps the unused front poisoned
 * for AddressSanitizer. The constructor maps whole pages once. Each place() only shifts the start
 * within them, so a new placement replaces the previous one.
 */
#include "guarded_area.h"

#include <sanitizer/asan_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

GuardedArea::GuardedArea(size_t capacity) : capacity_(capacity), placed_(0) {
    const size_t page = page_size();
    // With 4096-byte pages, 5000 rounds up to 8192; capacity 0 still gets one page below.
    room_ = (capacity + page - 1) / page * page;
    if (room_ == 0) room_ = page;
    void* mapping = mmap(nullptr, room_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
    if (mapping == MAP_FAILED || mprotect(static_cast<uint8_t*>(mapping) + room_, page, PROT_NONE) != 0) {
        perror("guarded area");
        abort();
    }
    base_ = static_cast<uint8_t*>(mapping);
    placed_ = room_;  // nothing poisoned yet
}

GuardedArea::~GuardedArea() {
    // A later mapping at this address would otherwise inherit poisoned shadow.
    ASAN_UNPOISON_MEMORY_REGION(base_, room_);
    munmap(base_, room_ + page_size());
}

uint8_t* GuardedArea::place(size_t count) {
    if (count > capacity_) {
        fprintf(stderr, "guarded area: %zu bytes do not fit in %zu\n", count, capacity_);
        abort();
    }
    if (count != placed_) {  // the shadow of a big area is worth keeping when nothing moved
        // Clears everything first, because a larger count than before needs bytes that are still
        // poisoned.
        ASAN_UNPOISON_MEMORY_REGION(base_, room_);
        ASAN_POISON_MEMORY_REGION(base_, room_ - count);
        placed_ = count;
    }
    return base_ + room_ - count;
}

uint8_t* GuardedArea::place_copy(const void* bytes, size_t count) {
    uint8_t* start = place(count);
    if (count != 0) memcpy(start, bytes, count);
    return start;
}
