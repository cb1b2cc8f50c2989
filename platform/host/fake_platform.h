// Recording fakes of the platform operations, for host unit tests. Each test calls reset(), sets
// up what it needs (RAM regions, the linked image's addresses, the UART's busy reads), runs the
// routine under test and asserts on the trace. The halt and the jump end the routine under test
// by throwing Halted or Jumped.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace host_platform {

enum class Op {
    LineStatusRead,                // value: the status word the read returned
    TransmitWrite,                 // value: the word written
    DataCacheWritebackInvalidate,  // value: the address
    InstructionCacheInvalidate,    // value: the address
    Jump,                          // value: the entry; args: a0 to a3
    Halt,
};

struct Event {
    Op op;
    uint32_t value;
    uint32_t args[4];
};

struct Halted {};
struct Jumped {
    uint32_t entry;
    uint32_t args[4];
};

// Forgets the trace, every RAM region, the linked addresses and the UART settings.
void reset();

const std::vector<Event>& trace();
// The low 8 bits of every word written to the transmit holding register, in order.
std::string transmitted();

// The UART model: before the first write and after every write, the next `busy_reads` reads of
// the line status register return `busy_status`; all other reads return `ready_status`.
void set_uart(uint32_t busy_reads, uint32_t busy_status = 0x00, uint32_t ready_status = 0x60);

// Adds a zero-filled RAM region [base, base + size) and returns its host storage.
uint8_t* map_memory(uint32_t base, uint32_t size);

// The addresses that the linker script would have fixed for the image under test.
void set_linked_image(uint32_t stream_start, uint32_t image_end, uint32_t variables_start,
                      uint32_t workspace_start);

}  // namespace host_platform
