// The emulated board for the target tests: a big-endian MIPS32r2 CPU (Unicorn, 74Kf model) with
// RAM at physical 0, a 16550 transmit model at physical 0x18020000 (registers 4 bytes apart), and
// the first stage of first_stage.S below the Load address. Unicorn models neither the caches nor
// the timer, so the harness records what the code asks of them instead: every CACHE, SYNC, EHB
// and MTC0 that the scanned code executes, in one global order with the watched stores.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

struct uc_struct;

namespace target {

inline constexpr uint32_t kRamSize = 64u << 20;
inline constexpr uint32_t kUartPhysical = 0x18020000u;

// Physical address of a kseg0 or kseg1 address.
constexpr uint32_t physical(uint32_t address) { return address & 0x1FFFFFFFu; }

// What the first stage sets before it jumps to the entry.
struct FirstStage {
    uint32_t entry = 0x80060000u;
    uint32_t a[4] = {0, 0, 0, 0};
    uint32_t status = 0x0040FF13u;
    uint32_t config = 0x80008482u;  // the 74Kf's own Config with K0 = 2, uncached
    uint32_t watch_lo = 0;
    uint32_t watch_hi = 0;
    uint32_t cause = 0;
};

// The coprocessor-0 registers that start-up writes, as the CPU reads them back.
struct Cp0 {
    uint32_t status, config, watch_lo, watch_hi, cause, count, compare;
};

struct Registers {
    uint32_t pc, a[4], sp, ra, status;
};

enum class EventKind { cache, sync, ehb, mtc0, store, load, mark };

// One recorded event. cache: op (bits 20..16) and effective address; mtc0: op = register number
// (select in bits 8..), value = the word written; store: address, size, value; load: address,
// size.
struct Event {
    EventKind kind;
    uint32_t pc;
    uint32_t op;
    uint32_t address;
    uint32_t value;
    uint32_t size;
};

enum class End { kernel, halt, timeout, error };

struct Boot {
    End end = End::error;
    int uc_error = 0;
    uint32_t pc = 0;
    // Instructions executed outside the first stage and the probe, summed over translated blocks.
    uint64_t instructions = 0;
    Cp0 at_entry{};                      // what the first stage left
    std::optional<Registers> at_mark;    // on reaching the marked address
    std::vector<uint8_t> captured_at_mark;
    std::optional<Registers> at_kernel;  // on reaching the kernel's entry
    std::optional<Cp0> cp0_at_kernel;    // read by the probe at the kernel's entry
    std::vector<Event> events;
    // Halt: the loop's address, and whether it went on for many more passes without a store to
    // RAM or a UART access.
    uint32_t halt_pc = 0;
    bool halt_quiet = false;

    std::vector<Event> of(EventKind kind) const;
};

// The 16550 model's record.
struct Uart {
    std::string transcript;         // the bytes written to the transmit holding register
    std::vector<uint32_t> words;    // the words as written
    unsigned line_status_reads = 0;
    unsigned busy_reads_served = 0;
    unsigned writes_while_busy = 0;  // a write with no ready line status read since the last one
    unsigned other_accesses = 0;     // any register but THR/LSR, or not a 32-bit access
    bool ready_seen_since_write = false;  // a ready line status read since the last write
};

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    uint8_t* ram() { return ram_.data(); }
    const uint8_t* ram() const { return ram_.data(); }
    void load(uint32_t address, const std::vector<uint8_t>& bytes);
    void fill(uint32_t address, uint32_t length, uint8_t value);
    uint32_t read32(uint32_t address) const;
    void write32(uint32_t address, uint32_t value);
    std::vector<uint8_t> read(uint32_t address, uint32_t length) const;

    // After each write to the transmit holding register, the next `reads` line status reads show
    // the transmitter busy (0x5F: every bit but THRE).
    void set_uart_busy_reads(unsigned reads) { busy_reads_ = reads; }
    const Uart& uart() const { return uart_; }

    // Scans code words (the code as it lies at `base`) for CACHE, SYNC, EHB and MTC0 and hooks
    // each one found, at `base` + its offset and at each of `views` + its offset.
    void watch_code(const std::vector<uint8_t>& code, std::vector<uint32_t> views);
    // Records every store into [begin, end), or every load from it.
    void watch_stores(uint32_t begin, uint32_t end);
    void watch_loads(uint32_t begin, uint32_t end);
    // Records the registers when `address` is reached (the first time).
    void mark(uint32_t address) { mark_ = address; }
    // The same for the first translated block that starts in [begin, end) but outside
    // [skip_begin, skip_end): where control first arrives in a routine whose address is unknown.
    void mark_arrival(uint32_t begin, uint32_t end, uint32_t skip_begin, uint32_t skip_end);
    // Copies [address, address + length) when the mark is reached.
    void capture_at_mark(uint32_t address, uint32_t length) { capture_ = {address, length}; }
    // The kernel's entry: once the mark has been reached (or at once if there is none), reaching
    // it records the registers and runs the probe in place of the kernel.
    void set_kernel_entry(uint32_t address) { kernel_entry_ = address; }
    // Counts every instruction with a per-instruction hook as well (slow; for small programs).
    void count_exactly() { count_exactly_ = true; }
    uint64_t exact_instructions() const { return exact_instructions_; }

    Boot run(const FirstStage& first, double timeout_seconds);

private:
    static void on_block(uc_struct* uc, uint64_t address, uint32_t size, void* self);
    static void on_code(uc_struct* uc, uint64_t address, uint32_t size, void* self);
    static void on_watched(uc_struct* uc, uint64_t address, uint32_t size, void* self);
    static void on_mark(uc_struct* uc, uint64_t address, uint32_t size, void* self);
    static void on_kernel(uc_struct* uc, uint64_t address, uint32_t size, void* self);
    static void on_store(uc_struct* uc, int type, uint64_t address, int size, int64_t value,
                         void* self);
    static void on_load(uc_struct* uc, int type, uint64_t address, int size, int64_t value,
                        void* self);
    static uint64_t uart_read(uc_struct* uc, uint64_t offset, unsigned size, void* self);
    static void uart_write(uc_struct* uc, uint64_t offset, unsigned size, uint64_t value,
                           void* self);
    Registers registers() const;
    Cp0 report(uint32_t offset) const;

    uc_struct* uc_ = nullptr;
    std::vector<uint8_t> ram_;
    Uart uart_;
    unsigned busy_reads_ = 0;
    unsigned busy_left_ = 0;
    std::optional<uint32_t> mark_;
    struct Arrival {
        uint32_t begin, end, skip_begin, skip_end;
    };
    std::optional<Arrival> arrival_;
    std::optional<std::pair<uint32_t, uint32_t>> capture_;
    void reach_mark(uint32_t pc);
    bool armed() const { return (!mark_ && !arrival_) || mark_reached_; }
    std::optional<uint32_t> kernel_entry_;
    bool count_exactly_ = false;
    uint64_t exact_instructions_ = 0;
    Boot* current_ = nullptr;
    bool mark_reached_ = false;
    uint32_t halt_candidate_ = 0;
    uint64_t halt_passes_ = 0;
    uint64_t halt_stop_after_ = 0;
};

}  // namespace target
