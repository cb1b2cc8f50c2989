/*
 * Puts the fake platform's memory into the state a boot starts from, runs the unpacking routine
 * there and turns the recorded trace into values a test can compare. lay_out comes first, because
 * it resets the fakes and maps the memory that boot then works on. The fake ends a run by
 * throwing, and boot turns that exception into an Outcome. The pointers in an Image refer to
 * storage that the fake hands out.
 */
#include "support/boot_fixture.h"

#include <stdio.h>
#include <string.h>

#include <stdexcept>

#include "fake_platform.h"
#include "image/stream_header.h"
#include "unpack/unpack_and_start.h"

namespace boot_fixture {

std::string hex8(uint32_t value) {
    char text[9];
    snprintf(text, sizeof text, "%08x", value);
    return text;
}

Image lay_out(const std::vector<uint8_t>& stream, uint32_t load_area_slack,
              uint32_t constant_data_end) {
    // The properties byte and the declared size are read from the header further down, so a stream
    // too short to hold one is refused before the fakes are touched.
    if (stream.size() < StreamHeader::kSize) throw std::invalid_argument("stream without header");
    host_platform::reset();

    Image image{};
    image.layout = memory_map::layout_image(constant_data_end, static_cast<uint32_t>(stream.size()));
    const memory_map::Layout& l = image.layout;

    uint8_t* run_image = host_platform::map_memory(memory_map::kRunAddress, l.image_length);
    memcpy(run_image + l.stream_offset, stream.data(), stream.size());

    image.variables = reinterpret_cast<const LoaderVariables*>(
        host_platform::map_memory(l.variables_start, memory_map::kVariablesSize));

    // The workspace is counted in words, hence the factor 4 for bytes. Only a properties byte
    // below the limit is split into the lc and lp that give its size.
    const uint32_t properties = stream[StreamHeader::kPropertiesOffset];
    if (properties < kPropertiesLimit) {
        const StreamProperties p = split_properties(properties);
        host_platform::map_memory(l.workspace_start, 4 * memory_map::workspace_words(p.lc, p.lp));
    }

    image.declared_size = static_cast<uint32_t>(declared_size(stream.data()));
    image.load_area =
        host_platform::map_memory(memory_map::kLoadAddress, image.declared_size + load_area_slack);

    host_platform::set_linked_image(l.stream_start, l.image_end, l.variables_start,
                                    l.workspace_start);
    return image;
}

// After a halt, entry and args keep their zero defaults, so they mean something only when jumped
// is true.
Outcome boot(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    Outcome outcome;
    try {
        unpack_and_start(a0, a1, a2, a3);
    } catch (const host_platform::Jumped& jump) {
        outcome.jumped = true;
        outcome.entry = jump.entry;
        memcpy(outcome.args, jump.args, sizeof outcome.args);
    } catch (const host_platform::Halted&) {
        outcome.jumped = false;
    }
    return outcome;
}

std::vector<std::string> platform_events() {
    using host_platform::Op;
    std::vector<std::string> events;
    for (const host_platform::Event& e : host_platform::trace()) {
        switch (e.op) {
            case Op::LineStatusRead:
                break;
            case Op::TransmitWrite:
                // Consecutive characters join the last text entry, and the skipped status polls do
                // not split it: O, poll, K gives "text OK", while a cache operation between the
                // two gives two text entries.
                if (events.empty() || events.back().compare(0, 5, "text ") != 0)
                    events.push_back("text ");
                events.back().push_back(static_cast<char>(e.value & 0xFF));
                break;
            case Op::DataCacheWritebackInvalidate:
                events.push_back("D " + hex8(e.value));
                break;
            case Op::InstructionCacheInvalidate:
                events.push_back("I " + hex8(e.value));
                break;
            case Op::Jump:
                events.push_back("jump " + hex8(e.value) + " " + hex8(e.args[0]) + " " +
                                 hex8(e.args[1]) + " " + hex8(e.args[2]) + " " + hex8(e.args[3]));
                break;
            case Op::Halt:
                events.push_back("halt");
                break;
        }
    }
    return events;
}

std::vector<CacheOp> cache_ops() {
    using host_platform::Op;
    std::vector<CacheOp> ops;
    for (const host_platform::Event& e : host_platform::trace()) {
        if (e.op == Op::DataCacheWritebackInvalidate) ops.push_back({true, e.value});
        if (e.op == Op::InstructionCacheInvalidate) ops.push_back({false, e.value});
    }
    return ops;
}

}  // namespace boot_fixture
