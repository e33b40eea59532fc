// Checks of the module-switch combination and the plain line that names the
// switches in conflict, read from the condition text of the check.
#include "kernel/modulecheck.h"

#include <cctype>
#include <string_view>
#include <vector>

#include "model/modell.h"
#include "model/switches.h"
#include "report/message.h"
#include "report/protocol.h"

namespace {

// A switch ("AUSSENWANDERUNGSDATEN", code "K") or a model size ("NTYA", no
// code) with the value the text asks for and the model's value.
struct Atom {
    std::string key, code;
    int want = 0, have = 0;
    bool holds() const { return want == have; }
    // For a model size the code is empty, so a size of 3 reads "NTYA=3", while a switch carries
    // its letter, as in "AUSSENWANDERUNGSDATEN=K1".
    std::string shown(int v) const { return key + "=" + code + std::to_string(v); }
};

// One atom, or "!(...)": not all of its atoms together.
struct Term {
    bool negated = false;
    // A plain term holds exactly one atom, which conflicts() reads as atoms[0]; only a negated
    // term can hold several.
    std::vector<Atom> atoms;
};

// Model sizes a condition may name after "C.".
const int* modelSize(const std::string& name) {
    if (name == "NTYA") return &C.NTYA;
    return nullptr;
}

// Reads a condition text into its terms; false for a text of another form.
class ConditionReader {
public:
    // A null text counts as empty and then fails at its first atom, so terms() returns false for
    // it.
    explicit ConditionReader(const char* text) : s_(text ? text : "") {}

    // On false, out may already hold the terms read before the failure, so a caller must not use
    // it then.
    bool terms(std::vector<Term>& out) {
        do {
            Term t;
            if (eat("!")) {
                t.negated = true;
                if (!eat("(") || !conjunction(t.atoms) || !eat(")")) return false;
            } else {
                t.atoms.emplace_back();
                if (!atom(t.atoms.back())) return false;
            }
            out.push_back(std::move(t));
        } while (eat("&&"));
        // Text left over after the last term makes the whole reading fail.
        skip();
        return p_ == s_.size();
    }

private:
    void skip() {
        while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    // Skips blanks, then takes the token only on a full match; otherwise p_ stays at the next
    // non-blank character and another token can be tried.
    bool eat(std::string_view token) {
        skip();
        if (s_.substr(p_, token.size()) != token) return false;
        p_ += token.size();
        return true;
    }
    bool number(int& v) {
        skip();
        std::size_t q = p_;
        while (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) ++q;
        // At least one digit and at most six, so that std::stoi cannot overflow; a sign is not
        // accepted.
        if (q == p_ || q - p_ > 6) return false;
        v = std::stoi(std::string(s_.substr(p_, q - p_)));
        p_ = q;
        return true;
    }
    std::string name() {
        std::size_t q = p_;
        while (q < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[q])) || s_[q] == '_')) ++q;
        std::string n(s_.substr(p_, q - p_));
        p_ = q;
        return n;
    }
    bool atom(Atom& a) {
        if (eat("_(")) {
            // In "_(K_1)" the letter K selects the slot, 1 becomes want and the model's current
            // switch value becomes have.
            const int slot = p_ < s_.size() ? methodeSlot(s_[p_]) : -1;
            if (slot < 0) return false;
            ++p_;
            if (!eat("_") || !number(a.want) || !eat(")")) return false;
            a.key = methodeTable[static_cast<std::size_t>(slot)].key;
            a.code = std::string(1, methodeTable[static_cast<std::size_t>(slot)].letter);
            a.have = C.methodeSwitch[static_cast<std::size_t>(slot)];
            return true;
        }
        if (!eat("C.")) return false;
        a.key = name();
        const int* v = modelSize(a.key);
        if (!v || !eat("==") || !number(a.want)) return false;
        a.have = *v;
        return true;
    }
    bool conjunction(std::vector<Atom>& atoms) {
        do {
            atoms.emplace_back();
            if (!atom(atoms.back())) return false;
        } while (eat("&&"));
        return true;
    }

    std::string_view s_;
    std::size_t p_ = 0;
};


// The parts of the line: the atoms that must hold and do not, and each
// negated combination that holds.
std::vector<std::string> conflicts(const std::vector<Term>& terms, bool plural) {
    std::vector<std::string> needed, parts;
    for (const Term& t : terms) {
        if (!t.negated) {
            const Atom& a = t.atoms[0];
            if (!a.holds()) needed.push_back(a.shown(a.want) + " (nicht " + a.code + std::to_string(a.have) + ")");
            continue;
        }
        std::vector<std::string> together;
        // "!(A && B)" is violated only when A and B both hold, so one atom that does not hold
        // clears the term.
        bool all = true;
        for (const Atom& a : t.atoms) {
            all = all && a.holds();
            together.push_back(a.shown(a.have));
        }
        if (all) parts.push_back(std::string(plural ? "schließen " : "schließt ") + andList(together) + " zusammen aus");
    }
    // All unmet atoms share one part, placed ahead of the exclusions collected in the loop.
    if (!needed.empty()) parts.insert(parts.begin(), std::string(plural ? "verlangen " : "verlangt ") + andList(needed));
    return parts;
}

}  // namespace

// Returns an empty text when either text cannot be read or no term of the condition is violated;
// refuseModules then writes no plain line.
std::string moduleConflict(const char* context, const char* condition) {
    std::vector<Term> given, checked;
    if (!ConditionReader(context).terms(given) || !ConditionReader(condition).terms(checked)) return "";
    std::vector<std::string> shown;
    for (const Term& t : given)
        for (const Atom& a : t.atoms) shown.push_back(a.shown(a.have));
    const std::vector<std::string> parts = conflicts(checked, shown.size() > 1);
    if (parts.empty()) return "";
    std::string line = "Bausteine im Widerspruch: " + andList(shown);
    // With switch K at 1, context "_(K_1)" and condition "C.NTYA == 1" in a model of size 3, the
    // line ends in "=K1 verlangt NTYA=1 (nicht 3)".
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? " " : ", und ") + parts[i];
    return line;
}

std::string andList(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // With three items, i = 1 adds a comma and i = 2, the last, adds " und ".
        if (i > 0) out += i + 1 == items.size() ? " und " : ", ";
        out += items[i];
    }
    return out;
}

std::string switchText(char letter, int value) {
    const int slot = methodeSlot(letter);
    // An unknown letter has no key, so letter 'X' with value 2 gives "X2".
    if (slot < 0) return std::string(1, letter) + std::to_string(value);
    return std::string(methodeTable[static_cast<std::size_t>(slot)].key) + "=" + letter + std::to_string(value);
}

std::string switchText(char letter) {
    const int slot = methodeSlot(letter);
    return switchText(letter, slot < 0 ? 0 : C.methodeSwitch[static_cast<std::size_t>(slot)]);
}

void refuseModules(const char* source, int line, const char* condition, const std::string& plain) {
    // CHECKE may throw or return; the plain line follows the error once on either path, and the
    // exception goes on to the caller.
    try {
        CHECKE(false, source, line, condition);
    } catch (...) {
        if (!plain.empty()) protLine(0, "%s", plain);
        throw;
    }
    if (!plain.empty()) protLine(0, "%s", plain);
}

void checkModules(bool cond, int line, const char* context, const char* condition) {
    if (cond) {
        CHECKE(true, "rkini", line, condition);
        return;
    }
    // The two texts are parsed only here, after the condition has failed.
    refuseModules("rkini", line, condition, moduleConflict(context, condition));
}
