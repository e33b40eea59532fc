// One run of the map tool, shared by its attribute input (shp2plt.cpp) and
// its script phase (shp2pltskript.cpp).
#pragma once
#include <string>
#include <string_view>

#include "base/numfmt.h"
#include "tools/shp2plt.h"

struct Shp2pltLauf {
    Shp2pltOptionen opt;
    Shp2pltAttribute attr;
    bool attributeGelesen = false;  // attribute data were read
    double minWert = 1e60, maxWert = -1e60;  // of the last colour attribute
    Stopwatch uhr;

    template <class... A>
    void log(const char* fmt, const A&... a) {
        shp2pltLog(opt.base, fmt, a...);
    }
};

// text cut to at most max bytes, never inside a UTF-8 character.
std::string shpCut(std::string_view text, std::size_t max);

// Begins an open of the shapefile library: forgets the refusals of the one
// before and gives the hooks to open with: the library's own error texts
// (which name the file) shown visibly on standard error, and a file there
// but refused not passed over for the other case of its extension.
SAHooks* shpBeginOpen();
// The reason the open begun by shpBeginOpen() failed for base + ext (".dbf",
// ".shp"): that of the file refused, in either case of ext, else err.
int shpOpenFault(const std::string& base, const char* ext, int err);

// The script phase: 0 after a finished script, 1 after an error.
int shp2pltSkript(Shp2pltLauf& lauf);
