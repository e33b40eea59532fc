// Entry of the table-adjustment tool (not built yet).
#include "tools/orvelt.h"

#include <cstdio>

#include "base/os.h"

Orvelt::Orvelt(int, char**) {
    std::fprintf(stderr, "orvelt: this tool is not available yet\n");
    exitCode = 1;
}
