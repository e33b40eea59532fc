// Built-in variables bound to C, user variables and the index-cell notations.
#include "expr/variables.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/numfmt.h"
#include "expr/exprstate.h"
#include "model/area.h"
#include "model/modell.h"
#include "model/switches.h"

namespace {

// Turns names of the expression language into values and reads the two notations that stand in
// place of a number in an index cell. A lookup searches exprState.userVariables first and then a
// static table whose entries pair a getter with an address, so a built-in is read from C, or
// counted, at the moment of the lookup. User variables own their arrays: storing over one or
// clearing the map frees it by its type code. A parsed irand also sets a flag in exprState, which
// stays set until resetIndexExpanded.
template <int (*F)()>
double countGetter(void*) {
    return F();
}

}  // namespace

double varGetInt(void* address) { return *static_cast<const int*>(address); }
double varGetDouble(void* address) { return *static_cast<const double*>(address); }

const std::unordered_map<std::string, VarEntry>& builtinVariables() {
    static const std::unordered_map<std::string, VarEntry> vars = [] {
        std::unordered_map<std::string, VarEntry> m;
        auto addInt = [&m](const char* name, int* field) {
            m.emplace(name, VarEntry{name, varGetInt, field});
        };
        auto addCount = [&m](const char* name, double (*getter)(void*)) {
            m.emplace(name, VarEntry{name, getter, nullptr});
        };
        addInt("$STARTJAHR", &C.STARTJAHR);
        addInt("$ENDJAHR", &C.ENDJAHR);
        addInt("$JAHR", &C.JAHR);
        // $NGZ and $NRA read the same fields as $GNGZ and $GNRA further down, so both spellings
        // give the same value.
        addInt("$NGZ", &C.GNGZ);
        addInt("$NRA", &C.GNRA);
        addInt("$NAG", &C.NAG);
        addInt("$NGG", &C.NGG);
        addInt("$NBG", &C.NBG);
        addInt("$NTYG", &C.NTYG);
        addInt("$NTYS", &C.NTYS);
        addInt("$NTYB", &C.NTYB);
        addInt("$NTYZZA", &C.NTYZZA);
        addInt("$NTYQWA", &C.NTYQWA);
        addInt("$NTYNEE", &C.NTYNEE);
        addInt("$NTYREA", &C.NTYREA);
        addInt("$NTYWBG", &C.NTYWBG);
        addInt("$NTYA", &C.NTYA);
        addInt("$G", &C.G);
        addInt("$GRND", &C.GRND);
        addInt("$GNGZ", &C.GNGZ);
        addInt("$GNTYG", &C.GNTYG);
        addInt("$GNTYS", &C.GNTYS);
        addInt("$GNTYB", &C.GNTYB);
        addInt("$GNTYZZA", &C.GNTYZZA);
        addInt("$GNTYQWA", &C.GNTYQWA);
        addInt("$GNTYNEE", &C.GNTYNEE);
        addInt("$GNTYREA", &C.GNTYREA);
        addInt("$GNTYWBG", &C.GNTYWBG);
        addInt("$GNRA", &C.GNRA);
        // GPAR is read as a double and so needs the other getter; varGetInt would take part of its
        // bytes for an int.
        m.emplace("$GPAR", VarEntry{"$GPAR", varGetDouble, &C.GPAR});
        addCount("$NMAG", countGetter<nMAG>);
        addCount("$NMBG", countGetter<nMBG>);
        addCount("$NMGG", countGetter<nMGG>);
        addCount("$NNBG", countGetter<nNBG>);
        addCount("$NNGG", countGetter<nNGG>);
        addCount("$NNTYA", countGetter<nNTYA>);
        addCount("$NCBG", countGetter<nCBG>);
        addCount("$NCGG", countGetter<nCGG>);
        addCount("$NCTYA", countGetter<nCTYA>);
        addCount("$NKBG", countGetter<nKBG>);
        addCount("$NKGG", countGetter<nKGG>);
        addCount("$NKTYA", countGetter<nKTYA>);
        // The method switches go by their bare letter, without "$". emplace keeps an existing
        // entry, so a letter that came twice would stay bound to its first switch.
        for (int i = 0; i < kMethodeCount; ++i) {
            const std::string letter(1, methodeTable[static_cast<std::size_t>(i)].letter);
            m.emplace(letter, VarEntry{letter, varGetInt, &C.methodeSwitch[static_cast<std::size_t>(i)]});
        }
        return m;
    }();
    return vars;
}

int resolveVariable(const char* name, StkPayload* value, std::uint16_t* type) {
    *type = NUM;
    // A user variable hides a built-in of the same name. For an array the caller receives the
    // map's own pointer, not a copy, and must not free it.
    if (auto it = exprState.userVariables.find(name); it != exprState.userVariables.end()) {
        *value = it->second.payload;
        *type = it->second.type;
        return 0;
    }
    const auto& vars = builtinVariables();
    if (auto it = vars.find(name); it != vars.end()) {
        value->num = it->second.getter(it->second.address);
        return 0;
    }
    return 1;
}

int setUserVariable(const char* name, StkPayload payload, std::uint16_t type) {
    auto [it, inserted] = exprState.userVariables.try_emplace(name);
    StkValue& slot = it->second;
    // Storing the pointer the slot already holds must not free it, or the variable would be left
    // with a dangling array.
    if (!inserted && isArrayType(slot.type) && slot.payload.arr != payload.arr)
        exprReleaseArray(slot.type, slot.payload.arr);
    slot.type = type;
    slot.payload = payload;
    return 0;
}

void clearUserVariables() {
    for (auto& [name, v] : exprState.userVariables)
        if (isArrayType(v.type)) exprReleaseArray(v.type, v.payload.arr);
    exprState.userVariables.clear();
}

// The code must be the one the array was built with, because void* carries no type; deleting the
// outer map frees the inner levels with it.
void exprReleaseArray(std::uint16_t type, void* arr) {
    switch (type) {
        case ARR1: delete static_cast<StkArray1*>(arr); break;
        case ARR2: delete static_cast<StkArray2*>(arr); break;
        case ARR3: delete static_cast<StkArray3*>(arr); break;
        case ARR4: delete static_cast<StkArray4*>(arr); break;
        case ARR5: delete static_cast<StkArray5*>(arr); break;
        default: break;
    }
}

std::optional<int> parseInputVariable(const char* text, const char** end) {
    // The first character is skipped unchecked and stays part of the name. Digits end a name:
    // "$JAHR2" looks up "$JAHR" and leaves *end at "2", and *end is set even if the lookup then
    // fails.
    const char* p = text + 1;
    while (std::isalpha(static_cast<unsigned char>(*p))) ++p;
    *end = p;
    const std::string name(text, p);
    StkPayload value{};
    std::uint16_t type = NUM;
    if (resolveVariable(name.c_str(), &value, &type) != 0 || type != NUM) return std::nullopt;
    return truncToInt(value.num);
}

std::optional<std::uint32_t> parseInputFunction(const char* text, const char** end) {
    const char* p = text;
    while (std::isalpha(static_cast<unsigned char>(*p))) ++p;
    // The length test refuses longer words such as "irandom(", and the parenthesis must follow
    // without a blank.
    if (static_cast<std::size_t>(p - text) != 5 || std::strncmp(text, "irand", 5) != 0 || *p != '(')
        return std::nullopt;
    ++p;
    long bounds[2];
    // strtol skips leading blanks, which is how the gap between the two numbers is passed; a blank
    // before ")" is refused.
    for (long& b : bounds) {
        char* stop = nullptr;
        b = std::strtol(p, &stop, 10);
        if (stop == p || b < 0 || b > 65535) return std::nullopt;
        p = stop;
    }
    if (*p != ')') return std::nullopt;
    *end = p + 1;
    // Set after the last check, so a refused text leaves the flag as it was. For "irand(3 7)" the
    // result is 3 * 65536 + 7 = 196615.
    setIndexExpanded();
    return static_cast<std::uint32_t>(bounds[0] * 65536 + bounds[1]);
}

bool isIndexExpanded() { return exprState.indexExpanded; }
void setIndexExpanded() { exprState.indexExpanded = true; }
void resetIndexExpanded() { exprState.indexExpanded = false; }
