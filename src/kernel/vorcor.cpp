// Entry of the forecast tool (not built yet).
#include "kernel/vorcor.h"

#include <cstdio>

int Vorcor::run(int, char**) {
    std::fprintf(stderr, "vorcor: this tool is not available yet\n");
    return 1;
}
