#include "unpack/unpack_and_start.h"

#include "console/console_print.h"
#include "image/memory_map.h"
#include "platform/platform.h"
#include "unpack/boot_texts.h"
#include "unpack/decode_stream.h"
#include "unpack/loader_variables.h"
#include "unpack/stream_read_byte.h"

// By repeated subtraction: 45 as often as it goes (pb), then 9 (lp); the rest is lc. The two
// counts share one loop, which keeps the compiler from folding them into divisions.
StreamProperties split_properties(uint32_t properties_byte) {
    uint32_t rest = properties_byte;
    uint32_t pb = 0;
    uint32_t lp = 0;
    for (;;) {
        if (rest >= 45) {
            rest -= 45;
            ++pb;
        } else if (rest >= 9) {
            rest -= 9;
            ++lp;
        } else {
            break;
        }
    }
    return StreamProperties{rest, lp, pb};
}

namespace {

[[noreturn]] void stop() {
    console_print(boot_texts::kSystemHalted);
    platform::halt();
}

// Every 32-byte line from the one holding the kernel's first byte to the one holding the last
// declared byte, in rising order: data cache written back and invalidated, then instruction cache
// invalidated. The equality test comes after the two operations, so the first line is always
// handled.
void write_back_kernel(uint32_t start, uint32_t size) {
    constexpr uint32_t kLineMask = ~(memory_map::kCacheLineSize - 1);
    const uint32_t last = (start + size - 1) & kLineMask;
    uint32_t line = start & kLineMask;
    for (;;) {
        platform::data_cache_writeback_invalidate(line);
        platform::instruction_cache_invalidate(line);
        if (line == last) break;
        line += memory_map::kCacheLineSize;
    }
}

}  // namespace

extern "C" void unpack_and_start(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    console_print(boot_texts::kBanner);
    console_print(boot_texts::kBannerSecondLine);

    LoaderVariables& variables = loader_variables();
    variables.kernel_load_address = memory_map::kLoadAddress;
    variables.stream_cursor = platform::linked_stream_start();
    variables.stream_remaining = platform::linked_image_end() - platform::linked_stream_start();

    // The header: properties byte, dictionary size (unused), unpacked size low word, high word
    // (dropped). All 13 bytes are read before the properties are looked at.
    static_assert(StreamHeader::kPropertiesOffset == 0 &&
                      StreamHeader::kDictionarySizeOffset == 1 &&
                      StreamHeader::kUnpackedSizeOffset == 5 && StreamHeader::kSize == 13,
                  "the reads below follow the header's layout");
    const uint32_t properties_byte = stream_read_byte();
    for (int i = 0; i < 4; ++i) stream_read_byte();
    uint32_t size = stream_read_byte();
    size |= stream_read_byte() << 8;
    size |= stream_read_byte() << 16;
    size |= stream_read_byte() << 24;
    variables.unpacked_size = size;
    for (int i = 0; i < 4; ++i) stream_read_byte();

    if (properties_byte >= kPropertiesLimit) {
        console_print(boot_texts::kIncorrectProperties);
        stop();
    }

    const StreamProperties split = split_properties(properties_byte);
    variables.position_bits = split.pb;
    variables.literal_position_bits = split.lp;
    variables.literal_context_bits = split.lc;

    console_print(boot_texts::kDecompressing);
    const StreamProperties properties{variables.literal_context_bits,
                                      variables.literal_position_bits, variables.position_bits};
    const DecodeResult result = decode_stream(
        properties, platform::at<const uint8_t>(variables.stream_cursor),
        variables.stream_remaining, platform::at<uint8_t>(variables.kernel_load_address),
        variables.unpacked_size, platform::at<uint32_t>(platform::linked_workspace_start()));
    if (result != DecodeResult::success) {
        console_print(boot_texts::kFailed);
        console_print(boot_texts::kDataError);
        stop();
    }
    console_print(boot_texts::kDone);

    write_back_kernel(variables.kernel_load_address, variables.unpacked_size);

    console_print(boot_texts::kStartingKernel, variables.kernel_load_address);
    platform::jump_to_kernel(variables.kernel_load_address, a0, a1, a2, a3);
}
