// Memory areas for the fuzz targets whose end is followed by an inaccessible page, so that the
// first access at or past the end of what was placed there faults at once. The bytes of the area
// in front of what was placed are poisoned for AddressSanitizer, so that accesses before the start
// are caught too (to within the 8-byte granule that holds the start).
#pragma once

#include <stddef.h>
#include <stdint.h>

class GuardedArea {
public:
    // Reserves room for up to `capacity` bytes, then the guard page.
    explicit GuardedArea(size_t capacity);
    ~GuardedArea();
    GuardedArea(const GuardedArea&) = delete;
    GuardedArea& operator=(const GuardedArea&) = delete;

    // Returns the start of `count` bytes that end right at the guard page (count <= capacity());
    // everything in front of them is poisoned until the next place().
    uint8_t* place(size_t count);
    // Copies `count` bytes to the end of the area and returns where they start.
    uint8_t* place_copy(const void* bytes, size_t count);

    size_t capacity() const { return capacity_; }

private:
    uint8_t* base_;
    size_t room_;  // capacity rounded up to whole pages
    size_t capacity_;
    size_t placed_;  // the count of the last place(): what lies unpoisoned at the end
};
