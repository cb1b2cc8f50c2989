/*
 * Locates the stream inside a loader image, then takes that offset as the end of the code to watch
 * while the image boots.
 */
#include "image_boot.h"

#include <stdexcept>

#include "image/stream_header.h"

namespace target {

uint32_t stream_offset(const std::vector<uint8_t>& image, uint64_t kernel_size) {
    int found = 0;
    uint32_t offset = 0;
    for (uint32_t at = 0; at + StreamHeader::kSize <= image.size(); at += 4) {
        if (declared_size(&image[at]) == kernel_size) {
            offset = at;
            // The scan goes on after a match, so a second one is caught below.
            ++found;
        }
    }
    if (found != 1) throw std::runtime_error("the stream header is not in the image exactly once");
    return offset;
}

Boot boot_image(Machine& m, const std::vector<uint8_t>& image, uint64_t kernel_size,
                const FirstStage& first, double timeout_seconds) {
    const uint32_t code = stream_offset(image, kernel_size);
    m.load(kLoadAddress, image);
    m.watch_code({image.begin(), image.begin() + code}, {kLoadAddress, kRunAddress});
    // The image itself starts at the kernel's entry address, so without a mark its first
    // instruction would already count as the kernel.
    m.mark_arrival(kRunAddress, kRunAddress + uint32_t(image.size()), 0, 0);
    m.set_kernel_entry(kLoadAddress);
    return m.run(first, timeout_seconds);
}

}  // namespace target
