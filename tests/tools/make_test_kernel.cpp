// Writes a kernel-like test file: make_test_kernel OUT SIZE [random]. Without "random" the bytes
// mix text, tables and noise (they compress well); with it they are all noise.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: make_test_kernel OUT SIZE [random]\n");
        return 2;
    }
    const unsigned long size = strtoul(argv[2], nullptr, 0);
    const bool random = argc > 3 && strcmp(argv[3], "random") == 0;
    FILE* f = fopen(argv[1], "wb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    unsigned x = 0x9E3779B9u;
    static const char text[] = "Linux version 0.0 (test) mips: kernel image for the loader ";
    for (unsigned long i = 0; i < size; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        int c;
        if (random || (i / 512) % 4 == 0) c = x & 0xFF;
        else if ((i / 512) % 4 == 1) c = text[i % (sizeof text - 1)];
        else c = static_cast<int>((i >> 2) & 0x3F);
        fputc(c, f);
    }
    return fclose(f) == 0 ? 0 : 1;
}
