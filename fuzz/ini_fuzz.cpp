// INI engine: parse, read every key, write, remove, rewrite to a temporary
// file and read back; the file functions on a copy of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ini.h"
#include "fuzzutil.h"

namespace {

struct Entry {
    std::string section, key, value;
};

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The names and values of every listed key, each read back.
std::vector<Entry> entries(const ini::File& f) {
    std::vector<Entry> out;
    for (const auto& s : f.sections())
        for (const auto& k : f.keys(s)) {
            std::string v;
            FUZZ_CHECK(f.get(s, k, v));
            out.push_back({s, k, v});
        }
    return out;
}

// Sets, removes, saves and loads a copy of f.
void rewrite(const ini::File& f, const std::vector<Entry>& all) {
    ini::File g = f;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string v = "v" + std::to_string(i);
        g.set(all[i].section, all[i].key, v);
        std::string got;
        FUZZ_CHECK(g.get(all[i].section, all[i].key, got) && got == v);
    }
    if (!all.empty()) {
        std::string got;
        g.removeKey(all[0].section, all[0].key);
        FUZZ_CHECK(!g.get(all[0].section, all[0].key, got));
        g.removeSection(all.back().section);
        FUZZ_CHECK(g.keys(all.back().section).empty());
    }
    const auto path = fuzz::workDir() / "rewrite.ini";
    FUZZ_CHECK(g.save(path.string()));
    // A NUL byte left in a line is refused when the file is read back.
    ini::File h;
    const bool whole = !hasNul(g.text());
    FUZZ_CHECK(h.load(path.string()) == whole);
    if (whole) FUZZ_CHECK(h.text() == g.text());
}

// A name for a new key from the input's last line: at most 12 bytes, blanks
// around it dropped (the reader drops them too).
std::string newName(const std::string& text) {
    std::size_t nl = text.rfind('\n', text.empty() ? 0 : text.size() - 2);
    std::string n = text.substr(nl == std::string::npos ? 0 : nl + 1, 12);
    while (!n.empty() && (n.back() == ' ' || n.back() == '\t' || n.back() == '\n')) n.pop_back();
    while (!n.empty() && (n[0] == ' ' || n[0] == '\t')) n.erase(0, 1);
    return n;
}

// The file functions on a copy of the input: a new key loses nothing, a name
// is written exactly when it is writable, and then reads back. A file with
// a NUL byte does not load and is never rewritten.
void fileFunctions(const std::string& text, const std::vector<Entry>& all) {
    const std::string path = (fuzz::workDir() / "file.ini").string();
    fuzz::writeFile(path, text);
    if (hasNul(text)) {
        ini::File refused;
        FUZZ_CHECK(!refused.load(path) && !refused.missing() && refused.fault().line > 0);
        FUZZ_CHECK(!ini::putString("FUZZ", "NEWKEY", "1", path));
        FUZZ_CHECK(fuzz::readFile(path) == text);
        return;
    }
    const bool first = !all.empty() && !hasNul(all[0].section) && ini::File::writableName(all[0].section);
    const std::string section = first ? all[0].section : "FUZZ";
    FUZZ_CHECK(ini::putString(section.c_str(), "NEWKEY", "1", path));
    FUZZ_CHECK(ini::getString(path, section.c_str(), "NEWKEY", "") == "1");
    ini::File after;
    FUZZ_CHECK(after.load(path));
    for (const auto& e : all) {
        std::string v;
        FUZZ_CHECK(after.get(e.section, e.key, v));
    }
    const std::string name = newName(text);
    if (name.empty() || hasNul(name)) return;
    const bool writable = ini::File::writableName(name);
    FUZZ_CHECK(ini::putString(section.c_str(), name.c_str(), "x1", path) == writable);
    if (writable) FUZZ_CHECK(ini::getString(path, section.c_str(), name.c_str(), "") == "x1");
    FUZZ_CHECK(ini::putString(name.c_str(), "k", "x2", path) == writable);
    if (writable) FUZZ_CHECK(ini::getString(path, name.c_str(), "k", "") == "x2");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ini::File f;
    f.parse(text);
    FUZZ_CHECK(f.text() == text);  // every line is kept as it was
    const std::vector<Entry> all = entries(f);
    rewrite(f, all);
    fileFunctions(text, all);
    return 0;
}
