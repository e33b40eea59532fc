// Entry of the map tool (not built yet).
#include "tools/shp2plt.h"

#include <cstdio>

#include "base/os.h"

Shp2plt::Shp2plt(int, char**) {
    std::fprintf(stderr, "shp2plt: this tool is not available yet\n");
    exitCode = 1;
}
