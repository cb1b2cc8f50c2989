// The harness proven on a small hand-written program (harness_program.S) before it is trusted
// with the loader image: UART model and its busy line status, the records of cache operations,
// SYNC and stores, the stop and probe at the kernel's entry, the halt detection and the
// instruction count.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "image/elf_reader.h"
#include "image/host_files.h"
#include "machine.h"

namespace target {
namespace {

constexpr uint32_t kProgram = 0x80060000u;
constexpr uint32_t kProgramKernel = 0x80070000u;
constexpr uint32_t kHaltWord = 0x48414C54u;  // 'HALT' in a0

struct Program {
    std::vector<uint8_t> code = image::read_file(TARGET_HARNESS_PROGRAM_BIN);
    std::string elf_path = std::string(TARGET_DATA_DIR) + "/harness_program.elf";
    image::ElfFile elf = image::read_elf(image::read_file(elf_path), elf_path);

    uint32_t symbol(const char* name) const {
        const image::ElfSymbol* s = elf.find_symbol(name);
        if (!s) throw std::runtime_error(elf_path + ": no symbol " + name);
        return s->value;
    }
};

void prepare(Machine& m, const Program& p) {
    m.load(kProgram, p.code);
    m.watch_code(p.code, {kProgram});
    m.mark(p.symbol("program_main"));
    m.set_kernel_entry(kProgramKernel);
}

TEST(Harness, ProgramPrintsHandlesCachesAndReachesItsKernel) {
    Program p;
    Machine m;
    prepare(m, p);
    m.set_uart_busy_reads(3);
    m.watch_stores(kProgramKernel, kProgramKernel + 64);
    FirstStage first;
    first.a[0] = 0x01234567;
    first.a[1] = 0x89ABCDEF;
    first.a[2] = 0;
    first.a[3] = 0xFFFFFFFF;
    first.watch_lo = 0x00001000;
    first.cause = 0x00000300;
    Boot r = m.run(first, 10);

    ASSERT_EQ(r.end, End::kernel) << "pc " << std::hex << r.pc;
    EXPECT_EQ(r.at_kernel->pc, kProgramKernel);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.at_kernel->a[i], first.a[i]);
    ASSERT_TRUE(r.at_mark);
    EXPECT_EQ(r.at_mark->pc, p.symbol("program_main"));

    // The emulated CPU took the first stage's values, and the probe reads them back unchanged
    // (the program writes no coprocessor-0 register).
    EXPECT_EQ(r.at_entry.status, 0x0040FF13u);
    EXPECT_EQ(r.at_entry.config & 7, 2u);
    EXPECT_EQ(r.at_entry.watch_lo, 0x00001000u);
    EXPECT_EQ(r.at_entry.cause & 0x300, 0x300u);
    ASSERT_TRUE(r.cp0_at_kernel);
    EXPECT_EQ(r.cp0_at_kernel->status, r.at_entry.status);
    EXPECT_EQ(r.cp0_at_kernel->config, r.at_entry.config);
    EXPECT_EQ(r.cp0_at_kernel->watch_lo, r.at_entry.watch_lo);
    EXPECT_EQ(r.cp0_at_kernel->cause & 0x300, 0x300u);
    EXPECT_EQ(r.at_kernel->status, r.at_entry.status);

    // UART: LF then CR, each write after a ready read, the busy reads served and waited out.
    EXPECT_EQ(m.uart().transcript, std::string("ok\n\r"));
    EXPECT_EQ(m.uart().words, (std::vector<uint32_t>{'o', 'k', '\n', '\r'}));
    EXPECT_EQ(m.uart().writes_while_busy, 0u);
    EXPECT_EQ(m.uart().busy_reads_served, 4u * 3u);
    EXPECT_TRUE(m.uart().ready_seen_since_write);
    EXPECT_EQ(m.uart().other_accesses, 0u);

    // Store, cache lines (data before instruction), then SYNC, in that order.
    std::vector<Event> order;
    for (const Event& e : r.events)
        if (e.kind != EventKind::mark) order.push_back(e);
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[0].kind, EventKind::store);
    EXPECT_EQ(order[0].address, kProgramKernel);
    EXPECT_EQ(order[0].value, 0x11223344u);
    EXPECT_EQ(order[0].size, 4u);
    const uint32_t expected[4][2] = {{0x15, kProgramKernel},
                                     {0x10, kProgramKernel},
                                     {0x15, kProgramKernel + 32},
                                     {0x10, kProgramKernel + 32}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(order[1 + i].kind, EventKind::cache);
        EXPECT_EQ(order[1 + i].op, expected[i][0]);
        EXPECT_EQ(order[1 + i].address, expected[i][1]);
    }
    EXPECT_EQ(order[5].kind, EventKind::sync);
    // The probe ran in place of the kernel: the kernel's word is the one the program stored.
    EXPECT_EQ(m.read32(kProgramKernel), 0x11223344u);
}

TEST(Harness, BlockCountEqualsPerInstructionCount) {
    Program p;
    for (unsigned busy : {0u, 5u}) {
        Machine m;
        prepare(m, p);
        m.set_uart_busy_reads(busy);
        m.count_exactly();
        Boot r = m.run(FirstStage{}, 10);
        ASSERT_EQ(r.end, End::kernel);
        EXPECT_GT(r.instructions, 50u);
        EXPECT_EQ(r.instructions, m.exact_instructions()) << "busy reads " << busy;
    }
}

TEST(Harness, EndlessLoopIsAHaltWithoutStoresOrUart) {
    Program p;
    Machine m;
    prepare(m, p);
    FirstStage first;
    first.a[0] = kHaltWord;
    Boot r = m.run(first, 10);
    ASSERT_EQ(r.end, End::halt);
    EXPECT_EQ(r.halt_pc, p.symbol("stop"));
    EXPECT_TRUE(r.halt_quiet);
    EXPECT_FALSE(r.at_kernel);
    EXPECT_EQ(m.uart().transcript, std::string("ok\n\r"));
}

}  // namespace
}  // namespace target
