// Entry of the household forecast tool (not built yet).
#include "household/hhprog.h"

#include <cstdio>

#include "base/os.h"

Hhprog::Hhprog(int, char**) {
    std::fprintf(stderr, "hhprog: this tool is not available yet\n");
    exitCode = 1;
}
