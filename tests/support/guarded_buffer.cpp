/*
 * Maps whole pages plus one guard page and pushes the area up against the guard, so its start is
 * in general not page-aligned.
 */
#include "support/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace test_support {

GuardedBuffer::GuardedBuffer(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes take 8192 and data_ starts at
    // offset 3192. Size 0 leaves only the guard page.
    const size_t usable = (size + page - 1) / page * page;
    mapping_size_ = usable + page;
    void* mapping = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::runtime_error("guarded buffer: mmap failed");
    mapping_ = static_cast<uint8_t*>(mapping);
    if (mprotect(mapping_ + usable, page, PROT_NONE) != 0) {
        // The destructor does not run when this constructor throws, so the mapping is released
        // here.
        munmap(mapping_, mapping_size_);
        throw std::runtime_error("guarded buffer: mprotect failed");
    }
    data_ = mapping_ + usable - size;
}

GuardedBuffer::GuardedBuffer(const std::vector<uint8_t>& bytes) : GuardedBuffer(bytes.size()) {
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mapping_size_); }

}  // namespace test_support
