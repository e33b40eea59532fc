// Fixed-width statistics records written by field name.
#pragma once
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

#include "records/satz.h"

namespace satzfixture {

using Felder = std::initializer_list<std::pair<const char*, std::string>>;

// A record of blanks with the given fields: digits shorter than the field
// are zero-padded on the left, other texts left-aligned.
inline std::string satz(const SatzFeld* layout, int n, Felder werte) {
    std::string s(kSatzLaenge, ' ');
    for (const auto& [name, wert] : werte) {
        const SatzFeld* f = satzFeldNamens(layout, n, name);
        if (!f) throw std::logic_error(name);
        std::string v = wert;
        bool ziffern = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
        if (static_cast<int>(v.size()) < f->length) {
            if (ziffern) v.insert(0, static_cast<size_t>(f->length) - v.size(), '0');
            else v.resize(static_cast<size_t>(f->length), ' ');
        }
        s.replace(static_cast<size_t>(f->position - 1), static_cast<size_t>(f->length), v, 0,
                  static_cast<size_t>(f->length));
    }
    return s;
}

}  // namespace satzfixture
