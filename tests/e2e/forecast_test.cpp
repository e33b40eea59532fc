// Whole forecasts of natural change and migration as a process: the demo town and a small
// fixture, serial and parallel, dense and sparse, Monte-Carlo replays, the
// balance of every area and cell, faulty inputs.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "../feed.h"
#include "../quotedcells.h"
#include "runner.h"

namespace fs = std::filesystem;

namespace {

using e2e::Result;

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> v;
    std::string f;
    std::istringstream in(s);
    while (std::getline(in, f, sep)) v.push_back(f);
    if (!s.empty() && s.back() == sep) v.push_back("");
    return v;
}

// The lines of text sorted, each without the level's mark that prot.tmp
// puts before it.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines = split(std::regex_replace(text, std::regex("(^|\n)!(h|w|e)"), "$1"), '\n');
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Data lines of a result file (comment lines left out), split at ';'.
std::vector<std::vector<std::string>> rows(const std::string& path) {
    std::vector<std::vector<std::string>> r;
    std::istringstream in(e2e::slurp(path));
    std::string l;
    while (std::getline(in, l))
        if (!l.empty() && l[0] != '#' && l.rfind("\xEF\xBB\xBF", 0) != 0) r.push_back(split(l, ';'));
    return r;
}

// Sets key=value in the model INI of the demo town (the key must be there).
void setKey(const std::string& path, const std::string& key, const std::string& value) {
    const std::string ini = e2e::slurp(path);
    const std::regex line("(^|\n)" + key + "=[^\n]*");
    ASSERT_TRUE(std::regex_search(ini, line)) << key;
    std::ofstream(path, std::ios::binary) << std::regex_replace(ini, line, "$1" + key + "=" + value);
}

void setKeys(const std::string& path, const std::vector<std::pair<std::string, std::string>>& keys) {
    for (const auto& [key, value] : keys) setKey(path, key, value);
}

// The links of every page of a protocol folder that lead nowhere: a file
// that does not exist, or an anchor "#n" that the page does not hold.
// Addresses with a scheme other than file: are left alone. counts receives
// pages and links.
std::vector<std::string> brokenLinks(const fs::path& prot, std::pair<int, int>* counts = nullptr) {
    static const std::regex link("(?:href|src)=\"([^\"]*)\"");
    std::vector<std::string> broken;
    int pages = 0, links = 0;
    for (const auto& e : fs::directory_iterator(prot)) {
        const std::string ext = e.path().extension().string();
        if (ext != ".htm" && ext != ".html") continue;
        ++pages;
        const std::string page = e2e::slurp(e.path().string());
        for (std::sregex_iterator m(page.begin(), page.end(), link), end; m != end; ++m) {
            const std::string target = (*m)[1];
            ++links;
            const bool local = target.rfind("file://", 0) == 0;
            if (!local && target.find("://") != std::string::npos) continue;
            const std::size_t hash = target.find('#');
            const std::string file = target.substr(0, hash);
            const fs::path path = local ? fs::path(file.substr(7)) : file.empty() ? e.path() : prot / file;
            bool ok = fs::exists(path);
            if (ok && hash != std::string::npos) {
                const std::string id = target.substr(hash + 1), text = e2e::slurp(path.string());
                ok = text.find("id=" + id + " ") != std::string::npos || text.find("id=" + id + ">") != std::string::npos ||
                     text.find("id=\"" + id + "\"") != std::string::npos;
            }
            if (!ok) broken.push_back(e.path().filename().string() + ": " + target);
        }
    }
    if (counts) *counts = {pages, links};
    return broken;
}

// The faults of a page's links: a link opened inside another, a link with an
// address but no text, a link left open.
std::vector<std::string> linkFaults(const std::string& page) {
    static const std::regex tag("<a[ >]|</a>"), markup("<[^>]*>");
    std::vector<std::string> faults;
    bool open = false;
    std::string opening;
    std::size_t textFrom = 0;
    for (std::sregex_iterator m(page.begin(), page.end(), tag), end; m != end; ++m) {
        const std::size_t at = static_cast<std::size_t>(m->position());
        if ((*m)[0] == "</a>") {
            const std::string text = std::regex_replace(page.substr(textFrom, at - textFrom), markup, "");
            if (open && opening.find(" href=") != std::string::npos &&
                text.find_first_not_of(" \t\n") == std::string::npos)
                faults.push_back("no text: " + page.substr(textFrom - opening.size(), at + 4 - textFrom + opening.size()));
            open = false;
            continue;
        }
        const std::size_t close = page.find('>', at);
        if (open) faults.push_back("a link in the link " + opening + ": " + page.substr(at, close - at + 1));
        opening = page.substr(at, close - at + 1);
        open = true;
        textFrom = close + 1;
    }
    if (open) faults.push_back("not closed: " + opening);
    return faults;
}

// The faults of a page's markup: a list item outside a list, a close that
// does not close the last element opened, an element left open. Elements
// without an end tag (br, img, meta, ...) are left out.
std::vector<std::string> markupFaults(const std::string& page) {
    static const std::set<std::string> noEnd{"br", "hr", "img", "meta", "link", "input", "col", "wbr"};
    std::vector<std::string> faults, open;
    for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
        const bool closing = page.compare(at + 1, 1, "/") == 0;
        std::size_t end = at + (closing ? 2 : 1);
        while (end < page.size() && std::isalnum(static_cast<unsigned char>(page[end]))) ++end;
        std::string name = page.substr(at + (closing ? 2 : 1), end - at - (closing ? 2 : 1));
        if (name.empty() || end >= page.size() || (page[end] != '>' && page[end] != ' ')) continue;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (noEnd.count(name)) continue;
        const std::string where = " at byte " + std::to_string(at);
        if (!closing) {
            if (name == "li" && (open.empty() || open.back() != "ol")) faults.push_back("<li> outside a list" + where);
            open.push_back(name);
        } else if (open.empty() || open.back() != name) {
            faults.push_back("</" + name + "> closes " + (open.empty() ? "nothing" : "<" + open.back() + ">") + where);
        } else {
            open.pop_back();
        }
    }
    for (const std::string& name : open) faults.push_back("<" + name + "> left open");
    return faults;
}

// Every page of a protocol folder and prot.tmp beside it, with what differs
// from run to run masked: time stamps, durations and the word that names
// serial or parallel loops.
std::map<std::string, std::string> protocolFiles(const fs::path& runFolder) {
    static const std::regex stamp("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}"),
        duration("[0-9]+\\.[0-9]+ ?s\\b"), loops(", (seriell|parallel),");
    std::map<std::string, std::string> files;
    auto masked = [&](const fs::path& p) {
        std::string text = e2e::slurp(p.string());
        text = std::regex_replace(text, stamp, "<time>");
        text = std::regex_replace(text, duration, "<duration>");
        return std::regex_replace(text, loops, ", <loops>,");
    };
    for (const auto& e : fs::directory_iterator(runFolder / "prot")) files[e.path().filename().string()] = masked(e.path());
    files["../prot.tmp"] = masked(runFolder / "prot.tmp");
    return files;
}

// Everything a demo run must show: no hint from its own data (the one left
// is the advice on its integer start population), no warning or error, no
// gnuplot note on the console, every link of the protocol resolved, and the
// time series in the list of outputs.
void expectCleanDemo(const Result& r, const std::string& runFolder) {
    EXPECT_NE(r.out.find("Ende der Prognose: 1 Hinweise, 0 Warnungen, 0 Fehler"), std::string::npos) << r.out;
    const std::string index = e2e::slurp(runFolder + "/prot/index.html");
    const std::regex hint("class=hint>Hinweis [0-9]+: ([^<]*)<");
    std::vector<std::string> hints;
    for (std::sregex_iterator m(index.begin(), index.end(), hint), end; m != end; ++m) hints.push_back((*m)[1]);
    EXPECT_EQ(hints, std::vector<std::string>{
                         "Dünn besetzte ganzzahlige Anfangsbevölkerung: eine Monte-Carlo-Simulation wäre angemessen"});
    EXPECT_EQ(r.err.find("decimal_sign"), std::string::npos) << r.err;
    std::pair<int, int> counts;
    EXPECT_EQ(brokenLinks(runFolder + "/prot", &counts), std::vector<std::string>{});
    EXPECT_GT(counts.first, 1000);
    EXPECT_GT(counts.second, 1000);
    EXPECT_NE(e2e::slurp(runFolder + "/prot/out.htm").find("<a href=\"../zr_gem.csv\""), std::string::npos);
}

class Forecast : public e2e::RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        fs::create_directory_symlink(VORANT_SOURCE_DIR "/App", work() + "/App");
        writeAppIni();
    }
    // The app INI of the demo town with the locale given.
    void writeAppIni(const std::string& locale = "C") {
        writeFile(dir + "/config/vorant/vorant.ini", "[DEFAULTS]\nDirectory=data/\nVersion=demo\nRelease=2.1.7\n"
                                                     "[CSV]\nLaendereinstellung=" + locale + "\nSpaltentrennzeichen=;\n");
    }
    std::string work() const { return dir + "/work"; }
    std::string data() const { return work() + "/data"; }
    std::string runFolder() const { return data() + "/demo"; }
    std::string ini;  // the model INI as written, before the runs
    void demo() {
        ini.clear();
        fs::remove_all(data());
        fs::copy(VORANT_SOURCE_DIR "/examples/demo/data", data(), fs::copy_options::recursive);
    }
    // A small model: three areas, NAG 4, five years.
    void fixture(const std::string& defaults = "") {
        ini.clear();
        fs::remove_all(data());
        writeFile(data() + "/demo.ini", "[DEFAULTS]\n" + defaults +
                                            "STARTJAHR=2020\nENDJAHR=2024\nABEW=1\nABEWGEM=1\nDIFF_G=2\nPYRAMIDE=1\n"
                                            "[METHODE]\nRELEASE=2.1\nNAG=4\nNBG=2\nNGG=2\nBEVGRPWECHSEL=W1\n");
        writeFile(data() + "/reftyp.csv",
                  "#GKZ;Name;TYG;TYS;TYB;TYZZA;TYQWA;TYNEE;TYREA;TYWBG;TYAGF;TYHH;RA\n"
                  "101;Nord;1;1;1;1;1;1;1;1;1;1;1\n102;Ost;1;2;1;1;1;1;1;1;0;1;1\n205;Sued;2;2;1;1;1;1;1;1;1;1;2\n");
        writeFile(data() + "/gem2019.csv", "2019;101;1;1..2;0..3;40\n2019;102;1..2;2;1..3;25\n2019;205;2;1;0..2;13\n");
        writeFile(data() + "/fruc2020.csv", "1;1..2;1..2;0.3\n2;1..2;1;0.45\n");
        writeFile(data() + "/strb2020.csv", "1..2;1..2;1..2;0..2;0.02\n1..2;1..2;1..2;3;0.3\n");
        writeFile(data() + "/bgwr2020.csv", "1;1;2;1..2;0..3;0.05\n1;2;1;1..2;0..3;0.1\n1;1;1;1..2;0..3;0\n1;2;2;1..2;0..3;0\n");
    }
    Result vorcor(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"vorcor", "-v", "demo"});
        return run(VORANT_BIN, args, {{"PATH", dir + "/config"}});
    }
    // Every CSV of the run folder, banner time stamps masked.
    std::map<std::string, std::string> results() {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::directory_iterator(runFolder())) {
            if (e.path().extension() != ".csv") continue;
            m[e.path().filename().string()] = withoutTimeStamps(e2e::slurp(e.path().string()));
        }
        return m;
    }
    static std::string withoutTimeStamps(const std::string& table) {
        std::istringstream in(table);
        std::string text, l;
        while (std::getline(in, l)) text += (l.rfind("#VORANT", 0) == 0 ? "#VORANT" : l) + "\n";
        return text;
    }
    // A run with the statements of notes (run while the model loads, so
    // that no -o switches the parallel loops on).
    std::map<std::string, std::string> runWith(std::vector<std::string> args, const std::string& notes = "") {
        if (ini.empty()) ini = e2e::slurp(data() + "/demo.ini");
        writeFile(data() + "/demo.ini", ini + (notes.empty() ? "" : "[NOTIZ]\n000=!" + notes + "\n"));
        fs::remove_all(runFolder());
        Result r = vorcor(args);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        return results();
    }
};

// The movement tables written in one storage form only.
std::map<std::string, std::string> withoutCellMovements(std::map<std::string, std::string> m) {
    std::erase_if(m, [](const auto& e) { return e.first.rfind("bew", 0) == 0 && e.first.rfind("bewg", 0) != 0 &&
                                               e.first.rfind("bewagg", 0) != 0; });
    return m;
}

// Migration across the border for the fixture: out-migration rates, in-migration
// quotas times a yearly total, allocation quotas.
void migrationInputs(const std::function<void(const std::string&, const std::string&)>& write,
                     const std::string& data) {
    std::string ini = e2e::slurp(data + "/demo.ini");
    ini += "NTYA=2\nBEVOELKERUNGSBEWEGUNGEN=T1\nAUSSENWANDERUNGSDATEN=K1\n";
    write(data + "/demo.ini", ini);
    write(data + "/wegz2020.csv", "1;1..2;1..2;1..2;0..3;0.04\n");
    write(data + "/zudq2020.csv", "1..2;1..2;1..2;0..3;0.03125\n");
    write(data + "/zuvol.csv", "2020..2024;1;1;1;9\n");
    write(data + "/zuaq2020.csv", "1..2;1;1..2;1..2;0..3;1\n");
}

// The joint adjustment of out- and in-migration to a target works on the
// out-migration from rates; per-area out-migration data (C6) end the run at
// the module check, naming the switches, whatever the target.
TEST_F(Forecast, JointAdjustmentRefusesPerAreaOutMigration) {
    const struct {
        const char* target;
        const char* file;
        const char* table;
        const char* switches;
    } targets[] = {
        {"ZIELWERT_BESTAND=M1", "/eckreg.csv", "2020..2024;1;1;0;150\n", "Module A 1, B 1, M 1, N 0 mit C 6: "},
        {"ZIELWERT_BESTAND=M2", "/eckreg.csv", "2020..2024;1..2;1..2;0..3;9\n", "Module A 1, B 1, M 2, N 0 mit C 6: "},
        {"ZIELWERT_AUSSENWANDERUNGSSALDO=N1", "/saldvol.csv", "2020..2024;1;1;1;5\n",
         "Module A 1, B 1, M 0, N 1 mit C 6: "},
    };
    const std::string why = "die gemeinsame Anpassung von Wegzug und Zuzug braucht die Wegzüge nach Herkunftstyp "
                            "aus den Raten; die Wegzüge je Gebiet (C6) lassen sich nicht anpassen: ZIELWERT_WEGZUG=C0 "
                            "bis C5 setzen\n";
    for (const auto& t : targets) {
        for (const std::string c : {"C0", "C6"}) {
            SCOPED_TRACE(std::string(t.target) + " " + c);
            fixture("ENDJAHR=2021\n");
            migrationInputs([this](const std::string& p, const std::string& x) { writeFile(p, x); }, data());
            writeFile(data() + "/demo.ini", e2e::slurp(data() + "/demo.ini") + "ANPASSUNG_WEGZUG=A1\n" +
                                                "ANPASSUNG_ZUZUG=B1\nZIELWERT_WEGZUG=" + c + "\n" + t.target + "\n");
            writeFile(data() + t.file, t.table);
            writeFile(data() + "/wegv2020.csv", "2020;101..205;1;1..2;1..2;0..3;0.5\n");
            fs::remove_all(runFolder());
            Result r = vorcor();
            if (c == "C0") {
                EXPECT_EQ(r.code, 0) << r.out << r.err;
                EXPECT_TRUE(fs::exists(runFolder() + "/gem2021.csv"));
                const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
                EXPECT_NE(page.find("Summen vor und nach der Anpassung: Fortzüge"), std::string::npos);
                continue;
            }
            EXPECT_EQ(r.code, 1) << r.out << r.err;
            EXPECT_NE(r.out.find(t.switches + why), std::string::npos) << r.out;
            EXPECT_FALSE(fs::exists(runFolder() + "/gem2020.csv"));
        }
    }
}

// Switches of the demo town that cannot work together end the run at the
// module check: the failed check's line, then what the switches need. Bounds
// without internal migration run with a warning.
TEST_F(Forecast, SwitchCombinationsSayWhatTheyNeed) {
    const std::string netNeeds = " (ZIELWERT_AUSSENWANDERUNGSSALDO=N%, saldvol.csv) bestimmen die Zuzüge über deren "
                                 "Anpassung und brauchen ANPASSUNG_ZUZUG=B1, AUSSENWANDERUNGSDATEN=";
    const auto net = [&](const char* n, const char* level, const char* k, const char* here) {
        std::string needs = netNeeds;
        needs.replace(needs.find('%'), 1, n);
        return std::string("Die Zielwerte des Wanderungssaldos ") + level + needs + k +
               ", ANPASSUNG_WEGZUG=A0 und ZIELWERT_WEGZUG=C0 (hier " + here + ")\n";
    };
    const std::string sameLevels = "C.DR2ZA.size() == C.BR21WS.size() && C.BR21WS.size() == DR2W.size() && "
                                   "C.DR2ZA[0].size() == C.BR21WS[0].size() && C.BR21WS[0].size() == DR2W[0].size() && "
                                   "C.DR2ZA[0][0].size() == C.BR21WS[0][0].size() && C.BR21WS[0][0].size() == "
                                   "DR2W[0][0].size()\n";
    const struct {
        std::vector<std::pair<std::string, std::string>> keys;
        int code;
        std::string console;  // the check's condition and the plain line, or the error
        std::string warning;  // in the protocol
    } cases[] = {
        {{{"ANPASSUNG_ZUZUG", "B1"}, {"ZIELWERT_AUSSENWANDERUNGSSALDO", "N2"}},
         1,
         "(K_() > K_1) && _(A_0) && _(C_0)\n" + net("2", "je Außentyp", "K2", "AUSSENWANDERUNGSDATEN=K1"),
         ""},
        {{{"ZIELWERT_AUSSENWANDERUNGSSALDO", "N2"}},
         1,
         sameLevels + net("2", "je Außentyp", "K2", "ANPASSUNG_ZUZUG=B0 und AUSSENWANDERUNGSDATEN=K1"),
         ""},
        {{{"ZIELWERT_AUSSENWANDERUNGSSALDO", "N4"}},
         1,
         sameLevels + net("4", "je Außentyp, Bevölkerungsgruppe und Geschlecht", "K4 oder K5",
                          "ANPASSUNG_ZUZUG=B0 und AUSSENWANDERUNGSDATEN=K1"),
         ""},
        {{{"ZIELWERT_WEGZUG", "C1"}, {"ZIELWERT_AUSSENWANDERUNGSSALDO", "N3"}},
         1,
         "N_() < N_2\nDie Zielwerte des Wegzugs (ZIELWERT_WEGZUG=C1, wegvol.csv) und die Zielwerte des "
         "Wanderungssaldos je Außentyp und Bevölkerungsgruppe (ZIELWERT_AUSSENWANDERUNGSSALDO=N3) schließen sich "
         "aus: ZIELWERT_WEGZUG=C0 oder ZIELWERT_AUSSENWANDERUNGSSALDO=N0 bzw. N1 setzen\n",
         ""},
        // A model of joint adjustment with the in-migration adjustment left out.
        {{{"ANPASSUNG_WEGZUG", "A1"}, {"ZIELWERT_BESTAND", "M1"}, {"ZIELWERT_WEGZUG", "C2"}},
         1,
         "_(C_0)\nDie Anpassung des Wegzugs allein (ANPASSUNG_WEGZUG=A1 mit ANPASSUNG_ZUZUG=B0) skaliert die "
         "Wegzüge aus den Raten und braucht ZIELWERT_WEGZUG=C0 (hier ZIELWERT_WEGZUG=C2); mit ANPASSUNG_ZUZUG=B1 "
         "passt die gemeinsame Anpassung auch die Wegzüge nach C1 bis C5 an\n",
         ""},
        {{{"ANPASSUNG_WEGZUG", "A1"}, {"ZIELWERT_BESTAND", "M1"}, {"ZIELWERT_AUSSENWANDERUNGSSALDO", "N3"}},
         1,
         "_(N_0)\nDie Anpassung des Wegzugs an die Zielbevölkerung (ANPASSUNG_WEGZUG=A1, ZIELWERT_BESTAND=M1 und "
         "ANPASSUNG_ZUZUG=B0) nimmt keinen Zielwert des Wanderungssaldos: ZIELWERT_AUSSENWANDERUNGSSALDO=N0 setzen "
         "(hier ZIELWERT_AUSSENWANDERUNGSSALDO=N3)\n",
         ""},
        {{{"BINNENWANDERUNG", "I0"}},
         1,
         "NEUBAU=D1 und RUECKBAU=E1: Neubau und Rückbau bewegen Personen innerhalb der Region und brauchen die "
         "Binnenwanderung: BINNENWANDERUNG=I1 setzen (hier BINNENWANDERUNG=I0)\n",
         ""},
        {{{"BINNENWANDERUNG", "I0"}, {"NEUBAU", "D0"}, {"RUECKBAU", "E0"}},
         0,
         "0 Fehler",
         "ZIELWERTE=P1 ohne Binnenwanderung (BINNENWANDERUNG=I0): die Grenzen je Gebiet aus eckgem.csv werden nicht "
         "eingehalten, nur mit dem Ergebnis verglichen; eingehalten werden sie erst mit BINNENWANDERUNG=I1<"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.back().first + "=" + c.keys.back().second);
        demo();
        setKeys(data() + "/demo.ini", {{"ENDJAHR", "2025"}, {"PLOT_DATEN", "0"}});
        setKeys(data() + "/demo.ini", c.keys);
        Result r = vorcor();
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.console), std::string::npos) << r.out;
        // A failed check of the step names its source and line.
        if (c.console.find("_(") != std::string::npos || c.console.find(".size()") != std::string::npos) {
            EXPECT_TRUE(std::regex_search(r.out, std::regex("\nrkirw: [0-9]+: [^\n]+\n[A-Z]"))) << r.out;
        }
        if (c.code != 0) {
            EXPECT_FALSE(fs::exists(runFolder() + "/gem2025.csv"));
            continue;
        }
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        EXPECT_NE(page.find("Warnung 1: " + c.warning), std::string::npos);
    }
}

// Tables saved with CR line ends (as older spreadsheets do) or CR LF give the
// results of the tables with LF; so does the model INI with them.
TEST_F(Forecast, CrAndCrLfLineEndsReadAsLf) {
    fixture();
    std::map<std::string, std::string> lf;
    for (const auto& e : fs::directory_iterator(data())) lf[e.path().string()] = e2e::slurp(e.path().string());
    const std::map<std::string, std::string> want = runWith({});
    ASSERT_TRUE(want.count("gem2020.csv"));
    // A cell of the first year, as the tables with LF give it.
    EXPECT_NE(want.at("gem2020.csv").find("\n2020;101;1;1;3;52\n"), std::string::npos) << want.at("gem2020.csv");
    const struct {
        const char* name;
        const char* eol;
        bool ini;
    } cases[] = {{"tables with CR", "\r", false}, {"every file with CR", "\r", true}, {"every file with CR LF", "\r\n", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [path, text] : lf) {
            std::string changed;
            for (char ch : text) changed += ch == '\n' ? std::string(c.eol) : std::string(1, ch);
            writeFile(path, c.ini || path != data() + "/demo.ini" ? changed : text);
        }
        ini.clear();
        EXPECT_EQ(runWith({}), want);
    }
}

// Tables given as FIFOs fed once (the death rates, read in every period;
// the area table, opened more than once; every table of the model) give the
// results of the files.
TEST_F(Forecast, TablesThroughFifosReadAsFiles) {
    fixture();
    const std::map<std::string, std::string> want = runWith({});
    ASSERT_TRUE(want.count("gem2024.csv"));
    const struct {
        const char* name;
        std::vector<std::string> tables;
    } cases[] = {
        {"death rates", {"strb2020.csv"}},
        {"area table", {"reftyp.csv"}},
        {"every table", {"reftyp.csv", "gem2019.csv", "fruc2020.csv", "strb2020.csv", "bgwr2020.csv"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture();
        fs::remove_all(runFolder());
        std::vector<std::unique_ptr<testutil::Feeder>> feeders;
        for (const std::string& table : c.tables) {
            const std::string path = data() + "/" + table, text = e2e::slurp(path);
            fs::remove(path);
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            feeders.push_back(std::make_unique<testutil::Feeder>(path, text));
        }
        const Result r = run(VORANT_BIN, {"vorcor", "-v", "demo"}, {{"PATH", dir + "/config"}});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(results(), want);
    }
}

// One FIFO under two names (reab.csv a link to nebb.csv, both tables of the
// demo) is read once: both tables give the results of the link to the file.
// A pipe behind /dev/fd/9 gives its bytes to every open too.
TEST_F(Forecast, OneInputUnderTwoNamesAndThroughAPipe) {
    constexpr int kFd = 9;
    demo();
    const std::string nebb = data() + "/nebb.csv", reab = data() + "/reab.csv", text = e2e::slurp(nebb);
    fs::remove(reab);
    fs::create_symlink("nebb.csv", reab);
    const std::map<std::string, std::string> want = runWith({});
    ASSERT_TRUE(want.count("gem2039.csv"));
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO under two names" : "pipe");
        fs::remove_all(runFolder());
        fs::remove(nebb);
        int ends[2] = {-1, -1};
        std::unique_ptr<testutil::Feeder> feeder;
        if (fifo) {
            ASSERT_EQ(mkfifo(nebb.c_str(), 0644), 0);
            feeder = std::make_unique<testutil::Feeder>(nebb, text);
        } else {
            // Both ends close on exec: the run holds no writer, only its copy at kFd.
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            fs::create_symlink("/dev/fd/" + std::to_string(kFd), nebb);
            feeder = std::make_unique<testutil::Feeder>(ends[1], text);
        }
        const int in = ends[0];
        const pid_t pid = start(VORANT_BIN, {"vorcor", "-v", "demo"}, {{"PATH", dir + "/config"}}, [in] {
            if (in >= 0 && dup2(in, kFd) == kFd) close(in);
        });
        if (in >= 0) close(in);
        const Result r = finish(pid);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(results(), want);
    }
}

TEST_F(Forecast, SerialParallelDenseSparseWriteTheSameResults) {
    for (bool demoTown : {true, false}) {
        SCOPED_TRACE(demoTown ? "demo" : "fixture");
        if (demoTown) {
            demo();
        } else {
            fixture("AUSGABE_AUSSEN_MATRIX=2\n");
            migrationInputs([this](const std::string& p, const std::string& t) { writeFile(p, t); }, data());
        }
        const auto dense = runWith({});
        ASSERT_TRUE(dense.count(demoTown ? "wegzug.csv" : "gwegzug.csv"));
        ASSERT_TRUE(dense.count(demoTown ? "zuzug.csv" : "gzuzug.csv"));
        if (!demoTown) {
            EXPECT_GT(std::count(dense.at("gwegzug.csv").begin(), dense.at("gwegzug.csv").end(), '\n'), 100);
            EXPECT_GT(std::count(dense.at("gzuzug.csv").begin(), dense.at("gzuzug.csv").end(), '\n'), 100);
        }
        ASSERT_TRUE(dense.count("bew.csv"));
        ASSERT_TRUE(dense.count("bewgem.csv"));
        ASSERT_TRUE(dense.count("pyramid.csv"));
        EXPECT_EQ(runWith({"-p"}), dense);
        const auto sparse = runWith({}, "option($SPARSEGEM 100)");
        ASSERT_TRUE(sparse.count("bew02.csv"));
        EXPECT_FALSE(sparse.count("bew.csv"));
        EXPECT_EQ(runWith({"-p"}, "option($SPARSEGEM 100)"), sparse);
        EXPECT_EQ(runWith({"-o", "option($SPARSEGEM 100)"}), sparse);
        EXPECT_EQ(withoutCellMovements(sparse), withoutCellMovements(dense));
    }
}

// The sign of every movement column of a result file, from its header
// ("(+G) Geburten", "(-S) Sterbefälle", ...); 0 for the other columns.
std::vector<double> columnSigns(const std::string& path) {
    std::istringstream in(e2e::slurp(path));
    std::string l, head;
    while (std::getline(in, l))
        if (l.rfind("#Jahr", 0) == 0) head = l;
    std::vector<double> signs;
    for (const std::string& c : split(head, ';')) signs.push_back(c.rfind("(+", 0) == 0 ? 1 : c.rfind("(-", 0) == 0 ? -1 : 0);
    return signs;
}

// The columns of the given movement codes ("WB" for "(-WB) ...").
std::map<std::string, std::size_t> movementColumns(const std::string& path, const std::set<std::string>& codes) {
    std::istringstream in(e2e::slurp(path));
    std::string l, head;
    while (std::getline(in, l))
        if (l.rfind("#Jahr", 0) == 0) head = l;
    std::map<std::string, std::size_t> found;
    const std::vector<std::string> cols = split(head, ';');
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const std::size_t close = cols[i].find(')');
        if (cols[i].size() > 2 && cols[i][0] == '(' && close != std::string::npos) {
            const std::string code = cols[i].substr(2, close - 2);
            if (codes.count(code)) found[code] = i;
        }
    }
    return found;
}

// Every row of a balance table closes: start + the signed movements - end
// = 0. Returns the sum of the column code per year ("G" for "(+G) ...").
std::map<std::string, double> expectRowsClose(const std::string& path, const std::string& code, double tol = 1e-6) {
    const std::vector<double> signs = columnSigns(path);
    const auto col = movementColumns(path, {code});
    EXPECT_EQ(col.size(), 1u) << path << " " << code;
    std::map<std::string, double> totals;
    for (const auto& a : rows(path)) {
        EXPECT_EQ(a.size(), signs.size()) << path;
        double balance = 0;
        for (std::size_t i = 2; i < a.size() && i < signs.size(); ++i) {
            EXPECT_TRUE(std::isfinite(std::stod(a[i]))) << path << " " << a[0] << " " << a[1];
            balance += signs[i] * std::stod(a[i]);
        }
        EXPECT_NEAR(balance, 0, tol) << path << " " << a[0] << " " << a[1];
        totals[a[0]] += col.empty() ? 0.0 : std::stod(a[col.begin()->second]);
    }
    return totals;
}

// The demo as shipped (new building, demolition, internal migration with
// balancing): replayed by its seed, serially and in parallel; whole persons,
// internal moves that net to zero over the town, balance rows that close.
TEST_F(Forecast, MonteCarloWithAFixedSeedReplays) {
    demo();
    const auto first = runWith({}, "option($MONTE_CARLO 11)");
    EXPECT_EQ(runWith({}, "option($MONTE_CARLO 11)"), first);
    EXPECT_EQ(runWith({"-p"}, "option($MONTE_CARLO 11)"), first);
    EXPECT_NE(runWith({}, "option($MONTE_CARLO 12)"), first);
    for (int year = 2025; year <= 2039; ++year)
        for (const auto& r : rows(runFolder() + "/gem" + std::to_string(year) + ".csv"))
            ASSERT_EQ(std::stod(r[5]), std::round(std::stod(r[5]))) << year << " " << r[1];
    const std::string bewgem = runFolder() + "/bewgem.csv";
    EXPECT_EQ(expectRowsClose(bewgem, "B1").size(), 15u);
    expectRowsClose(runFolder() + "/bewgemagg.csv", "B1");
    const std::vector<double> signs = columnSigns(bewgem);
    const auto internal = movementColumns(bewgem, {"OBN", "WB", "OI", "OBR", "IBR", "IBN", "ZB", "II"});
    ASSERT_EQ(internal.size(), 8u);
    std::map<std::string, double> net, moved;
    for (const auto& a : rows(bewgem))
        for (const auto& [code, i] : internal) {
            net[a[0]] += signs[i] * std::stod(a[i]);
            moved[a[0] + code] += std::stod(a[i]);
        }
    for (const auto& [year, v] : net) EXPECT_EQ(v, 0) << year;
    EXPECT_GT(moved["2030OBN"], 0);
    EXPECT_EQ(moved["2030OBN"], moved["2030IBN"]);
}

// A seed drawn by the run (setting 1) is the only way to replay it: the
// console and prot.tmp name it in the protocol's words, and that seed
// replays the run. A seed given is not repeated on the console.
TEST_F(Forecast, DrawnSeedIsShownOnTheConsoleAndReplays) {
    const std::regex seedLine("Startwert des Zufallsgenerators ([0-9]+)");
    for (const char* setting : {"1", "7"}) {
        SCOPED_TRACE(setting);
        const bool drawn = std::string(setting) == "1";
        fixture();
        ini = e2e::slurp(data() + "/demo.ini");
        writeFile(data() + "/demo.ini", ini + "[NOTIZ]\n000=!option($MONTE_CARLO " + setting + ")\n");
        const Result r = vorcor();
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        const auto first = results();
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        std::smatch said;
        ASSERT_TRUE(std::regex_search(page, said, seedLine)) << page;
        const std::string line = said[0];
        for (const std::string& shown : {r.out, e2e::slurp(runFolder() + "/prot.tmp")}) {
            const std::vector<std::string> lines = split(shown, '\n');
            EXPECT_EQ(std::count(lines.begin(), lines.end(), line), drawn ? 1 : 0) << line << "\n" << shown;
        }
        if (drawn) {
            EXPECT_EQ(runWith({}, "option($MONTE_CARLO " + said[1].str() + ")"), first);
        }
    }
}

// A seed setting runs with the seed that the protocol names, and that seed
// replays the run byte for byte. A setting that would run with another seed
// (negative, no number, beyond 2147483647) ends the run before the model is
// read, naming where the statement stands: -o or the model INI's key. Without
// parentheses a negative number is a subtraction from $MONTE_CARLO, a
// statement error.
TEST_F(Forecast, EverySeedTheProtocolNamesReplaysItsRun) {
    const std::regex seedLine("Startwert des Zufallsgenerators ([0-9]+)<");
    const struct {
        const char* setting;
        const char* named;
    } accepted[] = {{"2147483647", "2147483647"}, {"7.9", "7"}};
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.setting);
        fixture();
        const auto first = runWith({}, std::string("option($MONTE_CARLO ") + c.setting + ")");
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        std::smatch said;
        ASSERT_TRUE(std::regex_search(page, said, seedLine)) << page;
        EXPECT_EQ(said[1].str(), c.named);
        EXPECT_EQ(runWith({}, "option($MONTE_CARLO " + said[1].str() + ")"), first);
    }
    const std::string allowed =
        " ist kein Startwert: erlaubt sind 0 (deterministisch), 1 (Startwert ziehen) und 2 bis 2147483647\n";
    const struct {
        const char* setting;
        std::string fault;  // after the statement; "" for the subtraction's own error
    } refused[] = {
        {"(-7)", "$MONTE_CARLO -7" + allowed},
        {"(-0.5)", "$MONTE_CARLO -0.5" + allowed},
        {"(0/0)", "$MONTE_CARLO nan" + allowed},
        {"4294967289", "$MONTE_CARLO 4294967289" + allowed},
        {"2147483648", "$MONTE_CARLO 2147483648" + allowed},
        {"-5", ""},
    };
    for (const auto& c : refused)
        for (const bool inIni : {true, false}) {
            SCOPED_TRACE(std::string(c.setting) + (inIni ? " in the model INI" : " with -o"));
            fixture();
            const std::string statement = std::string("option($MONTE_CARLO ") + c.setting + ")";
            if (inIni) writeFile(data() + "/demo.ini", e2e::slurp(data() + "/demo.ini") + "[NOTIZ]\n000=!" + statement + "\n");
            const Result r = inIni ? vorcor() : vorcor({"-o", statement});
            EXPECT_EQ(r.code, 1) << r.out << r.err;
            const std::string where = inIni ? "data/demo.ini [NOTIZ] 000" : "-o";
            EXPECT_NE(("\n" + r.out).find("\n" + where + ", Zeile 1: " + statement + ": " + c.fault), std::string::npos)
                << r.out;
            EXPECT_FALSE(fs::exists(runFolder() + "/gem2020.csv"));
        }
}

// A multiple-birth factor of 1e9 rounds the births of every women's cell
// instead of running 1e9 trials: the run ends, its newborns whole. A factor
// below 1 ends the run naming the option.
TEST_F(Forecast, MonteCarloMultipleBirthFactorRoundsBeyondTheLimitOrIsAnError) {
    const struct {
        const char* mbf;
        int code;
        const char* console;
    } cases[] = {
        {"1000000000", 0, "Ende der Prognose: "},
        {"0", 1, "Option $MBF 0 liegt nicht zwischen 1 und 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mbf);
        fixture();
        writeFile(data() + "/demo.ini", e2e::slurp(data() + "/demo.ini") +
                                            "[NOTIZ]\n000=!option($MONTE_CARLO 11) option($MBF " + c.mbf + ")\n");
        const Result r = vorcor();
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_NE(r.out.find(c.console), std::string::npos) << r.out;
        if (c.code != 0) continue;
        double newborns = 0;
        for (const auto& row : rows(runFolder() + "/gem2020.csv"))
            if (row[4] == "0") {
                ASSERT_EQ(std::stod(row[5]), std::round(std::stod(row[5]))) << row[1];
                newborns += std::stod(row[5]);
            }
        EXPECT_GT(newborns, 0);
    }
}

// Monte-Carlo runs of the demo: with every area its own internal, in- and
// out-migration type the type sums of a Monte-Carlo population hold negative
// cells that can cancel, and seeds 2, 19 and 21 once shared 1e14 in-moves
// after demolition to the areas; seed 16 there would lose a person leaving
// a demolished dwelling in 2037 whose cell no type takes in, were such people
// not kept in their types, as seed 70016 of the demo as shipped once lost one
// in 2039. Each run ends; its cells are whole, at least
// -10 and at most the town's start total; its balance rows close and its
// internal moves net to zero every year.
TEST_F(Forecast, MonteCarloRunsStayBoundedAndLoseNobody) {
    const struct Case {
        const char* fixture;  // below tests/e2e/fixtures, or none: the demo as shipped
        int seed;
    } cases[] = {{"mc-small-types", 2},
                 {"mc-small-types", 19},
                 {"mc-small-types", 21},
                 {"mc-small-types", 16},
                 {nullptr, 70016}};
    for (const Case& c : cases) {
        const int seed = c.seed;
        SCOPED_TRACE(seed);
        demo();
        for (const char* f : {"reftyp.csv", "strm2025.csv", "wegz2025.csv", "zuaq2025.csv"})
            if (c.fixture)
                fs::copy_file(std::string(VORANT_SOURCE_DIR "/tests/e2e/fixtures/") + c.fixture + "/" + f,
                              data() + "/" + f, fs::copy_options::overwrite_existing);
        setKeys(data() + "/demo.ini",
                {{"PLOT_DATEN", "0"}, {"AUSGABE_BINNEN_MATRIX", "0"}, {"ABEW", "0"}, {"RUNZR", "0"}});
        writeFile(data() + "/demo.ini", e2e::slurp(data() + "/demo.ini") + "[NOTIZ]\n000=!option($MONTE_CARLO " +
                                            std::to_string(seed) + ")\n");
        const Result r = vorcor();
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Stichtag 31\\.12\\.2024 24:00 ist ([0-9]+)"))) << r.out;
        const double start = std::stod(m[1]);
        EXPECT_GT(start, 10000);
        for (int year = 2025; year <= 2039; ++year)
            for (const auto& c : rows(runFolder() + "/gem" + std::to_string(year) + ".csv")) {
                const double v = std::stod(c[5]);
                ASSERT_EQ(v, std::round(v)) << year << " " << c[1];
                ASSERT_GE(v, -10) << year << " " << c[1] << " " << c[4];
                ASSERT_LE(v, start) << year << " " << c[1] << " " << c[4];
            }
        const std::string bewgem = runFolder() + "/bewgem.csv";
        EXPECT_EQ(expectRowsClose(bewgem, "B1").size(), 15u);
        const std::vector<double> signs = columnSigns(bewgem);
        const auto internal = movementColumns(bewgem, {"OBN", "WB", "OI", "OBR", "IBR", "IBN", "ZB", "II"});
        ASSERT_EQ(internal.size(), 8u);
        std::map<std::string, double> net;
        for (const auto& a : rows(bewgem))
            for (const auto& [code, i] : internal) net[a[0]] += signs[i] * std::stod(a[i]);
        for (const auto& [year, v] : net) EXPECT_EQ(v, 0) << year;
    }
}

// Per area (bewgem: year; area; movements...; start; end) and per cell (bew:
// end = aged start + the signed movements), with and without migration.
TEST_F(Forecast, EveryAreaAndCellBalances) {
    for (bool migration : {false, true}) {
        SCOPED_TRACE(migration ? "migration" : "natural change");
        fixture();
        if (migration) migrationInputs([this](const std::string& p, const std::string& t) { writeFile(p, t); }, data());
        fs::remove_all(runFolder());
        Result r = vorcor();
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const std::vector<double> areaSigns = columnSigns(runFolder() + "/bewgem.csv");
        ASSERT_EQ(areaSigns.size(), migration ? 10u : 8u);
        const auto areas = rows(runFolder() + "/bewgem.csv");
        ASSERT_EQ(areas.size(), 15u);
        for (const auto& a : areas) {
            ASSERT_EQ(a.size(), areaSigns.size());
            double end = 0;
            for (std::size_t i = 2; i < a.size(); ++i) end += areaSigns[i] * std::stod(a[i]);
            EXPECT_NEAR(end, 0, 1e-9) << a[0] << " " << a[1];  // start + movements - end
        }
        using Key = std::tuple<std::string, std::string, std::string, int>;
        auto population = [&](int year) {
            std::map<Key, double> m;
            for (const auto& c : rows(runFolder() + "/gem" + std::to_string(year) + ".csv"))
                m[{c[1], c[2], c[3], std::stoi(c[4])}] += std::stod(c[5]);
            return m;
        };
        const std::vector<double> signs = columnSigns(runFolder() + "/bew.csv");
        std::map<int, std::map<Key, double>> movement;
        std::map<std::size_t, double> columnTotals;
        for (const auto& c : rows(runFolder() + "/bew.csv"))
            for (std::size_t i = 5; i < c.size(); ++i) {
                const double v = c[i].empty() ? 0 : std::stod(c[i]);
                movement[std::stoi(c[0])][{c[1], c[2], c[3], std::stoi(c[4])}] += signs[i] * v;
                columnTotals[i] += v;
            }
        ASSERT_EQ(columnTotals.size(), migration ? 6u : 4u);
        for (const auto& [i, t] : columnTotals) EXPECT_GT(t, 0) << i;  // every movement column is used
        auto start = [&](int year) {
            std::map<Key, double> m;
            if (year == 2020) {
                for (const auto& c : rows(data() + "/gem2019.csv")) {
                    const auto parts = split(c[4], '.');
                    const auto bgs = split(c[2], '.'), ggs = split(c[3], '.');
                    for (int b = std::stoi(bgs.front()); b <= std::stoi(bgs.back()); ++b)
                        for (int g = std::stoi(ggs.front()); g <= std::stoi(ggs.back()); ++g)
                            for (int x = std::stoi(parts.front()); x <= std::stoi(parts.back()); ++x)
                                m[{c[1], std::to_string(b), std::to_string(g), x}] += std::stod(c[5]);
                }
                return m;
            }
            return population(year - 1);
        };
        for (int year = 2020; year <= 2024; ++year) {
            SCOPED_TRACE(year);
            std::map<Key, double> expected;
            for (const auto& [k, v] : start(year)) {
                auto [gkz, b, g, x] = k;
                const int aged = gkz == "102" ? x : std::min(x + 1, 3);  // area 102 does not age
                expected[{gkz, b, g, aged}] += v;
            }
            for (const auto& [k, v] : movement[year]) expected[k] += v;
            const auto end = population(year);
            for (const auto& [k, v] : expected) {
                auto it = end.find(k);
                EXPECT_NEAR(it == end.end() ? 0.0 : it->second, v, 1e-9)
                    << std::get<0>(k) << " " << std::get<1>(k) << " " << std::get<2>(k) << " " << std::get<3>(k);
            }
        }
    }
}

// A start year without births keeps the births column for the later years.
TEST_F(Forecast, BalanceRowsCloseWhenTheStartYearHasNoBirths) {
    demo();
    setKeys(data() + "/demo.ini", {{"PLOT_DATEN", "0"}, {"ENDJAHR", "2028"}});
    const std::string fruc = e2e::slurp(data() + "/fruc2025.csv");
    writeFile(data() + "/fruc2026.csv", fruc);
    writeFile(data() + "/fruc2025.csv", std::regex_replace(fruc, std::regex(";[0-9.]+\n"), ";0\n"));
    fs::remove_all(runFolder());
    Result r = vorcor();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    for (const char* table : {"bewgem.csv", "bewgemagg.csv"}) {
        SCOPED_TRACE(table);
        const auto births = expectRowsClose(runFolder() + "/" + table, "G");
        ASSERT_EQ(births.size(), 4u);
        EXPECT_EQ(births.at("2025"), 0);
        for (const char* year : {"2026", "2027", "2028"}) EXPECT_GT(births.at(year), 100) << year;
    }
}

// A population that overflows ends the run; no table holds "nan" or "inf".
TEST_F(Forecast, NonFiniteNumbersEndTheRun) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::vector<std::string> said;
    } cases[] = {
        // Ageing adds two cells of 1e308 into the last age group.
        {"year end",
         [this] {
             fixture("DIFF_G=0\nPYRAMIDE=0\n");
             writeFile(data() + "/gem2019.csv", "2019;101;1;1..2;0..3;1e308\n2019;205;2;1;0..2;13\n");
         },
         {"GEM2020.CSV: 4 Zellen ohne endlichen Wert, zuerst Gebiet 101, BG 1, GG 1, AG 3 = "}},
        // Two cells of one internal type: the type's out-migration overflows.
        {"type total",
         [this] {
             demo();
             setKey(data() + "/demo.ini", "PYRAMIDE", "0");
             const std::regex cell("\n2024;(2201|3301);1;1;0;[0-9]+\n");
             writeFile(data() + "/gem2024.csv",
                       std::regex_replace(e2e::slurp(data() + "/gem2024.csv"), cell, "\n2024;$1;1;1;0;1e308\n"));
         },
         {"/wegzug.csv: Wert inf ist keine endliche Zahl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        fs::remove_all(runFolder());
        Result r = vorcor();
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        for (const std::string& s : c.said) {
            EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
            EXPECT_NE(page.find(s), std::string::npos) << s;
        }
        EXPECT_NE(r.out.find(" 1 Fehler"), std::string::npos) << r.out;
        const std::regex nonFinite("(^|;|\n)-?(nan|inf)", std::regex::icase);
        for (const auto& [name, text] : results()) EXPECT_FALSE(std::regex_search(text, nonFinite)) << name;
    }
}

TEST_F(Forecast, NegativeCellsAreRepairedUnlessKept) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        fixture();
        writeFile(data() + "/gem2019.csv", e2e::slurp(data() + "/gem2019.csv") + "2019;205;2;2;3;-5\n");
        runWith({}, keep ? "option($KEEP_NEG_GEM 1)" : "");
        double cell = 0;
        for (const auto& c : rows(runFolder() + "/gem2020.csv"))
            if (c[1] == "205" && c[2] == "2" && c[3] == "2" && c[4] == "3") cell = std::stod(c[5]);
        if (keep) {
            EXPECT_LT(cell, 0);
        } else {
            EXPECT_EQ(cell, 0);
        }
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        EXPECT_EQ(page.find("negative Werte auf die Untergrenze gesetzt in GEM2020.CSV") != std::string::npos, !keep);
    }
}

TEST_F(Forecast, PopulationFilesOffKeepTheAggregates) {
    fixture();
    const auto all = runWith({});
    ASSERT_TRUE(all.count("gem2024.csv"));
    auto off = runWith({}, "option($GEMALL (-1))");
    for (int year = 2020; year <= 2024; ++year) EXPECT_FALSE(off.count("gem" + std::to_string(year) + ".csv")) << year;
    for (const char* f : {"agg.csv", "pyramid.csv", "bewgem.csv", "bew.csv"}) EXPECT_EQ(off[f], all.at(f)) << f;
}

TEST_F(Forecast, RoundedMovementsAreWholeNumbers) {
    fixture("STRunden=1\n");
    fs::remove_all(runFolder());
    Result r = vorcor();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    for (const auto& c : rows(runFolder() + "/bew.csv"))
        for (std::size_t i = 5; i < c.size(); ++i) {
            if (c[i].empty()) continue;
            EXPECT_EQ(std::stod(c[i]), std::round(std::stod(c[i]))) << c[i];
        }
    // The births' adjustment factor of the demo town is a factor, not persons:
    // it keeps its decimals.
    demo();
    setKeys(data() + "/demo.ini", {{"STRunden", "1"}, {"ENDJAHR", "2026"}, {"PLOT_DATEN", "0"}});
    fs::remove_all(runFolder());
    r = vorcor();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto factors = rows(runFolder() + "/frucfak.csv");
    ASSERT_EQ(factors.size(), 2u);
    for (const auto& f : factors) {
        const double x = std::stod(f.at(1));
        EXPECT_GT(x, 0.5) << f[0];
        EXPECT_NE(x, std::round(x)) << f[0];
    }
}

TEST_F(Forecast, FaultyInputEndsTheRunNamingFileAndLine) {
    demo();
    std::string fruc = e2e::slurp(data() + "/fruc2025.csv");
    fruc.insert(fruc.find("1;1;20..24"), "1;1;20..24;x0.04\n");
    writeFile(data() + "/fruc2025.csv", fruc);
    Result r = vorcor();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("fruc2025.csv, Zeile 3: 1;1;20..24;x0.04: parser error: unknown function: x0"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(", 0 Warnungen, 1 Fehler"), std::string::npos) << r.out;  // one fault, one message

    demo();
    fs::remove(data() + "/strb2025.csv");
    r = vorcor();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE((r.out + r.err).find("data/strb2025.csv: No such file or directory"), std::string::npos) << r.out << r.err;
}

// Every error of an input table names its file and line, on the console
// and in the protocol: cells that start with a letter or "$" (a column-name
// line without "#" among them), cells outside their column, a range that
// text after the index leaves empty, a value that does not fit the table's
// structure (with the decimal character the locale expects, when another one
// cut the number).
TEST_F(Forecast, TableErrorsNameFileAndLine) {
    const struct {
        const char* name;
        const char* file;
        int line;           // replaced by text, or 0: text goes before line 1
        const char* text;
        const char* locale;
        std::vector<std::string> said;  // whole console lines
    } cases[] = {
        {"function", "wegz2025.csv", 2, "Jahr;1;1..2;1..2;0..17;0.015", "C",
         {"wegz2025.csv, Zeile 2: \"Jahr;1;1..2;1..2;0..17;0.015\": invalid function Jahr in input"}},
        {"variable", "wegz2025.csv", 2, "$NOSUCH;1;1..2;1..2;0..17;0.015", "C",
         {"wegz2025.csv, Zeile 2: \"$NOSUCH;1;1..2;1..2;0..17;0.015\": invalid variable $NOSUCH in input"}},
        {"column names", "zudq2025.csv", 0, "Typ;Gruppe;Geschlecht;Alter;Quote", "C",
         {"zudq2025.csv, Zeile 1: \"Typ;Gruppe;Geschlecht;Alter;Quote\": invalid function Typ in input"}},
        {"range", "wegz2025.csv", 2, "1..2;1;1..2;3;0..17;0.015", "C",
         {"wegz2025.csv, Zeile 2: \"1..2;1;1..2;3;0..17;0.015\": Spalte 4 NGG = [3..3] außerhalb von [1..2]",
          "wegz2025.csv, Zeile 2: \"1..2;1;1..2;3;0..17;0.015\": Fehler in der Struktur der Tabelle:"}},
        {"percent", "wegz2025.csv", 2, "1..2;1;1..2;1..2;0..17;0,15%", "C",
         {"wegz2025.csv, Zeile 2: \"1..2;1;1..2;1..2;0..17;0,15%\": Text nach dem Ausdruck in Zelle \"0,15%\" (die Ländereinstellung C erwartet "
          "einen Punkt als Dezimaltrennzeichen): Fehler in der Struktur der Tabelle:",
          "1..2;1..2;1..2;1..2;0..100;float"}},
        {"percent alone", "wegz2025.csv", 2, "1..2;1;1..2;1..2;0..17;15%", "C",
         {"wegz2025.csv, Zeile 2: \"1..2;1;1..2;1..2;0..17;15%\": Text nach dem Ausdruck in Zelle \"15%\": Fehler in der Struktur der Tabelle:"}},
        {"underscore", "strb2025.csv", 2, "1;1;1;0;1_000", "C",
         {"strb2025.csv, Zeile 2: \"1;1;1;0;1_000\": Text nach dem Ausdruck in Zelle \"1_000\": Fehler in der Struktur der Tabelle:",
          "1..2;1..2;1..2;0..100;float"}},
        {"blank", "strb2025.csv", 2, "1;1;1;0;1 000", "C",
         {"strb2025.csv, Zeile 2: \"1;1;1;0;1 000\": Text nach dem Ausdruck in Zelle \"1 000\": Fehler in der Struktur der Tabelle:"}},
        {"decimal point", "fruc2025.csv", 2, "1;1;15..19;0.00720", "de_DE.UTF-8",
         {"fruc2025.csv, Zeile 2: \"1;1;15..19;0.00720\": Text nach dem Ausdruck in Zelle \"0.00720\" (die Ländereinstellung de_DE.UTF-8 "
          "erwartet ein Komma als Dezimaltrennzeichen): Fehler in der Struktur der Tabelle:"}},
        {"empty year range", "zuvol.csv", 2, "2025..20x7;1;1;1;80", "C",
         {"zuvol.csv, Zeile 2: \"2025..20x7;1;1;1;80\": Text nach dem Index in Zelle \"2025..20x7\" lässt das "
          "Intervall 2025..20 leer"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        demo();
        setKey(data() + "/demo.ini", "ENDJAHR", "2025");
        std::vector<std::string> lines;
        std::istringstream in(e2e::slurp(data() + "/" + c.file));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        if (c.line == 0) lines.insert(lines.begin(), c.text);
        else lines.at(static_cast<std::size_t>(c.line) - 1) = c.text;
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        writeFile(data() + "/" + c.file, text);
        writeAppIni(c.locale);
        fs::remove_all(runFolder());
        Result r = vorcor();
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        const std::vector<std::string> shown = split(r.out, '\n');
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        for (const std::string& want : c.said) {
            EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << want << "\n" << r.out;
            // The page may show a quote escaped.
            EXPECT_NE(std::regex_replace(page, std::regex("&quot;"), "\"").find(want), std::string::npos) << want;
        }
    }
}

// A table of random bytes is refused, and nothing of it reaches the console
// as a control byte or a broken character.
TEST_F(Forecast, BinaryTableShowsNoControlByte) {
    std::mt19937 gen(3);
    for (const char* file : {"strb2025.csv", "fruc2025.csv", "wegz2025.csv", "gem2024.csv", "reftyp.csv"}) {
        SCOPED_TRACE(file);
        demo();
        std::string bytes;
        for (int i = 0; i < 2000; ++i) bytes += static_cast<char>(gen() & 0xFF);
        writeFile(data() + "/" + file, bytes);
        const Result r = vorcor();
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_TRUE(testutil::printableText(r.out)) << r.out;
        EXPECT_TRUE(testutil::printableText(r.err)) << r.err;
    }
}

// The end line counts every message once, in its class, and the protocol
// holds as many: a key added to the model INI is one warning, so is the
// locale that is not installed (reported at the program's start, before the
// protocol opens) and text after an index (led by its file, on the console too);
// the hint of trailing separators and the warning of a rate below 0 name their file.
// prot.tmp holds every line of the console, log.htm those of standard error.
TEST_F(Forecast, EndLineCountsEveryMessageOnce) {
    const auto drop = [this](const char* key) {
        return [this, key] {
            const std::string path = data() + "/demo.ini";
            writeFile(path, std::regex_replace(e2e::slurp(path), std::regex(std::string("\n") + key + "=[^\n]*"), ""));
        };
    };
    const std::string appIni = dir + "/config/vorant/vorant.ini";
    const struct {
        const char* name;
        std::function<void()> change;
        const char* locale;
        const char* end;
        std::vector<std::string> said;        // whole console lines
        std::vector<std::string> protocol;    // in the protocol's main page
    } cases[] = {
        {"clean", [] {}, "C", "1 Hinweise, 0 Warnungen, 0 Fehler", {}, {}},
        {"key added", drop("DELAY"), "C", "1 Hinweise, 1 Warnungen, 0 Fehler",
         {"data/demo.ini: DELAY=1000 added (default)"},
         {"Warnung 1: data/demo.ini [DEFAULTS] missing key DELAY</span><br>\nDELAY=1000 added missing in data/demo.ini<br>"}},
        {"key missing, model write-protected",
         [this, drop] {
             drop("DELAY")();
             fs::permissions(data() + "/demo.ini", fs::perms::owner_read | fs::perms::group_read |
                                                       fs::perms::others_read);
         },
         "C", "1 Hinweise, 1 Warnungen, 0 Fehler",
         {"data/demo.ini: [DEFAULTS] DELAY missing, not added (write-protected): DELAY=1000 taken"},
         {"Warnung 1: data/demo.ini [DEFAULTS] missing key DELAY; the file is write-protected, the run takes "
          "DELAY=1000<"}},
        {"switch added", drop("NEUBAU"), "C", "1 Hinweise, 1 Warnungen, 0 Fehler",
         {"data/demo.ini: NEUBAU=D0 added (default)"},
         {"Warnung 1: data/demo.ini [METHODE] missing key NEUBAU</span><br>\ndata/demo.ini [METHODE] NEUBAU=D0 inserted<br>"}},
        // A switch without its digit reads 0, its module off: named.
        {"switch without digits", [this] { setKeys(data() + "/demo.ini", {{"NEUBAU", "D"}}); }, "C",
         "1 Hinweise, 1 Warnungen, 0 Fehler", {"data/demo.ini: [METHODE] NEUBAU=\"D\" ohne Ziffer: gelesen als D0"},
         {"Warnung 1: data/demo.ini: [METHODE] NEUBAU=&quot;D&quot; ohne Ziffer: gelesen als D0<"}},
        {"locale not installed", [] {}, "xx_YY.UTF-8", "1 Hinweise, 1 Warnungen, 0 Fehler",
         {"warning: locale \"xx_YY.UTF-8\" ([CSV] Laendereinstellung in " + appIni +
          ") is not available; the C locale stays in force"},
         {"<span id=1 class=warning>Warnung 1: warning: locale &quot;xx_YY.UTF-8&quot;"}},
        // A key of [CSV] after the locale's: read at the program's start.
        {"INI number with text after it", [] {}, "C\nBOM=1x", "1 Hinweise, 1 Warnungen, 0 Fehler",
         {appIni + ": [CSV] BOM=\"1x\" ist keine ganze Zahl: gelesen als 1"},
         {"<span id=1 class=warning>Warnung 1: " + appIni + ": [CSV] BOM=&quot;1x&quot; ist keine ganze Zahl: "
          "gelesen als 1<"}},
        {"text after an index",
         [this] { writeFile(data() + "/zuvol.csv", "# in-migration\n2025..2039;1;1;1x;450\n"); }, "C",
         "1 Hinweise, 1 Warnungen, 0 Fehler",
         {"zuvol.csv, Zeile 2: \"2025..2039;1;1;1x;450\": Text nach dem Index in Zelle \"1x\" (Trennzeichen \";\")"},
         {"Warnung 1: zuvol.csv, Zeile 2: \"2025..2039;1;1;1x;450\": Text nach dem Index in Zelle \"1x\""}},
        {"trailing separator",
         [this] { writeFile(data() + "/zuvol.csv", "# in-migration\n2025..2039;1;1;1;450;\n"); }, "C",
         "2 Hinweise, 0 Warnungen, 0 Fehler", {},
         {"Hinweis 2: Datei zuvol.csv enthält ab Zeile 2 1 endende Strichpunkte<"}},
        {"rate below 0",
         [this] {
             const std::string path = data() + "/strb2025.csv";
             writeFile(path, std::regex_replace(e2e::slurp(path), std::regex("\n1;1;1;1;0\\."), "\n1;1;1;1;-0."));
         },
         "C", "1 Hinweise, 1 Warnungen, 0 Fehler", {},
         {"Warnung 1: strb2025.csv, Zeile 3: \"1;1;1;1;-0.000266\": 1 Raten außerhalb des gültigen Bereichs<"}},
        {"table without values",
         [this] { writeFile(data() + "/strb2025.csv", "# mortality type; group; sex; age; death rate\n\n"); }, "C",
         "1 Hinweise, 1 Warnungen, 0 Fehler", {},
         {"Warnung 1: strb2025.csv enthält keine Werte: alle Zellen 0 (Füllgrad 0%)<"}},
        // Empty, the time series' name would name a hidden ".csv", the
        // integer format take the key columns' width: each its default, named.
        {"time-series name empty", [this] { setKey(data() + "/demo.ini", "ZRGEM", ""); }, "C",
         "1 Hinweise, 1 Warnungen, 0 Fehler", {"data/demo.ini: [ZR] ZRGEM leer: gelesen als zr_gem"},
         {"Warnung 1: data/demo.ini: [ZR] ZRGEM leer: gelesen als zr_gem<"}},
        {"integer format empty", [] {}, "C\nGanzzahlFormat=", "1 Hinweise, 1 Warnungen, 0 Fehler",
         {appIni + ": [CSV] GanzzahlFormat=\"\" is empty; \"0\" is used"},
         {"Warnung 1: " + appIni + ": [CSV] GanzzahlFormat=&quot;&quot; is empty; &quot;0&quot; is used<"}},
    };
    const std::regex warning("class=warning>Warnung [0-9]+: ");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        demo();
        setKeys(data() + "/demo.ini", {{"ENDJAHR", "2025"}, {"PLOT_DATEN", "0"}});  // no charts without gnuplot
        c.change();
        writeAppIni(c.locale);
        Result r = vorcor();
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("Ende der Prognose: ") + c.end), std::string::npos) << r.out;
        std::vector<std::string> shown = split(r.out, '\n');
        for (const std::string& l : split(r.err, '\n')) shown.push_back(l);
        for (const std::string& want : c.said)
            EXPECT_EQ(std::count(shown.begin(), shown.end(), want), 1) << want << "\n" << r.out << r.err;
        EXPECT_EQ(sortedLines(e2e::slurp(runFolder() + "/prot.tmp")), sortedLines(r.out + r.err));
        const std::string log = std::regex_replace(e2e::slurp(dir + "/config/vorant/log.htm"), std::regex("&quot;"), "\"");
        for (const std::string& l : split(r.err, '\n')) EXPECT_NE(log.find(l), std::string::npos) << l;
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        for (const std::string& want : c.protocol) EXPECT_NE(page.find(want), std::string::npos) << want;
        // As many warnings in the protocol as the end line counts.
        std::smatch counted;
        ASSERT_TRUE(std::regex_search(r.out, counted, std::regex("(\\d+) Warnungen"))) << r.out;
        EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), warning), std::sregex_iterator()),
                  std::stol(counted[1]));
    }
}

// A start population without a data row leaves an empty region: the run
// goes on (people still move in), its first warning names the file, the end
// line counts it, and no hint advises a Monte-Carlo run for nobody.
TEST_F(Forecast, StartPopulationWithoutARowIsAWarningNamingIt) {
    demo();
    setKeys(data() + "/demo.ini", {{"ENDJAHR", "2025"}, {"PLOT_DATEN", "0"}, {"RUNZR", "0"}});
    writeFile(data() + "/gem2024.csv", "# population at the end of 2024 by area, group, sex and age\n");
    Result r = vorcor();
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Summe der Bevölkerung am Stichtag 31.12.2024 24:00 ist 0\n"), std::string::npos) << r.out;
    const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
    EXPECT_NE(page.find("class=warning>Warnung 1: gem2024.csv enthält keine Werte: alle Zellen 0 (Füllgrad 0%)<"),
              std::string::npos);
    EXPECT_EQ(page.find("Monte-Carlo-Simulation wäre angemessen"), std::string::npos);
    std::smatch counted;
    ASSERT_TRUE(std::regex_search(r.out, counted, std::regex("Ende der Prognose: \\d+ Hinweise, (\\d+) Warnungen, 0 Fehler")))
        << r.out;
    const std::regex warning("class=warning>Warnung [0-9]+: ");
    EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), warning), std::sregex_iterator()),
              std::stol(counted[1]));
}

// A yearly table without a data row that every period reads (the fertility
// table of the start year) is one warning for the run, however many periods
// read it, and the end line counts it once.
TEST_F(Forecast, EmptyTableReadEveryPeriodIsOneWarning) {
    const std::regex warning("class=warning>Warnung [0-9]+: ");
    for (const char* end : {"2025", "2027"}) {
        SCOPED_TRACE(end);
        demo();
        setKeys(data() + "/demo.ini", {{"ENDJAHR", end}, {"PLOT_DATEN", "0"}});
        writeFile(data() + "/fruc2025.csv", "# fertility type; group; age; rate\n");
        Result r = vorcor();
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        const std::string said = "fruc2025.csv enthält keine Werte: alle Zellen 0 (Füllgrad 0%)<";
        std::size_t times = 0;
        for (std::size_t at = page.find(said); at != std::string::npos; at = page.find(said, at + 1)) ++times;
        EXPECT_EQ(times, 1u);
        std::smatch counted;
        ASSERT_TRUE(std::regex_search(r.out, counted, std::regex("Ende der Prognose: \\d+ Hinweise, (\\d+) Warnungen")))
            << r.out;
        EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), warning), std::sregex_iterator()),
                  std::stol(counted[1]));
        EXPECT_EQ(counted[1].str(), "1");
    }
}

// The tables by district collect the run's years. An earlier run's table
// that cannot be deleted at the start (a colleague's in a shared folder with
// the sticky bit, a file mounted into the run folder, a run folder that
// cannot be listed, said in a warning) is written anew in place: the new
// run's rows under one header, none of the earlier ones.
TEST_F(Forecast, EarlierTablesByDistrictAreNeverAppendedTo) {
    if (geteuid() != 0) GTEST_SKIP() << "files of other users and mounts need root";
    fixture();
    const std::map<std::string, std::string> fresh = runWith({});
    const std::vector<std::string> tables = {"agg.csv", "bewagg.csv", "bewgemagg.csv"};
    for (const std::string& t : tables) ASSERT_TRUE(fresh.count(t)) << t;
    const bool mountable = e2e::mayMountFiles(work());
    const std::string mounted = work() + "/mounted.csv";
    const struct {
        const char* name;
        bool possible;
        std::function<void()> make;     // the run folder with the earlier tables
        std::function<void()> prepare;  // in the program's process before it starts
        std::vector<std::pair<std::string, std::string>> shows;  // where each table is found afterwards
        const char* warning = nullptr;                           // the one warning of the run; null: none
    } cases[] = {
        // Root may delete anything: the run is "nobody's", the tables another user's.
        {"sticky folder, another user's tables", true,
         [&] {
             for (const std::string& t : tables) {
                 writeFile(runFolder() + "/" + t, fresh.at(t));
                 ASSERT_EQ(chown((runFolder() + "/" + t).c_str(), 65533, 65533), 0);
                 ASSERT_EQ(chmod((runFolder() + "/" + t).c_str(), 0666), 0);
             }
             ASSERT_EQ(chmod(runFolder().c_str(), 01777), 0);
             ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
             for (const auto& e : fs::recursive_directory_iterator(dir + "/config"))
                 chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
         },
         e2e::becomeNobody,
         {{runFolder() + "/agg.csv", "agg.csv"},
          {runFolder() + "/bewagg.csv", "bewagg.csv"},
          {runFolder() + "/bewgemagg.csv", "bewgemagg.csv"}}},
        {"bind-mounted table", mountable,
         [&] {
             writeFile(runFolder() + "/agg.csv", "");
             writeFile(mounted, fresh.at("agg.csv"));
         },
         [&] { e2e::bindFileInChild(mounted, runFolder() + "/agg.csv"); },
         {{mounted, "agg.csv"}}},
        {"run folder that cannot be listed", true,
         [&] {
             for (const std::string& t : tables) writeFile(runFolder() + "/" + t, fresh.at(t));
             ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
             for (const auto& e : fs::recursive_directory_iterator(dir))
                 chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
             ASSERT_EQ(chmod(runFolder().c_str(), 0333), 0);
         },
         e2e::becomeNobody,
         {{runFolder() + "/agg.csv", "agg.csv"},
          {runFolder() + "/bewagg.csv", "bewagg.csv"},
          {runFolder() + "/bewgemagg.csv", "bewgemagg.csv"}},
         "alte Ausgaben nicht gelöscht: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.possible) continue;  // no mount namespace of our own
        fs::remove_all(runFolder());
        fs::create_directories(runFolder());
        ASSERT_NO_FATAL_FAILURE(c.make());
        const Result r = run(VORANT_BIN, {"vorcor", "-v", "demo"}, {{"PATH", dir + "/config"}}, c.prepare);
        chmod(runFolder().c_str(), 0777);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.warning ? ", 1 Warnungen, 0 Fehler" : ", 0 Warnungen, 0 Fehler"), std::string::npos) << r.out;
        if (c.warning) {
            const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
            EXPECT_NE(page.find("/demo: " + std::string(c.warning)), std::string::npos) << page;
        }
        for (const auto& [path, table] : c.shows) EXPECT_EQ(withoutTimeStamps(e2e::slurp(path)), fresh.at(table)) << path;
    }
}

// An area table without a data row gives no area: an error naming it, before
// a table with an area code is read.
TEST_F(Forecast, AreaTableWithoutADataRowIsAnErrorNamingIt) {
    for (const char* table : {"", "#GKZ;Name;TYG;TYS;TYB;TYZZA;TYQWA;TYNEE;TYREA;TYWBG;TYAGF;TYHH;RA\n"}) {
        SCOPED_TRACE(table);
        fixture();
        writeFile(data() + "/reftyp.csv", table);
        const Result r = vorcor();
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find("reftyp.csv ohne Datenzeile (leer oder nur Kommentare): kein Gebiet\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("gem2019.csv"), std::string::npos) << r.out;
    }
}

TEST_F(Forecast, DemoTownShowsMigrationAcrossTheBorderAndWithin) {
    demo();
    setKey(data() + "/demo.ini", "PLOT_DATEN", "0");  // no charts without gnuplot
    fs::remove_all(runFolder());
    Result r = vorcor();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    expectCleanDemo(r, runFolder());
    // Whole matrices by external type: out-migration written positive, in-migration
    // allocated to both in-migration types; 450 in-migrants a year.
    std::map<std::string, double> in, out;
    for (const auto& c : rows(runFolder() + "/wegzug.csv")) {
        EXPECT_GT(std::stod(c[6]), 0);
        out[c[0]] += std::stod(c[6]);
    }
    for (const auto& c : rows(runFolder() + "/zuzug.csv")) in[c[0] + "/" + c[2]] += std::stod(c[6]);
    EXPECT_EQ(out.size(), 15u);
    EXPECT_NEAR(in["2025/1"] + in["2025/2"], 450, 1e-9);
    EXPECT_GT(in["2039/1"], 0);
    EXPECT_GT(in["2039/2"], 0);
    // Internal moves (new building and demolition included) net to zero over
    // the town every year; new dwellings in Nordheide (3301) take in, the
    // demolition on the Hafenkai (1103) sends out; the old town's Domhof
    // (1102) stays within its upper bound of 1115 (it starts at 1122); the
    // flow file is split.
    const std::string bewgem = runFolder() + "/bewgem.csv";
    const std::vector<double> signs = columnSigns(bewgem);
    const auto internal = movementColumns(bewgem, {"OBN", "WB", "OI", "OBR", "IBR", "IBN", "ZB", "II"});
    const auto col = movementColumns(bewgem, {"IBN", "IAN", "OBR", "OAR", "B1"});
    ASSERT_EQ(internal.size(), 8u);
    ASSERT_EQ(col.size(), 5u);
    std::map<std::string, double> net, moved;
    double newIn = 0, demolishedOut = 0;
    for (const auto& a : rows(bewgem)) {
        // Every area balances: start + the fifteen signed movements = end.
        double balance = 0;
        for (std::size_t i = 2; i < a.size() && i < signs.size(); ++i) balance += signs[i] * std::stod(a[i]);
        EXPECT_NEAR(balance, 0, 1e-6) << a[0] << " " << a[1];
        for (const auto& [code, i] : internal) {
            net[a[0]] += signs[i] * std::stod(a[i]);
            moved[a[0]] += std::stod(a[i]);
        }
        // EPS 1e-4 relative to the bound plus the area's deaths and out-migrants
        if (a[1] == "1102") {
            EXPECT_LE(std::stod(a[col.at("B1")]), 1115.2) << a[0];
        }
        if (a[1] == "3301") newIn += std::stod(a[col.at("IBN")]) + std::stod(a[col.at("IAN")]);
        if (a[1] == "1103") demolishedOut += std::stod(a[col.at("OBR")]) + std::stod(a[col.at("OAR")]);
    }
    EXPECT_EQ(net.size(), 15u);
    for (const auto& [year, v] : net) {
        EXPECT_NEAR(v, 0, 1e-6) << year;
        EXPECT_GT(moved[year], 0) << year;
    }
    EXPECT_NEAR(newIn, 15 * 60, 1e-6);
    EXPECT_NEAR(demolishedOut, 15 * 12, 1e-6);
    EXPECT_GT(rows(runFolder() + "/gstrom_weg.csv").size(), 1000u);
}

// The protocol names the flow-rate file each period read: the earlier year's
// file stays in force until a later one exists. As a list of entries (with
// new building and demolition) and as a whole matrix (without).
TEST_F(Forecast, FlowRateLineNamesTheFileReadInItsPeriod) {
    for (const char* building : {"1", "0"}) {
        SCOPED_TRACE(building);
        demo();
        const std::string ini = data() + "/demo.ini";
        setKeys(ini, {{"PLOT_DATEN", "0"}, {"ENDJAHR", "2027"}, {"NEUBAU", std::string("D") + building},
                      {"RUECKBAU", std::string("E") + building}});
        fs::copy_file(data() + "/strm2025.csv", data() + "/strm2027.csv");
        fs::remove_all(runFolder());
        Result r = vorcor();
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
        const std::regex line("(strm[-0-9]*\\.csv): [0-9]+ Werte, Füllgrad [^<]*Speicher (full|sparse)");
        std::vector<std::string> named;
        for (std::sregex_iterator m(page.begin(), page.end(), line), end; m != end; ++m) named.push_back((*m)[1]);
        EXPECT_EQ(named, (std::vector<std::string>{"strm2025.csv", "strm2025.csv", "strm2027.csv"}));
    }
}

// With demolition, the out-migration of the areas adds up, per out-migration
// source type and cell, to the out-migration by type, with targets (the
// supply and demand run the out-migration base) and without.
TEST_F(Forecast, DemolitionKeepsTheOutMigrationOfTheAreasAndTypesEqual) {
    for (const char* targets : {"P1", "P0"}) {
        SCOPED_TRACE(targets);
        demo();
        const std::string ini = data() + "/demo.ini";
        setKeys(ini, {{"PLOT_DATEN", "0"}, {"DIFF_G", "2"}, {"DIFF_BG", "1"}, {"DIFF_GG", "1"}, {"DIFF_AG", "1"},
                      {"ZIELWERTE", targets}, {"ENDJAHR", "2027"}});
        fs::remove_all(runFolder());
        Result r = vorcor();
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const auto wa = movementColumns(runFolder() + "/bew.csv", {"WA", "OAR"});
        ASSERT_EQ(wa.size(), 2u);
        std::map<std::string, double> byArea, byType;
        double demolished = 0;
        for (const auto& a : rows(runFolder() + "/bew.csv")) {
            const std::string qwa = a[1][0] == '1' ? "1" : "2";  // the old town's areas are 11xx
            byArea[a[0] + ";" + qwa + ";" + a[2] + ";" + a[3] + ";" + a[4]] += std::stod(a[wa.at("WA")]);
            demolished += std::stod(a[wa.at("OAR")]);
        }
        for (const auto& w : rows(runFolder() + "/wegzug.csv"))
            byType[w[0] + ";" + w[2] + ";" + w[3] + ";" + w[4] + ";" + w[5]] += std::stod(w[6]);
        EXPECT_GT(demolished, 0);
        EXPECT_GT(byType.size(), 100u);
        for (const auto& [cell, v] : byType) EXPECT_NEAR(byArea[cell], v, 1e-9) << cell;
    }
}

// zr_gem.csv by year: the GKZ values and the sum of the values.
struct Series {
    std::map<int, std::set<std::string>> areas;
    std::map<int, double> totals;
    std::size_t lines = 0;
};

Series readSeries(const std::string& path) {
    Series s;
    for (const auto& r : rows(path)) {
        const int year = std::stoi(r.at(0));
        s.areas[year].insert(r.at(1));
        s.totals[year] += std::stod(r.at(5));
        ++s.lines;
    }
    return s;
}

TEST_F(Forecast, TimeSeriesJoinedAfterTheRunAndWithoutIt) {
    demo();
    const std::string ini = data() + "/demo.ini";
    setKey(ini, "RUNZR", "1");
    Result r = vorcor();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const Series plain = readSeries(runFolder() + "/zr_gem.csv");
    EXPECT_EQ(plain.areas.begin()->first, 2025);
    EXPECT_EQ(plain.areas.rbegin()->first, 2039);
    EXPECT_EQ(plain.areas.at(2030).size(), 12u);
    std::size_t gemLines = 0;
    for (int y = 2025; y <= 2039; ++y) gemLines += rows(runFolder() + "/gem" + std::to_string(y) + ".csv").size();
    EXPECT_EQ(plain.lines, gemLines);

    // Without a forecast the series is joined from the files there.
    setKey(ini, "RUNFORECAST", "0");
    struct Case {
        const char* runzr;
        const char* gkz;
        int firstYear;
        std::set<std::string> areas2039;
        const char* name = "zr_gem";
    } cases[] = {
        {"2", "$i", 2024, plain.areas.at(2039)},
        {"1", "reftyp 1 13", 2025, {"1", "2", "3"}},  // areas to districts by the RA column
        {"1", "$i", 2025, plain.areas.at(2039), ""},  // no hidden ".csv": zr_gem.csv
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.runzr) + " " + c.gkz + " " + c.name);
        setKeys(ini, {{"RUNZR", c.runzr}, {"GKZ", c.gkz}, {"ZRGEM", c.name}});
        fs::remove(runFolder() + "/zr_gem.csv");
        r = vorcor();
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_FALSE(fs::exists(runFolder() + "/.csv"));
        const Series s = readSeries(runFolder() + "/zr_gem.csv");
        EXPECT_EQ(s.areas.begin()->first, c.firstYear);
        EXPECT_EQ(s.areas.at(2039), c.areas2039);
        for (int y = 2025; y <= 2039; ++y) EXPECT_NEAR(s.totals.at(y), plain.totals.at(y), 1e-6) << y;
    }
    double base = 0;
    for (const auto& row : rows(data() + "/gem2024.csv")) base += std::stod(row.at(5));
    setKey(ini, "RUNZR", "2");
    ASSERT_EQ(vorcor().code, 0);
    EXPECT_NEAR(readSeries(runFolder() + "/zr_gem.csv").totals.at(2024), base, 1e-6);

    // A year file that is missing: no time series is not a success.
    fs::remove(runFolder() + "/gem2031.csv");
    r = vorcor();
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("gem2031.csv"), std::string::npos) << r.out << r.err;
}

// After an error the time series is joined from the years the run wrote
// before it, in copy and in aggregation mode; year files of an earlier,
// longer run in the run folder stay out. The run still fails, and the line
// after the join says which years the file holds.
TEST_F(Forecast, TimeSeriesAfterAnErrorHoldsTheYearsWritten) {
    for (const char* gkz : {"$i", "reftyp 1 13"}) {
        SCOPED_TRACE(gkz);
        demo();
        const std::string ini = data() + "/demo.ini";
        setKeys(ini, {{"ENDJAHR", "2028"}, {"PLOT_DATEN", "0"}, {"GKZ", gkz}});
        fs::remove_all(runFolder());
        ASSERT_EQ(vorcor().code, 0);  // the earlier run: 2025 to 2028
        const Series whole = readSeries(runFolder() + "/zr_gem.csv");
        ASSERT_EQ(whole.totals.size(), 5u);
        writeFile(data() + "/strm2027.csv", "1;1;1;1;0;x\n");  // the period 2027 fails
        Result r = vorcor();
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("zr_gem.csv: die Jahre 2024 bis 2026, bis zum Fehlerabbruch\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("< gem2027.csv"), std::string::npos) << r.out;
        const Series s = readSeries(runFolder() + "/zr_gem.csv");
        ASSERT_EQ(s.totals.size(), 3u);
        for (int y = 2024; y <= 2026; ++y) EXPECT_NEAR(s.totals.at(y), whole.totals.at(y), 1e-6) << y;
        EXPECT_EQ(s.areas.at(2026), whole.areas.at(2026));
    }
    // The period that fails reads an area table without an area of the
    // start population: the series never takes it for the base year's.
    demo();
    setKeys(data() + "/demo.ini", {{"ENDJAHR", "2028"}, {"PLOT_DATEN", "0"}});
    std::string areas = e2e::slurp(data() + "/reftyp.csv");
    fs::rename(data() + "/reftyp.csv", data() + "/reft2024.csv");
    areas.replace(areas.find("\n3304;"), 6, "\n3305;");
    writeFile(data() + "/reft2026.csv", areas);
    writeFile(data() + "/strm2027.csv", "1;1;1;1;0;x\n");
    Result r = vorcor();
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("zr_gem.csv: die Jahre 2024 bis 2026, bis zum Fehlerabbruch\n"), std::string::npos) << r.out;
}

// A time series that cannot be joined leaves the one of the run before as it
// was, and no temporary file beside it; the run fails with one line naming
// the fault.
TEST_F(Forecast, FailedTimeSeriesKeepsTheEarlierOne) {
    demo();
    const std::string ini = data() + "/demo.ini";
    setKeys(ini, {{"ENDJAHR", "2027"}, {"PLOT_DATEN", "0"}});
    ASSERT_EQ(vorcor().code, 0);
    const std::string series = runFolder() + "/zr_gem.csv";
    const std::string earlier = e2e::slurp(series);
    ASSERT_NE(earlier.find("\n2027;"), std::string::npos) << earlier;
    const struct {
        const char* name;
        const char* forecast;  // RUNFORECAST
        const char* gkz;
        const char* file;  // below the data directory
        const char* text;  // null: the file removed
        const char* line;
    } cases[] = {
        {"year file missing", "0", "$i", "demo/gem2026.csv", nullptr, "gem2026.csv: No such file or directory\n"},
        {"value cell", "0", "$i", "demo/gem2026.csv", "2026;1101;1;1;0;abc\n",
         "gem2026.csv, Zeile 1: \"2026;1101;1;1;0;abc\": Spalte 6: \"abc\" ist keine Zahl\n"},
        {"no data line", "0", "$i", "demo/gem2026.csv", "#Jahr\n", "gem2026.csv: keine Datenzeile\n"},
        {"last line cut", "0", "$i", "demo/gem2026.csv", "2026;1101;1;1;0;",
         "gem2026.csv, Zeile 1: \"2026;1101;1;1;0;\": die Datei endet in der Zeile nach Spalte 6 von 6 (abgeschnitten)\n"},
        {"reference value after the forecast", "1", "bezirk 1 2", "bezirk.csv", "1101;x\n",
         "bezirk.csv, Zeile 1: \"1101;x\": Spalte 2: \"x\" ist keine ganze Zahl\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setKeys(ini, {{"RUNFORECAST", c.forecast}, {"GKZ", c.gkz}});
        const std::string path = data() + "/" + c.file;
        const std::string kept = e2e::slurp(path);
        if (c.text) writeFile(path, c.text);
        else fs::remove(path);
        Result r = vorcor();
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_EQ(e2e::slurp(series), earlier);
        for (const auto& e : fs::directory_iterator(runFolder()))
            EXPECT_EQ(e.path().filename().string().find(".zr_gem"), std::string::npos) << e.path();
        writeFile(path, kept);
    }
}

// A run that wrote no year file leaves the time series of the run before as
// it was, though that run's year files are still there: with one gem.csv
// ($GEMALL 1) the run fails with one line, after a failure in its first year
// the line says that no year was written. Without an earlier series the
// line says that none was written and there is none before. A series that
// cannot be written is an error the end line counts.
TEST_F(Forecast, TimeSeriesOnlyOfYearFilesTheRunWrote) {
    demo();
    const std::string ini = data() + "/demo.ini";
    setKeys(ini, {{"ENDJAHR", "2027"}, {"PLOT_DATEN", "0"}});
    ASSERT_EQ(vorcor().code, 0);  // the earlier run: zr_gem.csv and gem2025.csv to gem2027.csv
    const std::string series = runFolder() + "/zr_gem.csv";
    const std::string earlier = e2e::slurp(series);
    ASSERT_NE(earlier.find("\n2027;"), std::string::npos) << earlier;
    const std::string model = e2e::slurp(ini);
    const std::string flows = e2e::slurp(data() + "/strm2025.csv");
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> said;  // whole console lines
        bool earlierSeries = true;
    } cases[] = {
        {"one gem.csv", [&] { writeFile(ini, model + "[NOTIZ]\n000=!option($GEMALL 1)\n"); },
         {"Zeitreihe zr_gem.csv nicht geschrieben: der Lauf schrieb keine Jahresdatei gem2025.csv ($GEMALL 1), "
          "die Datei bleibt, wie sie war"}},
        {"first year fails", [&] { writeFile(data() + "/strm2025.csv", "1;1;1;1;0;x\n"); },
         {"zr_gem.csv: vor dem Fehlerabbruch wurde kein Jahr geschrieben, die Datei bleibt, wie sie war"}},
        {"one gem.csv, no earlier series",
         [&] {
             writeFile(ini, model + "[NOTIZ]\n000=!option($GEMALL 1)\n");
             fs::remove(series);
         },
         {"Zeitreihe zr_gem.csv nicht geschrieben: der Lauf schrieb keine Jahresdatei gem2025.csv ($GEMALL 1), "
          "eine frühere gibt es nicht"},
         false},
        {"first year fails, no earlier series",
         [&] {
             writeFile(data() + "/strm2025.csv", "1;1;1;1;0;x\n");
             fs::remove(series);
         },
         {"zr_gem.csv: vor dem Fehlerabbruch wurde kein Jahr geschrieben, keine Zeitreihe geschrieben, eine "
          "frühere gibt es nicht"},
         false},
        {"series not writable",
         [&] {
             fs::remove(series);
             fs::create_directory(series);
         },
         {"zrgem open data/demo/zr_gem.csv: Is a directory",
          "Zeitreihe zr_gem.csv nicht geschrieben, die Datei bleibt, wie sie war"}},
        {"series a link to itself",
         [&] {
             fs::remove(series);
             fs::create_symlink("zr_gem.csv", series);
         },
         {"zrgem open data/demo/zr_gem.csv: Too many levels of symbolic links",
          "Zeitreihe zr_gem.csv nicht geschrieben, die Datei bleibt, wie sie war"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::exists(runFolder() + "/gem2025.csv"));
        c.prepare();
        Result r = vorcor();
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        const std::vector<std::string> shown = split(r.out, '\n');
        for (const std::string& want : c.said)
            EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << want << "\n" << r.out;
        EXPECT_NE(r.out.find(" Warnungen, 1 Fehler, Laufzeit"), std::string::npos) << r.out;
        if (fs::is_symlink(series) || fs::is_directory(series)) fs::remove(series);
        else if (c.earlierSeries) EXPECT_EQ(e2e::slurp(series), earlier);
        else EXPECT_FALSE(fs::exists(series));
        writeFile(ini, model);
        writeFile(data() + "/strm2025.csv", flows);
        writeFile(series, earlier);
    }
}

TEST_F(Forecast, DemoDrawsItsChartsWithGnuplot) {
    if (!e2e::gnuplotOnPath()) GTEST_SKIP() << "no gnuplot on PATH";
    demo();
    Result r = run(VORANT_BIN, {"vorcor", "-v", "demo"}, {{"PATH", std::getenv("PATH")}});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    for (const char* png : {"eckgeb", "fruc01", "fruc02", "agg001", "bewgemagg00101"}) {
        const std::string p = runFolder() + "/prot/" + png + ".png";
        ASSERT_TRUE(fs::exists(p)) << p;
        EXPECT_GT(fs::file_size(p), 0u) << p;
    }
    const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
    EXPECT_NE(page.find("<img alt=\"Geburteneckwert\" src=\"eckgeb.png\">"), std::string::npos);
    expectCleanDemo(r, runFolder());
    EXPECT_FALSE(rows(runFolder() + "/zr_gem.csv").empty());
}

// A data folder or model name with a control byte or bytes that are no UTF-8:
// every page shows it written out and is UTF-8 without a control byte,
// gnuplot is handed the real path, draws every chart the page shows and
// prints the mortality fit where it is read back, and nothing of a chart
// reaches standard output.
TEST_F(Forecast, NamesWithRawBytesShowVisiblyAndTheChartsAreDrawn) {
    if (!e2e::gnuplotOnPath()) GTEST_SKIP() << "no gnuplot on PATH";
    static const std::regex image("<img alt=\"[^\"]*\" src=\"([a-z0-9]+\\.png)\">");
    const struct {
        std::string folder, model, shown;
    } cases[] = {
        {"data", "de\x1b[31mmo", "de\\x1b[31mmo"},
        {"da\xffta", "de\xffmo", "de\\xffmo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        demo();
        setKey(data() + "/demo.ini", "ENDJAHR", "2027");
        const std::string folder = work() + "/" + c.folder;
        if (c.folder != "data") fs::rename(data(), folder);
        fs::rename(folder + "/demo.ini", folder + "/" + c.model + ".ini");
        // With the mortality fit, which gnuplot prints into the run folder.
        const Result r = run(VORANT_BIN, {"vorcor", "-d", c.folder + "/", "-v", c.model, "-o", "option($MRDT 1)"},
                             {{"PATH", std::getenv("PATH")}});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Ende der Prognose: 1 Hinweise, 0 Warnungen, 0 Fehler"), std::string::npos) << r.out;
        EXPECT_TRUE(testutil::printableText(r.out)) << r.out.size() << " bytes on standard output";
        EXPECT_TRUE(testutil::printableText(r.err)) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string prot = folder + "/" + c.model + "/prot";
        std::size_t fits = 0;
        for (const auto& e : fs::directory_iterator(prot)) {
            if (e.path().extension() == ".png") continue;
            const std::string page = e2e::slurp(e.path());
            EXPECT_TRUE(testutil::printableText(page)) << e.path();
            fits += page.find("<caption>2025: GK_ BG</caption>") != std::string::npos;
        }
        EXPECT_EQ(fits, 1u);
        const std::string index = e2e::slurp(prot + "/index.html");
        EXPECT_NE(index.find("<th class=l>Version</th><td>" + c.shown + "</td>"), std::string::npos);
        std::size_t charts = 0;
        for (std::sregex_iterator m(index.begin(), index.end(), image), end; m != end; ++m, ++charts)
            EXPECT_EQ(e2e::slurp(prot + "/" + (*m)[1].str()).substr(0, 4), "\x89PNG") << (*m)[1];
        EXPECT_EQ(charts, 20u);
    }
}

// The protocol links only files the run wrote: in an empty forecast and
// with each switch that leaves an output out or adds one, every local link
// of every page leads to a file (charts drawn when gnuplot is on the PATH;
// the tooltip texts EVA.csv read from the data directory).
TEST_F(Forecast, ProtocolLinksOnlyWhatTheRunWrote) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> keys;
        std::string notes;
    } cases[] = {
        {"empty forecast", {{"ENDJAHR", "2024"}}, ""},
        {"empty forecast without charts", {{"ENDJAHR", "2024"}, {"PLOT_DATEN", "0"}}, ""},
        {"no pyramid", {{"PYRAMIDE", "0"}}, ""},
        {"no charts", {{"PLOT_DATEN", "0"}}, ""},
        {"control totals charted only", {{"PLOT_DATEN", "1"}}, ""},
        {"no aggregates", {{"DIFF_G", "0"}}, ""},
        {"no movement tables", {{"ABEW", "0"}}, ""},
        {"no movements by area", {{"ABEWGEM", "0"}}, ""},
        {"no flow file", {{"AUSGABE_BINNEN_MATRIX", "0"}}, ""},
        {"flow file split and removed", {{"AUSGABE_BINNEN_MATRIX", "4"}}, ""},
        {"no external flows", {{"AUSGABE_AUSSEN_MATRIX", "0"}}, ""},
        {"no time series", {{"RUNZR", "0"}}, ""},
        {"protocol level 0", {{"AUSGABE_PROTOKOLL", "0"}}, ""},
        {"balancing exported for a fitting script", {}, "[NOTIZ]\n000=!option($IPF 1)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        demo();
        setKey(data() + "/demo.ini", "ENDJAHR", "2025");
        setKeys(data() + "/demo.ini", c.keys);
        writeFile(data() + "/demo.ini", e2e::slurp(data() + "/demo.ini") + c.notes);
        writeFile(data() + "/EVA.csv", "BG40;Bevölkerung\n");
        Result r = run(VORANT_BIN, {"vorcor", "-v", "demo"}, {{"PATH", std::getenv("PATH")}});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        std::pair<int, int> counts;
        EXPECT_EQ(brokenLinks(runFolder() + "/prot", &counts), std::vector<std::string>{});
        EXPECT_GT(counts.second, 0);
    }
}

// At every level that writes lists, index.html's markup is whole (each list
// item in a list, each element closed at the level of its open: the types of
// internal migration, their balancing iterations and, at level 4, the bounds
// tables of the balancing), and every table page it links shows rows, the
// sparse flow list DR4FBs among them.
TEST_F(Forecast, ProtocolListsAndTablePagesAreWholeAtEveryLevel) {
    static const std::regex link("href=\"([0-9]{6}\\.htm)\"");
    for (const int level : {2, 3, 4}) {
        SCOPED_TRACE(level);
        demo();
        setKeys(data() + "/demo.ini",
                {{"ENDJAHR", "2026"}, {"PLOT_DATEN", "0"}, {"AUSGABE_PROTOKOLL", std::to_string(level)}});
        const Result r = vorcor();
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const std::string index = e2e::slurp(runFolder() + "/prot/index.html");
        EXPECT_EQ(markupFaults(index), std::vector<std::string>{});
        EXPECT_NE(index.find("<li value="), std::string::npos);
        std::set<std::string> pages;
        for (std::sregex_iterator m(index.begin(), index.end(), link), end; m != end; ++m) pages.insert((*m)[1]);
        std::vector<std::string> bare;
        for (const std::string& name : pages) {
            const std::string page = fs::exists(runFolder() + "/prot/" + name) ? e2e::slurp(runFolder() + "/prot/" + name) : "";
            std::size_t rows = 0;
            for (std::size_t at = page.find("<tr>"); at != std::string::npos; at = page.find("<tr>", at + 1)) ++rows;
            if (rows < 2) bare.push_back(name + " (" + std::to_string(page.size()) + " bytes)");
        }
        EXPECT_EQ(bare, std::vector<std::string>{});
        EXPECT_GT(pages.size(), 100u);
        EXPECT_EQ(index.find(">DR4FBs</a>") != std::string::npos, level >= 3);
    }
}

// Tables named in EVA.csv keep their links whole: on every page of the
// protocol no link holds another and every link with an address has text; the
// named tables show their texts with the names as tooltips. A name that no
// table bears, an input file's, changes nothing.
TEST_F(Forecast, EvaTextsKeepEveryTableLinkWhole) {
    demo();
    setKeys(data() + "/demo.ini", {{"ENDJAHR", "2025"}, {"PLOT_DATEN", "0"}});
    writeFile(data() + "/EVA.csv", "AGG;Summe über <BG>\nBR0N;Nachfrage\nbgwr2025.csv;keine Tabelle\n");
    const Result r = vorcor();
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    int pages = 0;
    for (const auto& e : fs::directory_iterator(runFolder() + "/prot")) {
        const std::string ext = e.path().extension().string();
        if (ext != ".htm" && ext != ".html") continue;
        ++pages;
        EXPECT_EQ(linkFaults(e2e::slurp(e.path().string())), std::vector<std::string>{}) << e.path();
    }
    EXPECT_GT(pages, 10);
    const std::string index = e2e::slurp(runFolder() + "/prot/index.html");
    const std::regex named("<a href=\"[0-9]{6}\\.htm\" target=_blank><span class=tooltip title=\"(AGG|BR0N)\">"
                           "(Summe über &lt;BG&gt;|Nachfrage)</span></a>");
    std::map<std::string, int> links;
    for (std::sregex_iterator m(index.begin(), index.end(), named), end; m != end; ++m) ++links[(*m)[1]];
    EXPECT_GT(links["AGG"], 0);
    EXPECT_GT(links["BR0N"], 0);
    EXPECT_EQ(index.find("keine Tabelle"), std::string::npos);
    EXPECT_NE(r.out.find("Ende der Prognose: 1 Hinweise, 0 Warnungen, 0 Fehler"), std::string::npos) << r.out;
}

// A parallel run writes the serial run's protocol, page by page, with dense
// and sparse storage: the output tasks of a period end, which run side by
// side, list their files and write their lines in task order.
TEST_F(Forecast, SerialAndParallelRunsWriteTheSameProtocol) {
    demo();
    setKey(data() + "/demo.ini", "ENDJAHR", "2026");
    for (const char* notes : {"", "option($SPARSEGEM 100)"}) {
        SCOPED_TRACE(notes);
        runWith({}, notes);
        const auto serial = protocolFiles(runFolder());
        const std::string out = serial.at("out.htm");
        for (const char* name : {">bewgem.csv<", ">bewgemagg.csv<", ">bewagg.csv<"})
            EXPECT_NE(out.find(name), std::string::npos) << name;
        EXPECT_NE(out.find(*notes ? ">bew16.csv<" : ">bew.csv<"), std::string::npos) << out;
        runWith({"-p"}, notes);
        const auto parallel = protocolFiles(runFolder());
        EXPECT_EQ(parallel.size(), serial.size());
        for (const auto& [name, text] : serial) {
            const auto page = parallel.find(name);
            EXPECT_TRUE(page != parallel.end() && page->second == text) << name;
        }
    }
}

// An empty forecast (the end year before the start year) draws the control
// totals it reads and no chart of the years it has not run: gnuplot is not
// called for them, so it neither prints its errors nor counts a warning.
TEST_F(Forecast, EmptyDemoDrawsNoChartWithoutAYear) {
    if (!e2e::gnuplotOnPath()) GTEST_SKIP() << "no gnuplot on PATH";
    demo();
    setKey(data() + "/demo.ini", "ENDJAHR", "2024");
    Result r = run(VORANT_BIN, {"vorcor", "-v", "demo"}, {{"PATH", std::getenv("PATH")}});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("gnuplot"), std::string::npos) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("function to plot expected"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("Ende der Prognose: 1 Hinweise, 0 Warnungen, 0 Fehler"), std::string::npos) << r.out;
    const std::string page = e2e::slurp(runFolder() + "/prot/index.html");
    EXPECT_NE(page.find("Leerer Prognosezeitraum: Startjahr 2025, Endjahr 2024<"), std::string::npos);
    EXPECT_GT(fs::file_size(runFolder() + "/prot/eckgeb.png"), 0u);
    EXPECT_FALSE(fs::exists(runFolder() + "/prot/fruc01.png"));
    EXPECT_EQ(page.find("fruc01.png"), std::string::npos);
}

}  // namespace
