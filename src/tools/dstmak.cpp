// Entry of the statistics-record tool (not built yet).
#include "tools/dstmak.h"

#include <cstdio>

#include "base/os.h"

Dstmak::Dstmak(int, char**) {
    std::fprintf(stderr, "dstmak: this tool is not available yet\n");
    exitCode = 1;
}
