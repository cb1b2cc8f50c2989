/*
 * Models the machine with one State shared by the whole test program. Tests fill it through
 * host_platform, and the routine under test reaches it through the functions in platform. UART
 * accesses, cache operations, the jump and the halt are added to the trace in call order; address
 * lookups are not. The state outlives a single test, so reset() has to come between tests.
 */
#include "fake_platform.h"

#include <stdio.h>
#include <stdlib.h>

#include <map>

#include "platform/platform.h"

namespace host_platform {
namespace {

struct State {
    std::vector<Event> trace;
    std::map<uint32_t, std::vector<uint8_t>> memory;  // by base address
    uint32_t busy_reads = 0;
    uint32_t busy_status = 0x00;
    uint32_t ready_status = 0x60;
    // Busy reads still to come; busy_reads is the value it is loaded with again after each write.
    uint32_t busy_left = 0;
    uint32_t stream_start = 0, image_end = 0, variables_start = 0, workspace_start = 0;
};

State& state() {
    static State s;
    return s;
}

void record(Op op, uint32_t value, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0,
            uint32_t a3 = 0) {
    state().trace.push_back(Event{op, value, {a0, a1, a2, a3}});
}

}  // namespace

// Frees the storage of the RAM regions, so pointers from map_memory() end here. A reference from
// trace() stays valid and sees the emptied list.
void reset() { state() = State{}; }

const std::vector<Event>& trace() { return state().trace; }

std::string transmitted() {
    std::string text;
    for (const Event& e : state().trace)
        if (e.op == Op::TransmitWrite) text.push_back(static_cast<char>(e.value & 0xFF));
    return text;
}

void set_uart(uint32_t busy_reads, uint32_t busy_status, uint32_t ready_status) {
    State& s = state();
    // Loading busy_left here as well makes the UART busy before the first write.
    s.busy_reads = s.busy_left = busy_reads;
    s.busy_status = busy_status;
    s.ready_status = ready_status;
}

uint8_t* map_memory(uint32_t base, uint32_t size) {
    // Mapping the same base again clears and resizes that region, which may move its storage.
    // Other regions stay where they are, since a map does not move its elements.
    std::vector<uint8_t>& region = state().memory[base];
    region.assign(size, 0);
    return region.data();
}

void set_linked_image(uint32_t stream_start, uint32_t image_end, uint32_t variables_start,
                      uint32_t workspace_start) {
    State& s = state();
    s.stream_start = stream_start;
    s.image_end = image_end;
    s.variables_start = variables_start;
    s.workspace_start = workspace_start;
}

}  // namespace host_platform

namespace platform {

using host_platform::Op;
using host_platform::state;

uint32_t uart_read_line_status() {
    auto& s = state();
    uint32_t status = s.ready_status;
    // With busy_reads 2, the two reads after a write return busy_status and the third returns
    // ready_status.
    if (s.busy_left > 0) {
        --s.busy_left;
        status = s.busy_status;
    }
    host_platform::record(Op::LineStatusRead, status);
    return status;
}

void uart_write_transmit(uint32_t value) {
    host_platform::record(Op::TransmitWrite, value);
    // The count starts over rather than adding up, so a write made while still busy does not
    // lengthen the wait beyond busy_reads.
    state().busy_left = state().busy_reads;
}

void data_cache_writeback_invalidate(uint32_t address) {
    host_platform::record(Op::DataCacheWritebackInvalidate, address);
}

void instruction_cache_invalidate(uint32_t address) {
    host_platform::record(Op::InstructionCacheInvalidate, address);
}

void jump_to_kernel(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    // Recorded before the throw, so that the trace holds the jump too. The throw also keeps the
    // [[noreturn]] promise, which a plain return would break.
    host_platform::record(Op::Jump, entry, a0, a1, a2, a3);
    throw host_platform::Jumped{entry, {a0, a1, a2, a3}};
}

void halt() {
    host_platform::record(Op::Halt, 0);
    throw host_platform::Halted{};
}

void* host_address(uint32_t address) {
    auto& memory = state().memory;
    // upper_bound() finds the first region that starts above the address, so the one before it is
    // the only candidate. With a region at 0x1000 of 0x100 bytes, 0x10FF is found at offset 0xFF,
    // while 0x1100 aborts.
    auto it = memory.upper_bound(address);
    if (it != memory.begin()) {
        --it;
        if (address - it->first < it->second.size()) return it->second.data() + (address - it->first);
    }
    fprintf(stderr, "host fake: no RAM region holds address 0x%08x\n", address);
    abort();
}

uint32_t linked_stream_start() { return state().stream_start; }
uint32_t linked_image_end() { return state().image_end; }
uint32_t linked_variables_start() { return state().variables_start; }
uint32_t linked_workspace_start() { return state().workspace_start; }

}  // namespace platform
