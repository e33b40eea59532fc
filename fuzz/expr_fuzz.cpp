// Expression language: the input as statements, then the same text as the
// value cell of a table row over a range of three index values.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "data/fnread.h"
#include "data/fnindex.h"
#include "data/fntable.h"
#include "fuzzutil.h"
#include "model.h"

namespace fs = std::filesystem;

namespace {

// The keyed tables and texts of the tests, for read, eval_file and friends.
const fs::path& dataDir() {
    static const fs::path dir = [] {
        fs::path d = fuzz::workDir() / "expr";
        fs::create_directories(d);
        for (const auto& e : fs::directory_iterator(fs::path(VORANT_TEST_DATA) / "expr/fixtures/keyed"))
            fs::copy_file(e.path(), d / e.path().filename(), fs::copy_options::overwrite_existing);
        return d;
    }();
    return dir;
}

void statements(const std::string& text) {
    ExprParser p;
    exprInit(&p, nullptr);
    const char* at = text.c_str();
    do {
        const char* from = at;
        try {
            at = exprCompile(&p, at);
            (void)exprRun(&p, nullptr, 0, 0);
        } catch (const std::runtime_error& e) {
            fuzz::expectParserError(e);
            FUZZ_CHECK(exprState.valueStack.empty());  // also an error leaves nothing behind
            break;  // the rest of the text follows no known statement start
        }
        FUZZ_CHECK(exprState.valueStack.empty());  // a statement leaves nothing behind
        FUZZ_CHECK(at > from || *at == '\0');
    } while (*at != '\0');
    FUZZ_CHECK(exprReader == nullptr);
}

std::string quoted(const std::string& text) {
    std::string q = "\"";
    for (char c : text) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

void rows(const std::string& text) {
    fuzz::writeFile(dataDir() / "bgwr2016.csv", "0..2;" + quoted(text) + "\n");
    Vec1 a(3);
    const int dims[5] = {3, 1, 1, 1, 1};
    FnReadResult r;
    try {
        fnReadTable(&r, 0, &a, false, 1, dims, {"T", "N"}, 1);
    } catch (const std::runtime_error& e) {
        fuzz::expectParserError(e);
    }
    FUZZ_CHECK(fnCurrentReader == nullptr);
    FUZZ_CHECK(exprReader == nullptr);
    FUZZ_CHECK(exprState.valueStack.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string cstr = text.substr(0, text.find('\0'));
    dataDir();
    fuzzmodel::open("expr", 2);
    C.AUSGABE_PROTOKOLL = 2;
    C.AUSGABE_EINZELWERTE = 0;
    C.JAHR = C.STARTJAHR = 2016;
    fnInitTable();
    statements(cstr);
    clearUserVariables();
    rows(cstr);
    fuzzmodel::close();
    return 0;
}
