// One whole boot of a soc loader image on the emulated board of the target tests (Unicorn):
// prints the instructions from the loader's entry to the kernel's entry, counted by translated
// blocks as the target tests count them, after checking that the kernel was unpacked whole.
//
//   bench_unicorn_boot IMAGE.bin KERNEL
#include <cstdio>
#include <cstring>
#include <exception>

#include "image/host_files.h"
#include "image_boot.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IMAGE.bin KERNEL\n", argv[0]);
        return 2;
    }
    try {
        const std::vector<uint8_t> image = image::read_file(argv[1]);
        const std::vector<uint8_t> kernel = image::read_file(argv[2]);
        target::Machine m;
        target::Boot r = target::boot_image(m, image, kernel.size(), target::FirstStage{}, 1800);
        if (r.end != target::End::kernel ||
            std::memcmp(m.ram() + target::physical(target::kLoadAddress), kernel.data(),
                        kernel.size()) != 0) {
            std::fprintf(stderr, "%s: the boot did not reach the kernel whole (pc 0x%08x)\n",
                         argv[1], r.pc);
            return 1;
        }
        std::printf("%llu\n", static_cast<unsigned long long>(r.instructions));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
