// The option table: named numbers beginning with "$".
#include "model/options.h"

#include <string_view>

#include "base/numfmt.h"

OptionTable optionTable;

void setOption(const char* name, double value) {
    if (!name) return;
    optionTable.insert_or_assign(std::string(name), value);
}

double getOptionDouble(const char* name, double dflt) {
    if (!name) return dflt;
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

std::size_t forEachOption(const std::function<void(const char* name, double value)>& fn) {
    for (const auto& e : optionTable) fn(e.first.c_str(), e.second);
    return optionTable.size();
}

std::size_t optionCount() {
    return optionTable.size();
}

void clearOptionsForTest() {
    optionTable.clear();
}

