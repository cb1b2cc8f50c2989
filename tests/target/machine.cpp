/*
 * Runs a big-endian MIPS32 guest in Unicorn, with a plain byte vector as its RAM, and records what
 * the guest does as one ordered list of events. The caller loads code and sets its watches first;
 * run() then hands the first stage its values through words in RAM and starts it. From there the
 * hooks take over: they get the Machine through their user pointer, fill the Boot behind current_,
 * count instructions, play the UART, stop at a halt loop and divert the guest at the kernel's
 * entry. run() finally names the end from what the hooks left.
 */
#include "machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "image/host_files.h"

namespace target {
namespace {

// first_stage.S, linked at 0x80001000.
constexpr uint32_t kFirstStage = 0x80001000u;
constexpr uint32_t kFirstStageEnd = 0x80002000u;
constexpr uint32_t kStub = kFirstStage;
constexpr uint32_t kProbe = kFirstStage + 0x400;
constexpr uint32_t kProbeDone = kFirstStage + 0x500;
constexpr uint32_t kParams = 0x80001800u;
constexpr uint32_t kEntryReport = kParams + 0x100;
constexpr uint32_t kKernelReport = kParams + 0x200;

constexpr uint64_t kHaltPasses = 1000;         // passes of the loop that make it a halt
constexpr uint64_t kHaltQuietPasses = 100000;  // further passes that must change nothing

bool in_first_stage(uint64_t address) {
    return address >= kFirstStage && address < kFirstStageEnd;
}

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

uint32_t reg(uc_engine* uc, int id) {
    uint32_t value = 0;
    uc_reg_read(uc, id, &value);
    return value;
}

// An endless empty loop: a branch or jump to itself with an empty delay slot.
bool is_halt_loop(uint32_t pc, uint32_t w, uint32_t slot) {
    // The branch offset 0xFFFF is -1 word, counted from the delay slot, so it lands on the branch
    // itself. A jump holds its target's word index: at pc 0x80060010 the matching word is
    // 0x08018004.
    bool to_itself = w == 0x1000FFFFu /* b . */ || w == 0x0401FFFFu /* bgez $0, . */ ||
                     w == (0x08000000u | ((pc >> 2) & 0x03FFFFFFu)) /* j . */;
    return to_itself && slot == 0;
}

bool is_cache(uint32_t w) { return (w >> 26) == 0x2F; }
// The mask drops bits 6 to 10, so a SYNC of any type matches.
bool is_sync(uint32_t w) { return (w & 0xFFFFF83Fu) == 0x0000000Fu; }
bool is_ehb(uint32_t w) { return w == 0x000000C0u; }
// Ignores the source register, the coprocessor register and the select, which on_watched()
// decodes.
bool is_mtc0(uint32_t w) { return (w & 0xFFE007F8u) == 0x40800000u; }

}  // namespace

std::vector<Event> Boot::of(EventKind kind) const {
    std::vector<Event> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                 [kind](const Event& e) { return e.kind == kind; });
    return out;
}

Machine::Machine() : ram_(kRamSize, 0) {
    check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc_),
          "uc_open");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_MIPS32_74KF), "cpu model");
    // The guest works directly on the vector's storage, so its stores show in ram_ without
    // copying; ram_ must not be resized while uc_ is open.
    check(uc_mem_map_ptr(uc_, 0, ram_.size(), UC_PROT_ALL, ram_.data()), "RAM");
    check(uc_mmio_map(uc_, kUartPhysical, 0x1000, reinterpret_cast<uc_cb_mmio_read_t>(uart_read),
                      this, reinterpret_cast<uc_cb_mmio_write_t>(uart_write), this),
          "UART");
    load(kFirstStage, image::read_file(TARGET_FIRST_STAGE_BIN));
    uc_hook hook;
    // A range whose begin is above its end (1, 0) makes Unicorn call the hook for every block.
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0),
          "block hook");
}

Machine::~Machine() {
    if (uc_) uc_close(uc_);
}

void Machine::load(uint32_t address, const std::vector<uint8_t>& bytes) {
    uint32_t p = physical(address);
    if (p + bytes.size() > ram_.size()) throw std::runtime_error("load beyond RAM");
    std::copy(bytes.begin(), bytes.end(), ram_.begin() + p);
}

// Unlike load(), this does not check the range: the caller keeps it inside RAM.
void Machine::fill(uint32_t address, uint32_t length, uint8_t value) {
    std::fill_n(ram_.begin() + physical(address), length, value);
}

// Builds the word most significant byte first, whatever the host's byte order: 11 22 33 44 reads
// as 0x11223344.
uint32_t Machine::read32(uint32_t address) const {
    const uint8_t* b = &ram_[physical(address)];
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void Machine::write32(uint32_t address, uint32_t value) {
    uint8_t* b = &ram_[physical(address)];
    b[0] = value >> 24;
    b[1] = value >> 16;
    b[2] = value >> 8;
    b[3] = value;
}

std::vector<uint8_t> Machine::read(uint32_t address, uint32_t length) const {
    auto begin = ram_.begin() + physical(address);
    return {begin, begin + length};
}

// Hooks just the words that decode as CACHE, SYNC, EHB or MTC0, so other code runs without a call
// per instruction. Each view is an address where the same code may run. Repeated views are
// dropped, as when an image is placed at its run address, because two hooks on one instruction
// would record its event twice.
void Machine::watch_code(const std::vector<uint8_t>& code, std::vector<uint32_t> views) {
    std::sort(views.begin(), views.end());
    views.erase(std::unique(views.begin(), views.end()), views.end());
    for (size_t offset = 0; offset + 4 <= code.size(); offset += 4) {
        uint32_t w = uint32_t(code[offset]) << 24 | uint32_t(code[offset + 1]) << 16 |
                     uint32_t(code[offset + 2]) << 8 | code[offset + 3];
        if (!(is_cache(w) || is_sync(w) || is_ehb(w) || is_mtc0(w))) continue;
        for (uint32_t view : views) {
            uc_hook hook;
            uint64_t at = view + offset;
            check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_watched), this,
                              at, at),
                  "code hook");
        }
    }
}

// The end is exclusive here, but Unicorn's range includes its last address, hence end - 1.
void Machine::watch_stores(uint32_t begin, uint32_t end) {
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(on_store), this,
                      begin, end - 1),
          "store hook");
}

void Machine::watch_loads(uint32_t begin, uint32_t end) {
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(on_load), this, begin,
                      end - 1),
          "load hook");
}

Registers Machine::registers() const {
    Registers r{};
    r.pc = reg(uc_, UC_MIPS_REG_PC);
    for (int i = 0; i < 4; ++i) r.a[i] = reg(uc_, UC_MIPS_REG_A0 + i);
    r.sp = reg(uc_, UC_MIPS_REG_SP);
    r.ra = reg(uc_, UC_MIPS_REG_RA);
    r.status = reg(uc_, UC_MIPS_REG_CP0_STATUS);
    return r;
}

// Fills Cp0 by position from seven consecutive words, so its field order must match the order in
// which the guest code stores them.
Cp0 Machine::report(uint32_t at) const {
    return Cp0{read32(at), read32(at + 4), read32(at + 8), read32(at + 12),
               read32(at + 16), read32(at + 20), read32(at + 24)};
}

// Call this once per Machine: the hooks added below stay in uc_, and RAM, the UART record and the
// exact count are not reset, so a second call would count each instruction twice in on_code().
Boot Machine::run(const FirstStage& first, double timeout_seconds) {
    Boot result;
    current_ = &result;
    mark_reached_ = false;
    halt_candidate_ = 0;
    halt_passes_ = 0;
    halt_stop_after_ = kHaltPasses;
    for (int i = 0; i < 4; ++i) write32(kParams + 4 * i, first.a[i]);
    write32(kParams + 16, first.status);
    write32(kParams + 20, first.config);
    write32(kParams + 24, first.watch_lo);
    write32(kParams + 28, first.watch_hi);
    write32(kParams + 32, first.cause);
    write32(kParams + 36, first.entry);
    // Clears both reports, 0x80001900 up to 0x80001B00, so a report the guest never writes reads
    // as zeros.
    fill(kEntryReport, 0x200, 0);

    uc_hook hook;
    if (mark_)
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_mark), this, *mark_,
                          *mark_),
              "mark hook");
    if (kernel_entry_)
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_kernel), this,
                          *kernel_entry_, *kernel_entry_),
              "kernel hook");
    if (count_exactly_)
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1, 0),
              "code hook");

    auto timeout = static_cast<uint64_t>(timeout_seconds * 1e6);
    uc_err err = uc_emu_start(uc_, kStub, kProbeDone, timeout, 0);
    result.uc_error = err;
    result.pc = reg(uc_, UC_MIPS_REG_PC);
    result.at_entry = report(kEntryReport);
    // Reaching kProbeDone, a stop from a hook and a timeout all return UC_ERR_OK, so the state
    // left by the hooks has to tell them apart.
    if (err != UC_ERR_OK) {
        result.end = End::error;
    } else if (result.at_kernel) {
        result.end = End::kernel;
        result.cp0_at_kernel = report(kKernelReport);
    } else if (halt_passes_ >= kHaltPasses) {
        result.end = End::halt;
        result.halt_pc = halt_candidate_;
        // Let the loop go on: it must neither store nor touch the UART.
        std::vector<uint8_t> before = ram_;
        Uart uart_before = uart_;
        size_t events_before = result.events.size();
        // The pass count goes on from where it stood: at 1000 passes the new limit is 101000.
        halt_stop_after_ = halt_passes_ + kHaltQuietPasses;
        err = uc_emu_start(uc_, result.halt_pc, 0, timeout, 0);
        // Comparing all of RAM also catches stores outside the watched ranges, and a guest that
        // left the loop would have changed halt_candidate_ or missed the pass limit.
        result.halt_quiet = err == UC_ERR_OK && halt_passes_ >= halt_stop_after_ &&
                            halt_candidate_ == result.halt_pc && ram_ == before &&
                            uart_.transcript == uart_before.transcript &&
                            uart_.line_status_reads == uart_before.line_status_reads &&
                            uart_.other_accesses == uart_before.other_accesses &&
                            result.events.size() == events_before && !result.at_kernel;
    } else {
        result.end = End::timeout;
    }
    current_ = nullptr;
    return result;
}

void Machine::on_block(uc_struct* uc, uint64_t address, uint32_t size, void* self) {
    auto* m = static_cast<Machine*>(self);
    if (in_first_stage(address)) return;
    // The kernel's first block is not run: the probe takes its place.
    if (m->kernel_entry_ && address == *m->kernel_entry_ && m->armed()) return;
    // A translated block runs whole, its last branch's delay slot included.
    m->current_->instructions += size / 4;
    // Marks the first block that starts inside the arrival range but outside its skipped part. The
    // skipped part lets code at the start of the range, such as start-up, run there before the
    // mark.
    if (!m->mark_reached_ && m->arrival_ && address >= m->arrival_->begin &&
        address < m->arrival_->end &&
        !(address >= m->arrival_->skip_begin && address < m->arrival_->skip_end))
        m->reach_mark(uint32_t(address));
    // The loop is exactly a branch and its delay slot, 8 bytes. Any other block outside the first
    // stage resets the count, so the passes must be consecutive.
    if (size == 8 &&
        is_halt_loop(uint32_t(address), m->read32(uint32_t(address)),
                     m->read32(uint32_t(address) + 4))) {
        if (m->halt_candidate_ == address) {
            ++m->halt_passes_;
        } else {
            m->halt_candidate_ = uint32_t(address);
            m->halt_passes_ = 1;
        }
        if (m->halt_passes_ >= m->halt_stop_after_) uc_emu_stop(uc);
    } else {
        m->halt_candidate_ = 0;
        m->halt_passes_ = 0;
    }
}

// Keeps the same exclusions as on_block(), or the two instruction counts could not be compared.
void Machine::on_code(uc_struct*, uint64_t address, uint32_t, void* self) {
    auto* m = static_cast<Machine*>(self);
    if (in_first_stage(address)) return;
    if (m->kernel_entry_ && address == *m->kernel_entry_ && m->armed()) return;
    ++m->exact_instructions_;
}

void Machine::on_watched(uc_struct* uc, uint64_t address, uint32_t, void* self) {
    auto* m = static_cast<Machine*>(self);
    uint32_t pc = uint32_t(address);
    uint32_t w = m->read32(pc);
    Event e{EventKind::cache, pc, 0, 0, 0, 0};
    if (is_cache(w)) {
        e.op = (w >> 16) & 31;
        // The hook runs before the instruction, so the base register still holds its operand. The
        // offset is signed: 0xFFE0 means 32 bytes below the base.
        e.address = reg(uc, UC_MIPS_REG_0 + ((w >> 21) & 31)) + int16_t(w & 0xFFFF);
    } else if (is_sync(w)) {
        e.kind = EventKind::sync;
    } else if (is_ehb(w)) {
        e.kind = EventKind::ehb;
    } else if (is_mtc0(w)) {
        e.kind = EventKind::mtc0;
        // The select goes above the register number: register 16 with select 1 gives 16 + 256 =
        // 272, and select 0 leaves the plain number.
        e.op = ((w >> 11) & 31) | (w & 7) << 8;
        e.value = reg(uc, UC_MIPS_REG_0 + ((w >> 16) & 31));
    } else {
        return;  // the word has changed since the scan
    }
    m->current_->events.push_back(e);
}

void Machine::mark_arrival(uint32_t begin, uint32_t end, uint32_t skip_begin, uint32_t skip_end) {
    arrival_ = Arrival{begin, end, skip_begin, skip_end};
}

// Takes the registers and the captured memory now, since the guest may change both as it runs on.
// The mark event divides the list into what came before and after.
void Machine::reach_mark(uint32_t pc) {
    mark_reached_ = true;
    current_->at_mark = registers();
    current_->at_mark->pc = pc;
    if (capture_) current_->captured_at_mark = read(capture_->first, capture_->second);
    current_->events.push_back(Event{EventKind::mark, pc, 0, 0, 0, 0});
}

void Machine::on_mark(uc_struct*, uint64_t address, uint32_t, void* self) {
    auto* m = static_cast<Machine*>(self);
    if (!m->mark_reached_) m->reach_mark(uint32_t(address));
}

// Saves the registers before moving the PC to the probe, so that they show the state in which the
// kernel was entered. The probe then runs instead of the kernel's first instruction, up to
// kProbeDone, where emulation ends.
void Machine::on_kernel(uc_struct* uc, uint64_t, uint32_t, void* self) {
    auto* m = static_cast<Machine*>(self);
    if (!m->armed() || m->current_->at_kernel) return;
    m->current_->at_kernel = m->registers();
    uint32_t probe = kProbe;
    uc_reg_write(uc, UC_MIPS_REG_PC, &probe);
}

void Machine::on_store(uc_struct* uc, int, uint64_t address, int size, int64_t value, void* self) {
    auto* m = static_cast<Machine*>(self);
    m->current_->events.push_back(Event{EventKind::store, reg(uc, UC_MIPS_REG_PC), 0,
                                        uint32_t(address), uint32_t(value), uint32_t(size)});
}

// Unicorn calls this before the read takes place, so there is no loaded value to record and the
// event holds 0.
void Machine::on_load(uc_struct* uc, int, uint64_t address, int size, int64_t, void* self) {
    auto* m = static_cast<Machine*>(self);
    m->current_->events.push_back(Event{EventKind::load, reg(uc, UC_MIPS_REG_PC), 0,
                                        uint32_t(address), 0, uint32_t(size)});
}

uint64_t Machine::uart_read(uc_struct*, uint64_t offset, unsigned size, void* self) {
    auto* m = static_cast<Machine*>(self);
    if (offset != 0x14 || size != 4) {
        ++m->uart_.other_accesses;
        return 0;
    }
    ++m->uart_.line_status_reads;
    if (m->busy_left_ > 0) {
        --m->busy_left_;
        ++m->uart_.busy_reads_served;
        // Bit 5 is clear here and set in 0x60, while bit 6 is set in both. A guest that polls bit
        // 6 would write too early and be counted in writes_while_busy.
        return 0x5F;
    }
    m->uart_.ready_seen_since_write = true;
    return 0x60;
}

void Machine::uart_write(uc_struct*, uint64_t offset, unsigned size, uint64_t value, void* self) {
    auto* m = static_cast<Machine*>(self);
    if (offset != 0 || size != 4) {
        ++m->uart_.other_accesses;
        return;
    }
    if (!m->uart_.ready_seen_since_write) ++m->uart_.writes_while_busy;
    // Every character needs a ready read of its own. With busy_reads_ at 3, the next three status
    // reads return busy and the fourth returns ready.
    m->uart_.ready_seen_since_write = false;
    m->uart_.words.push_back(uint32_t(value));
    m->uart_.transcript.push_back(char(value & 0xFF));
    m->busy_left_ = m->busy_reads_;
}

}  // namespace target
