// Reporting from the lower layers. The report layer installs the real
// message sink and the dictionary key expansion; until then texts go to
// standard error and a level-3 report throws.
#pragma once
#include <string>

#include "base/format.h"

namespace diag {

using Sink = void (*)(int level, const std::string& text);
using Expander = std::string (*)(const std::string& text);

void setSink(Sink s);
void setExpander(Expander e);
std::string expand(const std::string& text);
// Level 0..3 as MessageLevel; level 3 does not return normally.
void emit(int level, const std::string& text);

template <class... A>
void report(int level, const char* fmt, const A&... a) {
    std::string f = expand(fmt);
    emit(level, formatChecked(f.c_str(), a...));
}

}  // namespace diag
