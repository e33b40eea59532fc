// Entry of the time-series tool (not built yet).
#include "tools/zrgem.h"

#include <cstdio>

#include "base/os.h"

Zrgem::Zrgem(int, char**) {
    std::fprintf(stderr, "zrgem: this tool is not available yet\n");
    exitCode = 1;
}
