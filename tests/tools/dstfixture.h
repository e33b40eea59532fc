// Statistics records written by field name, and a data folder in which the
// statistics-record tool runs in this process.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../records/satzfixture.h"
#include "../testutil.h"
#include "base/appini.h"
#include "base/os.h"
#include "records/satz.h"
#include "tools/dstmak.h"

namespace dstfixture {

namespace fs = std::filesystem;
using satzfixture::Felder;
using satzfixture::satz;

// A stock record: area, sex, group field P05, age, date Z02, then overrides.
inline std::string bestand(int area, int gg, int p05, const std::string& alter, const std::string& z02 = "20191231",
                           Felder mehr = {}) {
    std::string s = satz(dstSatzLayout, kDstSatzFelder,
                         {{"R01", "1"}, {"R02", std::to_string(area)}, {"W01", "1"}, {"Z02", z02},
                          {"P02", std::to_string(gg)}, {"P05", std::to_string(p05)}, {"A01", alter}, {"R02U2", "0"}});
    for (const auto& [name, wert] : mehr) {
        std::string t = satz(dstSatzLayout, kDstSatzFelder, {{name, wert}});
        const SatzFeld* f = satzFeldNamens(dstSatzLayout, kDstSatzFelder, name);
        s.replace(f->position - 1, f->length, t, f->position - 1, f->length);
    }
    return s;
}

// A movement record of area 1, born 1989, event 2019-06-15, with its fields.
inline std::string bewegung(Felder werte) {
    std::string s = satz(dstBewSatzLayout, kDstBewSatzFelder,
                         {{"R01", "1"}, {"R02", "1"}, {"W01", "1"}, {"Z01", "20190615"}, {"P01", "19890101"},
                          {"P02", "1"}, {"P05", "0"}, {"R02U2", "0"}});
    for (const auto& [name, wert] : werte) {
        std::string t = satz(dstBewSatzLayout, kDstBewSatzFelder, {{name, wert}});
        const SatzFeld* f = satzFeldNamens(dstBewSatzLayout, kDstBewSatzFelder, name);
        s.replace(f->position - 1, f->length, t, f->position - 1, f->length);
    }
    return s;
}

inline std::string zeilen(const std::vector<std::string>& saetze) {
    std::string s;
    for (const auto& z : saetze) s += z + "\n";
    return s;
}

// Data rows of an output table: banner, comment and column-name lines dropped.
inline std::vector<std::string> datenZeilen(const fs::path& p) {
    std::istringstream in(testutil::slurp(p));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (line.empty() || line[0] == '#' || line[0] == '"') continue;
        out.push_back(line);
    }
    return out;
}

// A working folder with App/ (the dictionary), a data folder "dst" and the
// application INI; the tool runs in the working folder.
class DstTest : public ::testing::Test {
protected:
    fs::path root, data;
    std::string altesVerzeichnis;

    void SetUp() override {
        testutil::resetAppSettings();
        root = testutil::testDir();
        data = root / "dst";
        fs::create_directories(data);
        fs::create_directories(root / "App");
        fs::copy_file(fs::path(VORANT_SOURCE_DIR) / "App" / "datadict_de.xml", root / "App" / "datadict_de.xml");
        altesVerzeichnis = fs::current_path();
        fs::current_path(root);
        ini("");
    }
    void TearDown() override {
        fs::current_path(altesVerzeichnis);
        fs::remove(fs::path(os::appDataDir()) / "vorant.ini");
        exitCode = 0;
    }
    // [RATEN] with dirDSTmak and the given lines; more sections may follow.
    void ini(const std::string& raten, const std::string& weitere = "") {
        std::ofstream(fs::path(os::appDataDir()) / "vorant.ini")
            << "[RATEN]\ndirDSTmak=" << data.string() << "\n" << raten << weitere;
    }
    void datei(const std::string& name, const std::string& text) {
        std::ofstream(data / name, std::ios::binary) << text;
    }
    int lauf(const char* mode) {
        std::vector<std::string> args = {mode};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        Dstmak tool(1, argv.data());
        return exitCode;
    }
    fs::path makro(const std::string& name) { return root / "makro" / name; }
};

}  // namespace dstfixture
