// Message sink and key expansion of the lower layers until the report layer installs its own.
#include "base/diag.h"

#include <cstdio>
#include <stdexcept>

#include "base/visible.h"

namespace diag {
namespace {
Sink sink = nullptr;
Expander expander = nullptr;
}  // namespace

void setSink(Sink s) { sink = s; }
void setExpander(Expander e) { expander = e; }
std::string expand(const std::string& text) { return expander ? expander(text) : text; }

void emit(int level, const std::string& text) {
    if (sink) {
        sink(level, text);
        if (level < 3) return;
    } else {
        std::fprintf(stderr, "%s\n", visibleLines(text).c_str());
    }
    if (level >= 3) throw std::runtime_error("");
}

}  // namespace diag
