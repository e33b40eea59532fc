// The option table: named numbers beginning with "$".
#include "model/options.h"

#include <cmath>
#include <string_view>

#include "base/format.h"
#include "base/numfmt.h"

// Keeps one process-wide map from option name to double; setOption stores any value unchecked, so
// optionFault has to be asked before it, and the getters never insert a missing name.
OptionTable optionTable;

void setOption(const char* name, double value) {
    if (!name) return;
    optionTable.insert_or_assign(std::string(name), value);
}

double getOptionDouble(const char* name, double dflt) {
    if (!name) return dflt;
    // The map's transparent comparator (std::less<>) lets the string_view be searched without
    // building a std::string.
    auto it = optionTable.find(std::string_view(name));
    return it == optionTable.end() ? dflt : it->second;
}

int getOptionInt(const char* name, int dflt) {
    if (!name) return dflt;
    auto it = optionTable.find(std::string_view(name));
    return it == optionTable.end() ? dflt : truncToInt(it->second);
}

bool hasOption(const char* name) {
    return name && optionTable.find(std::string_view(name)) != optionTable.end();
}

std::string optionFault(const char* name, double value) {
    if (!name || std::string_view(name) != "$MONTE_CARLO") return {};
    // NaN fails both comparisons and so gets the message; 2147483647.5 passes because its fraction
    // is cut off later, while -0.5 is refused.
    if (value >= 0 && value < 2147483648.0) return {};
    return formatChecked("$MONTE_CARLO %s ist kein Startwert: erlaubt sind 0 (deterministisch), 1 (Startwert ziehen) "
                         "und 2 bis 2147483647",
                         std::isnan(value) ? std::string("nan") : formatChecked("%.10g", value));
}

std::size_t forEachOption(const std::function<void(const char* name, double value)>& fn) {
    // fn must not erase entries or clear the table, as the loop still holds an iterator into it.
    for (const auto& e : optionTable) fn(e.first.c_str(), e.second);
    return optionTable.size();
}

std::size_t optionCount() {
    return optionTable.size();
}

void clearOptionsForTest() {
    optionTable.clear();
}

