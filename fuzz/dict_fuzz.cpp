// Message dictionary: load the input as a dictionary file, look up the keys
// it names and expand them, and expand the input itself as a format text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "report/dict.h"
#include "fuzzutil.h"

namespace {

// The values of every id="..." attribute (at most 64).
std::vector<std::string> ids(const std::string& text) {
    std::vector<std::string> out;
    // Any id=" in the text counts, even inside a longer attribute name. The search resumes one
    // character after the last hit, so a value that itself contains id= can't hide a later hit.
    for (std::size_t at = text.find("id=\""); at != std::string::npos && out.size() < 64;
         at = text.find("id=\"", at + 1)) {
        // The 4 skips id=" itself: for id="ab" at 0, end is 6 and the value has 6 - 0 - 4 = 2
        // characters.
        std::size_t end = text.find('"', at + 4);
        if (end == std::string::npos) break;
        out.push_back(text.substr(at + 4, end - at - 4));
    }
    return out;
}

// Checks both forms of the expansion against one limit. cap counts the closing NUL, so the string
// form holds at most cap - 1 characters; buf has one byte more than cap, and that guard byte must
// keep its 0x7f.
void expandChecked(const std::string& src, std::size_t cap) {
    const std::string out = DD::expand(src, cap);
    FUZZ_CHECK(out.size() < cap);
    std::vector<char> buf(cap + 1, '\x7f');
    DD::expKey(buf.data(), cap, src.c_str());
    FUZZ_CHECK(std::memchr(buf.data(), 0, cap) != nullptr);
    FUZZ_CHECK(buf[cap] == '\x7f');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    DD::clear();
    DD::setEcho(nullptr, 0);
    const auto path = fuzz::workDir() / "datadict_fz.xml";
    fuzz::writeFile(path, text);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    static const char* const variants[] = {"NEUBAU", nullptr};
    const int rc = DD::loadStream(f, "fz", variants);
    std::fclose(f);
    FUZZ_CHECK(rc == 0 || rc == 1);

    for (const std::string& id : ids(text)) {
        const char* v = DD::getKey(id.c_str());
        FUZZ_CHECK(v != nullptr);
        FUZZ_CHECK(DD::getKey(id.c_str()) == v || std::strcmp(DD::getKey(id.c_str()), v) == 0);
        FUZZ_CHECK(DD::getKeyOr(id.c_str(), "dflt") != nullptr);
        expandChecked("@" + id + ";", 1028);
        expandChecked("x@" + id + ";y", 24);
    }
    // c_str() cuts the text at its first NUL, so both forms in expandChecked see the same source.
    expandChecked(text.substr(0, 2048).c_str(), 1028);
    expandChecked(text.substr(0, 64).c_str(), 5);
    DD::clear();
    return 0;
}
