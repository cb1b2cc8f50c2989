// Compiled for the target only to show that the object check refuses a library call.
#include <stddef.h>

extern "C" void* memset(void* area, int value, size_t count);

void clear(char* area, size_t count) { memset(area, 0, count); }
