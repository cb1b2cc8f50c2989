// The soc image that mkloader built, booting on the emulated CPU: start-up (coprocessor 0, the
// self-copy with its cache maintenance, the variables, the stack), then the whole boot up to the
// kernel's entry, or up to the halt for a bad stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "image/elf_reader.h"
#include "image/host_files.h"
#include "image/stream_header.h"
#include "image_boot.h"
#include "support/serial_line.h"
#include "unpack/boot_texts.h"

namespace target {
namespace {

using test_support::on_serial;

constexpr uint32_t kLoad = 0x80060000u;
constexpr uint32_t kRun = 0x81800000u;
constexpr uint32_t kLoadUncached = 0xA0060000u;
constexpr uint32_t kLine = 32;
constexpr uint32_t kHitWritebackInvD = 0x15;
constexpr uint32_t kHitInvalidateI = 0x10;
// Stream properties the images are built with: lc 1, lp 2, pb 2.
constexpr uint8_t kProperties = properties_byte({1, 2, 2});

// The bytes that follow the image where the first stage put it: the copy takes them along.
constexpr uint8_t kAfterImage[3] = {0xA5, 0x5A, 0xC3};

constexpr uint32_t align(uint32_t value, uint32_t to) { return (value + to - 1) & ~(to - 1); }

uint32_t be32(const uint8_t* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// One image of tests/target/CMakeLists.txt, with the layout that its bytes imply.
struct Image {
    std::string name;
    std::vector<uint8_t> raw;
    std::vector<uint8_t> kernel;
    uint32_t length = 0;  // L
    uint32_t stream_offset = 0;
    uint32_t startup_size = 0;
    uint32_t variables_start = 0;
    uint32_t variables_end = 0;
    uint32_t stack_top = 0;

    explicit Image(const std::string& n) : name(n) {
        std::string base = std::string(TARGET_DATA_DIR) + "/image_" + n;
        raw = image::read_file(base + ".bin");
        kernel = image::read_file(base + ".kernel");
        length = uint32_t(raw.size());
        const image::ElfFile loader =
            image::read_elf(image::read_file(TARGET_LOADER_OBJECT), TARGET_LOADER_OBJECT);
        const image::ElfSection* startup = loader.find_section(".startup");
        if (!startup) throw std::runtime_error(TARGET_LOADER_OBJECT ": no section .startup");
        startup_size = startup->size;
        stream_offset = target::stream_offset(raw, kernel.size());
        if (raw[stream_offset + StreamHeader::kPropertiesOffset] != kProperties)
            throw std::runtime_error(n + ": the stream header has other properties");
        variables_start = align(kRun + length, 4);
        variables_end = variables_start + 28;
        stack_top = align(variables_end, 8) + 8192;
    }

    std::vector<uint8_t> code() const {
        return {raw.begin(), raw.begin() + stream_offset};
    }
    // The word that the copy reads at `offset` where the image was put.
    uint32_t source_word(uint32_t offset) const {
        uint8_t b[4];
        for (uint32_t i = 0; i < 4; ++i)
            b[i] = offset + i < length ? raw[offset + i] : kAfterImage[offset + i - length];
        return be32(b);
    }
};

const Image& image(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Image>> images;
    auto& slot = images[name];
    if (!slot) slot = std::make_unique<Image>(name);
    return *slot;
}

std::string banner() {
    return on_serial(std::string("\n\nTarvel kernel loader for AR7XXX/AR9XXX\n") +
                       boot_texts::kBannerSecondLine);
}

std::string successful_boot() {
    return banner() +
           on_serial("Decompressing kernel... done!\nStarting kernel at 80060000...\n\n");
}

// Every store to RAM above the first stage.
void watch_all_stores(Machine& m) { m.watch_stores(0x80002000u, 0x80000000u + kRamSize); }

// Puts the image where the first stage would, with known bytes after it and garbage in the
// Variables area, and sets the harness's hooks.
void prepare(Machine& m, const Image& img, uint32_t place) {
    m.load(place, img.raw);
    m.load(place + img.length, {kAfterImage, kAfterImage + 3});
    m.fill(img.variables_start, 28, 0xEE);
    m.watch_code(img.code(), {place, kRun});
    // unpack_and_start: the first code reached at the Run address outside startup.
    m.mark_arrival(kRun, kRun + img.length, kRun, kRun + img.startup_size);
    m.capture_at_mark(img.variables_start, 28);
    m.set_kernel_entry(kLoad);
}

std::vector<Event> before_mark(const Boot& r, EventKind kind) {
    std::vector<Event> out;
    for (const Event& e : r.events) {
        if (e.kind == EventKind::mark) break;
        if (e.kind == kind) out.push_back(e);
    }
    return out;
}

std::vector<Event> after_mark(const Boot& r, EventKind kind) {
    std::vector<Event> out;
    bool after = false;
    for (const Event& e : r.events) {
        if (e.kind == EventKind::mark) after = true;
        else if (after && e.kind == kind) out.push_back(e);
    }
    return out;
}

size_t index_of(const Boot& r, const Event& e) {
    for (size_t i = 0; i < r.events.size(); ++i)
        if (std::memcmp(&r.events[i], &e, sizeof e) == 0) return i;
    return r.events.size();
}

// Every line from `first` up to and including `last`, data cache before instruction cache.
void expect_lines(const std::vector<Event>& ops, uint32_t first, uint32_t count) {
    ASSERT_EQ(ops.size(), 2 * size_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t line = first + i * kLine;
        const Event& d = ops[2 * i];
        const Event& in = ops[2 * i + 1];
        if (d.op != kHitWritebackInvD || d.address != line || in.op != kHitInvalidateI ||
            in.address != line) {
            ADD_FAILURE() << "line " << i << " at 0x" << std::hex << line << ": ops 0x" << d.op
                          << "@0x" << d.address << ", 0x" << in.op << "@0x" << in.address;
            return;
        }
    }
}

// Start-up's coprocessor-0 writes, in order, with the hazard barriers.
void expect_cp0_writes(const Boot& r) {
    std::vector<Event> writes;
    for (const Event& e : r.events) {
        if (e.kind == EventKind::mark) break;
        if (e.kind == EventKind::mtc0 || e.kind == EventKind::ehb) writes.push_back(e);
    }
    uint32_t status = (r.at_entry.status | 0x1000001Fu) ^ 0x1Fu;
    uint32_t config = (r.at_entry.config & ~7u) | 3u;
    struct Write {
        EventKind kind;
        uint32_t reg, value;
    } expected[] = {{EventKind::mtc0, 18, 0},      {EventKind::mtc0, 19, 0},
                    {EventKind::mtc0, 13, 0},      {EventKind::mtc0, 12, status},
                    {EventKind::ehb, 0, 0},        {EventKind::mtc0, 16, config},
                    {EventKind::mtc0, 9, 0},       {EventKind::mtc0, 11, 0},
                    {EventKind::ehb, 0, 0}};
    ASSERT_EQ(writes.size(), std::size(expected));
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].kind, expected[i].kind) << i;
        EXPECT_EQ(writes[i].op, expected[i].reg) << i;
        EXPECT_EQ(writes[i].value, expected[i].value) << i;
    }
    EXPECT_TRUE(after_mark(r, EventKind::mtc0).empty());
}

// What every successful boot shows, on either path of start-up.
void expect_boot(const Boot& r, const Machine& m, const Image& img, const FirstStage& first) {
    ASSERT_EQ(r.end, End::kernel) << "pc 0x" << std::hex << r.pc << " uart "
                                  << m.uart().transcript;
    // unpack_and_start entered with the arguments, the stack and seven zero words.
    ASSERT_TRUE(r.at_mark);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.at_mark->a[i], first.a[i]);
    EXPECT_EQ(r.at_mark->sp, img.stack_top - 16);
    EXPECT_EQ(r.captured_at_mark, std::vector<uint8_t>(28, 0));
    expect_cp0_writes(r);

    EXPECT_EQ(m.uart().transcript, successful_boot());
    EXPECT_EQ(m.uart().writes_while_busy, 0u);
    EXPECT_TRUE(m.uart().ready_seen_since_write);
    EXPECT_EQ(m.uart().other_accesses, 0u);

    // The kernel at the Load address, every line of its declared size written back.
    EXPECT_TRUE(std::memcmp(m.ram() + physical(kLoad), img.kernel.data(), img.kernel.size()) == 0);
    uint32_t last = (kLoad + uint32_t(img.kernel.size()) - 1) & ~(kLine - 1);
    expect_lines(after_mark(r, EventKind::cache), kLoad, (last - kLoad) / kLine + 1);
    EXPECT_TRUE(after_mark(r, EventKind::sync).empty());

    // The kernel entered at its first byte with the boot arguments and the processor state.
    EXPECT_EQ(r.at_kernel->pc, kLoad);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.at_kernel->a[i], first.a[i]) << "a" << i;
    ASSERT_TRUE(r.cp0_at_kernel);
    const Cp0& cp0 = *r.cp0_at_kernel;
    EXPECT_EQ(cp0.status, (r.at_entry.status | 0x1000001Fu) ^ 0x1Fu);
    EXPECT_EQ(r.at_kernel->status, cp0.status);
    EXPECT_EQ(cp0.config, (r.at_entry.config & ~7u) | 3u);
    EXPECT_EQ(cp0.watch_lo, 0u);
    EXPECT_EQ(cp0.watch_hi, 0u);
    EXPECT_EQ(cp0.cause & 0x08C00300u, 0u);  // DC, IV, WP, IP1..IP0
}

// The self-copy: every word once, lowest first, then the cache lines of the copy in one pass,
// one SYNC, then the seven zero words; start-up stores nothing else anywhere in RAM.
void expect_copy(const Boot& r, const Image& img) {
    std::vector<Event> stores = before_mark(r, EventKind::store);
    uint32_t words = (img.variables_start - kRun) / 4;
    ASSERT_EQ(stores.size(), size_t(words) + 7);
    for (uint32_t i = 0; i < words; ++i) {
        const Event& s = stores[i];
        if (s.address != kRun + 4 * i || s.size != 4 || s.value != img.source_word(4 * i)) {
            ADD_FAILURE() << "copy store " << i << ": 0x" << std::hex << s.value << " at 0x"
                          << s.address;
            return;
        }
    }
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(stores[words + i].address, img.variables_start + 4 * i);
        EXPECT_EQ(stores[words + i].value, 0u);
    }
    std::vector<Event> cache = before_mark(r, EventKind::cache);
    uint32_t end = img.variables_start & ~(kLine - 1);
    expect_lines(cache, kRun, (end - kRun) / kLine);
    std::vector<Event> syncs = before_mark(r, EventKind::sync);
    ASSERT_EQ(syncs.size(), 1u);
    size_t sync = index_of(r, syncs[0]);
    EXPECT_LT(index_of(r, stores[words - 1]), index_of(r, cache.front()));
    EXPECT_LT(index_of(r, cache.back()), sync);
    EXPECT_LT(sync, index_of(r, stores[words]));
}

// The images between them have lengths that are and are not multiples of 4, so that the copy
// is seen with and without the bytes that follow an image.
TEST(Boot, ImagesCoverBothKindsOfLength) {
    int whole = 0, ragged = 0;
    for (const char* name : {"small", "one", "k33", "k65"}) {
        const Image& img = image(name);
        EXPECT_EQ(img.stream_offset % 4, 0u) << name;
        EXPECT_GT(img.stream_offset, img.startup_size) << name;
        EXPECT_LE(align(img.length, 4), 0x017A0000u) << name;
        ++(img.length % 4 == 0 ? whole : ragged);
    }
    EXPECT_GT(whole, 0);
    EXPECT_GT(ragged, 0);
}

// Entered at the Load address, the normal boot, for kernels whose last line is full or not.
TEST(Boot, FromTheLoadAddress) {
    for (const char* name : {"small", "one", "k33", "k65"}) {
        SCOPED_TRACE(name);
        const Image& img = image(name);
        Machine m;
        prepare(m, img, kLoad);
        watch_all_stores(m);
        m.set_uart_busy_reads(2);
        FirstStage first;
        first.a[0] = 0x01234567;
        first.a[1] = 0x89ABCDEF;
        first.a[2] = 0xFFFFFFFF;
        first.a[3] = 0;
        first.watch_lo = 0x00001000;
        first.watch_hi = 0x40000000;
        first.cause = 0x00000300;
        Boot r = m.run(first, 60);
        expect_boot(r, m, img, first);
        expect_copy(r, img);
        EXPECT_GT(m.uart().busy_reads_served, 0u);
        // The first stage's watch point and software interrupts were really there to clear.
        EXPECT_NE(r.at_entry.watch_lo, 0u);
        EXPECT_NE(r.at_entry.watch_hi, 0u);
        EXPECT_NE(r.at_entry.cause & 0x300, 0u);
    }
}

// Status and Config as start-up leaves them, and boot arguments of every kind.
TEST(Boot, ProcessorStateAndBootArguments) {
    struct Case {
        uint32_t status, status_after, k0;
        uint32_t a[4];
    } cases[] = {
        {0x0040FF13, 0x1040FF00, 2, {0, 0, 0, 0}},
        {0x00400004, 0x10400000, 2, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {0x1040FF00, 0x1040FF00, 3, {0x12345678, 0x9ABCDEF0, 0x0F1E2D3C, 0x80060000}},
        {0x0040FF13, 0x1040FF00, 3, {0xFFFFFFFF, 0, 0xFFFFFFFF, 0}},
    };
    const Image& img = image("small");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "status 0x" << c.status << " K0 " << c.k0);
        Machine m;
        prepare(m, img, kLoad);
        FirstStage first;
        first.status = c.status;
        first.config = 0x80008480u | c.k0;
        std::copy(c.a, c.a + 4, first.a);
        Boot r = m.run(first, 60);
        ASSERT_EQ(r.at_entry.status, c.status);
        ASSERT_EQ(r.at_entry.config & 7, c.k0);
        expect_boot(r, m, img, first);
        ASSERT_TRUE(r.cp0_at_kernel);
        EXPECT_EQ(r.cp0_at_kernel->status, c.status_after);
        EXPECT_EQ(r.cp0_at_kernel->config & 7, 3u);
        EXPECT_EQ(r.cp0_at_kernel->config & ~7u, r.at_entry.config & ~7u);
    }
}

// Entered at the Run address with the image already there: no copy, no cache work, no SYNC.
TEST(Boot, FromTheRunAddress) {
    const Image& img = image("small");
    Machine m;
    prepare(m, img, kRun);
    watch_all_stores(m);
    FirstStage first;
    first.entry = kRun;
    first.a[0] = 0xCAFEF00D;
    first.a[3] = 0xFFFFFFFF;
    Boot r = m.run(first, 60);
    expect_boot(r, m, img, first);
    std::vector<Event> stores = before_mark(r, EventKind::store);  // in all of RAM
    ASSERT_EQ(stores.size(), 7u);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(stores[i].address, img.variables_start + 4 * i);
        EXPECT_EQ(stores[i].value, 0u);
    }
    EXPECT_TRUE(before_mark(r, EventKind::cache).empty());
    EXPECT_TRUE(before_mark(r, EventKind::sync).empty());
}

// Entered through kseg1 at the Load address: the same stores and the same boot.
TEST(Boot, FromTheUncachedLoadAddress) {
    const Image& img = image("small");
    FirstStage first;
    first.a[1] = 0x55AA55AA;
    first.a[2] = 0xFFFFFFFF;
    Machine cached;
    prepare(cached, img, kLoad);
    watch_all_stores(cached);
    Boot reference = cached.run(first, 60);

    Machine m;
    prepare(m, img, kLoadUncached);
    watch_all_stores(m);
    uint32_t copied = img.variables_start - kRun;
    m.watch_loads(kLoadUncached, kLoadUncached + copied);
    m.watch_loads(kLoad, kLoad + copied);
    first.entry = kLoadUncached;
    Boot r = m.run(first, 60);
    expect_boot(r, m, img, first);
    expect_copy(r, img);
    // The copy read its source through kseg1, word by word, and nothing through kseg0.
    std::vector<Event> loads = before_mark(r, EventKind::load);
    ASSERT_EQ(loads.size(), size_t(copied / 4));
    for (uint32_t i = 0; i < copied / 4; ++i) {
        if (loads[i].address != kLoadUncached + 4 * i || loads[i].size != 4) {
            ADD_FAILURE() << "load " << i << " at 0x" << std::hex << loads[i].address;
            break;
        }
    }
    auto same = [](const std::vector<Event>& a, const std::vector<Event>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].address != b[i].address || a[i].value != b[i].value ||
                a[i].size != b[i].size || a[i].op != b[i].op)
                return false;
        return true;
    };
    EXPECT_TRUE(same(before_mark(r, EventKind::store), before_mark(reference, EventKind::store)));
    EXPECT_TRUE(same(r.of(EventKind::cache), reference.of(EventKind::cache)));
    EXPECT_EQ(m.uart().transcript, cached.uart().transcript);
}

// A bad stream: its texts, then an endless loop that stores nothing; no cache work, no jump.
TEST(Boot, BadStreamsHalt) {
    const Image& good = image("small");
    struct Case {
        const char* what;
        uint32_t offset;  // from the stream start
        std::vector<uint8_t> bytes;
        std::string texts;
    } cases[] = {
        {"properties 225", 0, {0xE1}, "Incorrect LZMA stream properties!\n\nSystem halted!\n"},
        {"properties 255", 0, {0xFF}, "Incorrect LZMA stream properties!\n\nSystem halted!\n"},
        // A code above the range: the first packet is a rep, before any output.
        {"damaged data", 14, {0xFF, 0xFF, 0xFF, 0xFF},
         "Decompressing kernel... failed, data error!\n\nSystem halted!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image img = good;
        std::copy(c.bytes.begin(), c.bytes.end(), img.raw.begin() + img.stream_offset + c.offset);
        Machine m;
        prepare(m, img, kLoad);
        m.set_uart_busy_reads(1);
        Boot r = m.run(FirstStage{}, 60);
        ASSERT_EQ(r.end, End::halt) << "pc 0x" << std::hex << r.pc;
        EXPECT_EQ(m.uart().transcript, banner() + on_serial(c.texts));
        EXPECT_TRUE(r.halt_quiet);
        EXPECT_GE(r.halt_pc, kRun);
        EXPECT_LT(r.halt_pc, kRun + img.stream_offset);
        EXPECT_FALSE(r.at_kernel);
        EXPECT_TRUE(after_mark(r, EventKind::cache).empty());
        EXPECT_EQ(m.uart().writes_while_busy, 0u);
    }
}

// The instruction count by translated blocks, which the example below relies on, is exact for
// the loader's code: it equals a count made instruction by instruction.
TEST(Boot, BlockCountIsExactForTheLoader) {
    const Image& img = image("small");
    Machine m;
    prepare(m, img, kLoad);
    m.set_uart_busy_reads(1);
    m.count_exactly();
    Boot r = m.run(FirstStage{}, 120);
    ASSERT_EQ(r.end, End::kernel);
    EXPECT_GT(r.instructions, img.kernel.size());
    EXPECT_EQ(r.instructions, m.exact_instructions());
}

// The example's kernel size: the whole boot, counted.
TEST(Boot, ExampleSizedKernel) {
    const Image& img = image("example");
    ASSERT_EQ(img.kernel.size(), 20324125u);
    Machine m;
    prepare(m, img, kLoad);
    m.set_uart_busy_reads(1);
    FirstStage first;
    first.a[0] = 0xFFFFFFFF;
    first.a[1] = 0x00000001;
    first.a[2] = 0x80000000;
    first.a[3] = 0x7FFFFFFF;
    Boot r = m.run(first, 1800);
    expect_boot(r, m, img, first);
    EXPECT_EQ(after_mark(r, EventKind::cache).size(), 2u * 635129u);
    uint32_t end = img.variables_start & ~(kLine - 1);
    expect_lines(before_mark(r, EventKind::cache), kRun, (end - kRun) / kLine);
    EXPECT_EQ(before_mark(r, EventKind::sync).size(), 1u);
    double per_byte = double(r.instructions) / double(img.kernel.size());
    std::printf("example boot: image %u bytes, stream %u bytes, %llu instructions, %.2f per "
                "unpacked byte\n",
                img.length, img.length - img.stream_offset,
                static_cast<unsigned long long>(r.instructions), per_byte);
    ::testing::Test::RecordProperty("instructions", std::to_string(r.instructions));
    ::testing::Test::RecordProperty("instructions_per_unpacked_byte", std::to_string(per_byte));
}

}  // namespace
}  // namespace target
