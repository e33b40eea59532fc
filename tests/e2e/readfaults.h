// Read faults of every input: a table of readers × faults, each run as the
// user runs the tool. An unclosed quote, a character after a closing quote,
// a NUL byte, an I/O error in mid-file (one failing stream for every reader,
// tests/ioerror) or a line cut where its writer stopped: the run ends with
// exit 1 and a message naming the file and the damaged line, and writes no
// result as if the input were whole.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace e2e {

enum class Fault { UnclosedQuote, AfterQuote, Nul, IoError, CutLine };

inline const char* faultName(Fault f) {
    switch (f) {
    case Fault::UnclosedQuote: return "unclosed quote";
    case Fault::AfterQuote: return "character after a closing quote";
    case Fault::Nul: return "NUL byte";
    case Fault::IoError: return "I/O error";
    case Fault::CutLine: return "line cut by its writer";
    }
    return "?";
}

constexpr Fault kEveryFault[] = {Fault::UnclosedQuote, Fault::AfterQuote, Fault::Nul, Fault::IoError, Fault::CutLine};

// The variables that make the file named by name (the end of its path)
// fail with EIO after its first bytes, in a program started with them.
inline std::vector<std::pair<std::string, std::string>> ioErrorEnv(const std::string& name, long long afterBytes) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The shim stands before the sanitizers' runtime in the library order.
    std::string asanOptions = asan && *asan ? std::string(asan) + ":" : "";
    return {{"LD_PRELOAD", VORANT_IOERROR_LIB},
            {"VORANT_TEST_IOERROR", name + ":" + std::to_string(afterBytes)},
            {"ASAN_OPTIONS", asanOptions + "verify_asan_link_order=0"}};
}

// One reader: its inputs, the call that reads it, the line damaged and
// what the run must show.
struct ReaderCase {
    std::string name{};
    // Writes fresh inputs below the working folder (given).
    std::function<void(const std::string& work)> inputs;
    std::vector<std::string> args{};
    std::string file{};  // the input damaged, relative to the working folder
    int line = 0;      // its line damaged, counted from 1
    // Where in the line the fault goes (bytes from its start; a quote also
    // at its start): npos for its first separator, as in a table.
    std::size_t at = std::string::npos;
    // Where the message stands besides standard output and error: a file
    // relative to the working folder (removed before each run), or "".
    std::string log{};
    // The place as the message names it, with %d for the line, e.g.
    // "gem.csv, Zeile %d".
    std::string place{};
    // Results that must not be written (relative to the working folder).
    std::vector<std::string> results{};
    std::vector<Fault> faults{std::begin(kEveryFault), std::end(kEveryFault)};
};

// text with the fault put into its line (counted from 1) at byte at of the
// line, or at its first separator (npos): the damaged text and, for an I/O
// error, the offset where reading fails.
inline std::pair<std::string, long long> damaged(std::string text, int line, Fault fault,
                                                 std::size_t at = std::string::npos, char separator = ';') {
    std::size_t begin = 0;
    for (int l = 1; l < line; ++l) {
        begin = text.find('\n', begin);
        if (begin == std::string::npos) return {text, -1};
        ++begin;
    }
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::size_t sep = at == std::string::npos ? text.find(separator, begin) : begin + at;
    if (sep == std::string::npos || sep > end) sep = end;
    switch (fault) {
    case Fault::UnclosedQuote: text.insert(begin, "\"abc"); break;
    case Fault::AfterQuote:
        text.insert(sep, "\"x");
        text.insert(begin, "\"");
        break;
    case Fault::Nul: text.insert(sep, std::string(1, '\0')); break;
    case Fault::IoError: return {text, static_cast<long long>(sep)};
    case Fault::CutLine: text.resize(sep + 1); break;
    }
    return {text, -1};
}

class ReadFaultRun : public RunnerTest {
protected:
    std::string work() const { return dir + "/work"; }

    // The application INI of the demo town: the C locale, ";" between
    // fields, and the sections of more.
    void demoSettings(const std::string& more = "") {
        writeFile(dir + "/config/vorant/vorant.ini",
                  "[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n"
                  "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\n" + more);
    }
    // The demo town over one period, in <work>/data.
    void demoTown(const std::string& work) {
        std::filesystem::copy(VORANT_SOURCE_DIR "/examples/demo/data", work + "/data",
                              std::filesystem::copy_options::recursive);
        std::string ini = slurp(work + "/data/demo.ini");
        ini.replace(ini.find("ENDJAHR=2039"), 12, "ENDJAHR=2025");
        writeFile(work + "/data/demo.ini", ini);
    }

    // Runs every case whole, which writes its results, and with every fault
    // it lists.
    void expectEveryFaultStops(const std::vector<ReaderCase>& cases) {
        for (const ReaderCase& c : cases) {
            {
                SCOPED_TRACE(c.name + ", whole");
                std::filesystem::remove_all(work());
                std::filesystem::create_directories(work());
                c.inputs(work());
                const Result r = run(VORANT_BIN, c.args);
                EXPECT_EQ(r.code, 0) << r.out << r.err;
                for (const std::string& result : c.results)
                    EXPECT_TRUE(std::filesystem::exists(work() + "/" + result)) << result;
            }
            for (Fault fault : c.faults) {
                SCOPED_TRACE(c.name + ", " + faultName(fault));
                std::filesystem::remove_all(work());
                std::filesystem::create_directories(work());
                c.inputs(work());
                const std::string path = work() + "/" + c.file;
                const auto [text, failAt] = damaged(slurp(path), c.line, fault, c.at);
                writeFile(path, text);
                // A log outside the working folder keeps no earlier run's lines.
                if (!c.log.empty()) std::filesystem::remove(work() + "/" + c.log);
                const Result r = run(VORANT_BIN, c.args,
                                     fault == Fault::IoError ? ioErrorEnv(c.file, failAt)
                                                             : std::vector<std::pair<std::string, std::string>>{});
                const std::string shown = r.out + r.err + (c.log.empty() ? "" : slurp(work() + "/" + c.log));
                char place[512];
                std::snprintf(place, sizeof place, c.place.c_str(), c.line);
                EXPECT_EQ(r.code, 1) << shown;
                EXPECT_NE(shown.find(place), std::string::npos) << place << "\n" << shown;
                for (const std::string& result : c.results)
                    EXPECT_FALSE(std::filesystem::exists(work() + "/" + result)) << result;
            }
        }
    }
};

// The tables of the demo town: its settings written at set-up.
class DemoReadFaultRun : public ReadFaultRun {
protected:
    void SetUp() override {
        ReadFaultRun::SetUp();
        demoSettings();
    }
};

}  // namespace e2e
