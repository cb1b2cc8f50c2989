// lp_Print (through console_print) on arbitrary formats and argument words.
//
// Input layout: the format text up to the first NUL (all of the input when there is none), then
// the argument material, consumed in the order of the directives that take an argument: a number
// or character directive takes the next 4 bytes as a little-endian word (zero once the material
// is used up), a text directive ("s") takes the bytes up to the next NUL as its text.
//
// The format and every text end with their NUL right at an inaccessible page (fenced_area.h), so
// reading past a NUL faults; the field buffer is a local array, so AddressSanitizer catches any write outside its
// 256 characters. A model of the lengths below, written from the format grammar alone, says how
// many characters must reach the line and whether the run ends in the fatal stop; the transcript
// of the fake UART must agree.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console_print.h"
#include "fake_platform.h"
#include "fenced_area.h"
#include "fuzz_fail.h"

namespace {

constexpr int32_t kLimit = 256;
constexpr size_t kMaxArguments = 24;
const std::string kFatalText = "fatal error in lp_Print!";

struct Argument {
    uint32_t word = 0;
    bool is_text = false;
    std::string text;
};

// Hands out argument words and texts from the material after the format.
class Material {
public:
    Material(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            if (at_ < size_) w |= static_cast<uint32_t>(data_[at_++]) << (8 * i);
        return w;
    }
    std::string text() {
        const size_t start = at_;
        while (at_ < size_ && data_[at_] != 0) ++at_;
        std::string t(reinterpret_cast<const char*>(data_ + start), at_ - start);
        if (at_ < size_) ++at_;  // the NUL
        return t;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

uint32_t digit_count(uint32_t value, uint32_t base) {
    uint32_t n = 1;
    while (value >= base) {
        value /= base;
        ++n;
    }
    return n;
}

// What must happen for a format: the characters written before the end (or before the fatal
// text), and whether the fatal stop comes. Arguments are drawn from `material` as the directives
// ask for them. `cut` is set to the offset of the directive that would take one argument more
// than kMaxArguments, if the walk gets there.
struct Expectation {
    uint64_t written = 0;
    bool fatal = false;
    std::vector<Argument> arguments;
    size_t cut = SIZE_MAX;
};

Expectation model(const char* format, Material material) {
    Expectation e;
    size_t i = 0;
    auto take = [&](bool is_text, size_t directive) -> const Argument* {
        if (e.arguments.size() == kMaxArguments) {
            e.cut = directive;
            return nullptr;
        }
        Argument a;
        a.is_text = is_text;
        if (is_text)
            a.text = material.text();
        else
            a.word = material.word();
        e.arguments.push_back(a);
        return &e.arguments.back();
    };
    for (;;) {
        const size_t run_start = i;
        while (format[i] != '%' && format[i] != '\0') ++i;
        if (i - run_start > static_cast<size_t>(kLimit)) {
            e.fatal = true;
            return e;
        }
        e.written += i - run_start;
        if (format[i] == '\0') return e;

        const size_t directive = i++;
        if (format[i] == 'l') ++i;
        const bool left = format[i] == '-';
        if (left) ++i;
        if (format[i] == '0') ++i;
        uint32_t width_bits = 0;
        while (format[i] >= '0' && format[i] <= '9') width_bits = width_bits * 10 + (format[i++] - '0');
        if (format[i] == '.') {
            ++i;
            while (format[i] >= '0' && format[i] <= '9') ++i;
        }
        const int32_t width = static_cast<int32_t>(width_bits);
        const char conversion = format[i];
        uint32_t base = 0;
        switch (conversion) {
            case 'b': base = 2; break;
            case 'o': case 'O': base = 8; break;
            case 'd': case 'D': case 'u': case 'U': base = 10; break;
            case 'x': case 'X': base = 16; break;
            default: break;
        }
        if (base != 0) {
            if (width > kLimit) {
                e.fatal = true;
                return e;
            }
            const Argument* a = take(false, directive);
            if (a == nullptr) return e;
            uint32_t value = a->word;
            int32_t text_length = 0;
            if ((conversion == 'd' || conversion == 'D') && (value & 0x80000000u)) {
                value = 0u - value;
                text_length = 1;
            }
            text_length += static_cast<int32_t>(digit_count(value, base));
            e.written += static_cast<uint32_t>(width > text_length ? width : text_length);
        } else if (conversion == 'c') {
            // A width that reads as negative counts as no width.
            const int32_t length = width > 0 ? width : 1;
            if (length > kLimit) {
                e.fatal = true;
                return e;
            }
            const Argument* a = take(false, directive);
            if (a == nullptr) return e;
            // A lone NUL character is the one text of count 1 that the console leaves out.
            if (!(length == 1 && (a->word & 0xFF) == 0)) e.written += static_cast<uint32_t>(length);
        } else if (conversion == 's') {
            const Argument* a = take(true, directive);
            if (a == nullptr) return e;
            const int32_t text_length = static_cast<int32_t>(a->text.size());
            const int32_t length = width > text_length ? width : text_length;
            if (length > kLimit) {
                e.fatal = true;
                return e;
            }
            e.written += static_cast<uint32_t>(length);
        } else if (conversion == '\0') {
            continue;  // the next run is empty and ends the format
        } else {
            e.written += 1;
        }
        ++i;
    }
}

// The transcript with the CR that follows every LF taken out again: the characters written.
bool undo_line_ends(const std::string& sent, std::string* written) {
    written->clear();
    for (size_t i = 0; i < sent.size(); ++i) {
        written->push_back(sent[i]);
        if (sent[i] == '\n') {
            if (i + 1 == sent.size() || sent[i + 1] != '\r') return false;
            ++i;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t format_length = nul ? static_cast<size_t>(nul - data) : size;
    const size_t material_start = nul ? format_length + 1 : size;
    const Material material(data + material_start, size - material_start);

    std::string format(reinterpret_cast<const char*>(data), format_length);
    Expectation expected = model(format.c_str(), material);
    if (expected.cut != SIZE_MAX) {
        // Too many arguments: end the format before the directive that would need one more.
        format.resize(expected.cut);
        expected = model(format.c_str(), material);
    }

    FencedArea format_area(format.size() + 1);
    memcpy(format_area.data(), format.c_str(), format.size() + 1);
    const char* placed_format = reinterpret_cast<const char*>(format_area.data());
    // Every argument takes one 8-byte slot of the variadic call on this host, as a pointer or as
    // a zero-extended 32-bit word, which lp_Print reads from the slot's low half.
    static_assert(sizeof(void*) == sizeof(uint64_t), "8-byte argument slots");
    uint64_t slots[kMaxArguments] = {};
    std::unique_ptr<FencedArea> texts[kMaxArguments];
    for (size_t k = 0; k < expected.arguments.size(); ++k) {
        const Argument& a = expected.arguments[k];
        if (a.is_text) {
            texts[k] = std::make_unique<FencedArea>(a.text.size() + 1);
            memcpy(texts[k]->data(), a.text.c_str(), a.text.size() + 1);
            slots[k] = reinterpret_cast<uintptr_t>(texts[k]->data());
        } else {
            slots[k] = a.word;
        }
    }

    host_platform::reset();
    bool halted = false;
    try {
        console_print(placed_format, slots[0], slots[1], slots[2], slots[3], slots[4], slots[5],
                      slots[6], slots[7], slots[8], slots[9], slots[10], slots[11], slots[12],
                      slots[13], slots[14], slots[15], slots[16], slots[17], slots[18], slots[19],
                      slots[20], slots[21], slots[22], slots[23]);
    } catch (const host_platform::Halted&) {
        halted = true;
    }
    static_assert(kMaxArguments == 24, "one slot per argument in the call above");

    std::string written;
    if (!undo_line_ends(host_platform::transmitted(), &written)) fuzz_fail("an LF without its CR");
    if (halted != expected.fatal)
        fuzz_fail(expected.fatal ? "no fatal stop where one is due:"
                                 : "a fatal stop where none is due:",
                  std::to_string(written.size()) + " characters written");
    uint64_t length = written.size();
    if (halted) {
        if (length < kFatalText.size() ||
            written.compare(length - kFatalText.size(), kFatalText.size(), kFatalText) != 0)
            fuzz_fail("the fatal stop without its text at the end");
        length -= kFatalText.size();
    }
    if (length != expected.written)
        fuzz_fail("characters written before the end:",
                  std::to_string(length) + " written, " + std::to_string(expected.written) +
                      " due");
    return 0;
}
