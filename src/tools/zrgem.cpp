// Entry of the time-series tool: options, settings of the application and model INI, the joiner, exit code.
#include "tools/zrgem.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/appini.h"
#include "base/ini.h"
#include "base/os.h"
#include "base/visible.h"
#include "data/zrgem.h"
#include "kernel/modelini.h"
#include "model/getopt.h"
#include "model/modell.h"
#include "model/settings.h"
#include "report/constants.h"
#include "report/dict.h"
#include "report/protocol.h"

namespace {

// The usage line of a refused call and the first line of the help.
const char kUsage[] = "usage: zrgem [-a specs] [-l language] [-o name] [-r] [-h]";

const char kHelp[] =
    "Joins the population files gem<year>.csv of a run folder into one time series <name>.csv there.\n"
    "The run folder is [DEFAULTS] Directory + Version of vorant.ini; the years run from the base year\n"
    "STARTJAHR - 1 to ENDJAHR of its model INI <Directory><Version>.ini.\n"
    "  -a specs      five key specs, separated by ',', for year, GKZ, BG, GG and AG (default $i,$i,$i,$i,$i):\n"
    "                $i unchanged; an integer: that constant (negative drops the line); /n divided by n;\n"
    "                ^n at most n; empty: summed over (the column is left out); 'file keycolumn valuecolumn':\n"
    "                the value column of a reference file of the data directory (0 numbers its lines)\n"
    "  -l language   language of the messages: App/datadict_<language>.xml (default: de)\n"
    "  -o name       name of the output (default: zr_gem)\n"
    "  -r            leave out the base year\n"
    "  -h, --help    show this text\n"
    "vorant.ini is read from $XDG_CONFIG_HOME/vorant/ (default ~/.config/vorant/).\n";

struct ZrgemArgs {
    std::vector<std::string> specs;
    bool specsGiven = false;
    std::string language = "de";
    std::string name = "zr_gem";
    bool withBaseYear = true;
};

// The pieces of list at ",", each without its leading white space.
void appendSpecs(const char* list, std::vector<std::string>& specs) {
    std::string s = list;
    std::size_t begin = 0;
    for (;;) {
        std::size_t end = s.find(',', begin);
        std::string piece = s.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        piece.erase(0, std::min(piece.size(), piece.find_first_not_of(" \t\r\n\f\v")));
        specs.push_back(piece);
        if (end == std::string::npos) break;
        begin = end + 1;
    }
}

// The faults of the command line: options first, then the key list of -a.
std::vector<cli::OptionFault> parseArgs(int argc, char** argv, ZrgemArgs& a) {
    auto take = [&](int c, const char* value) -> std::string {
        switch (c) {
        case 'a':
            appendSpecs(value, a.specs);
            a.specsGiven = true;
            break;
        case 'l': a.language = value; break;
        case 'o':
            // A name of blanks would write a file named only by its blanks.
            if (std::string(value).find_first_not_of(" \t") == std::string::npos) return "Option -o ohne Wert";
            a.name = value;
            break;
        case 'r': a.withBaseYear = false; break;
        default: return "unbekannte Option " + cli::optionText(c);
        }
        return {};
    };
    std::vector<cli::OptionFault> faults = cli::scanOptions(argc, argv, "a:l:o:r", take, 0, true);
    if (!a.specsGiven) a.specs.assign(5, "$i");
    if (faults.empty()) {
        std::string fault = zrSpecListFault(a.specs);
        if (!fault.empty()) faults.push_back({"-a", fault, true});
    }
    return faults;
}

// The model INI gives the years: without it the tool stops before it writes
// anything, with one line naming what it looked for.
bool modelIniFound() {
    if (C.version.empty()) {
        stopBeforeRunFolder("zrgem: no model: " + modelNameSource());
        return false;
    }
    const std::string path = C.datenVerzeichnis + C.version + ".ini";
    std::string stop = modelIniStop("zrgem", path);
    // One read in part is named with its line, as a missing one is.
    if (ini::File f; stop.empty() && f.loadsInPart(path)) stop = "zrgem: model INI " + f.faultText(path);
    if (stop.empty()) return true;
    stopBeforeRunFolder(stop);
    return false;
}

// A base year in table notation is read as the forecast reads its start
// population, which needs the model's sizes: the model INI read, never
// written. The time-series settings of the tool are kept. Empty when loaded.
std::string loadModelReadOnly() {
    const int runzr = C.RUNZR;
    const std::string name = C.ZRGEM;
    const int rc = mkvers(true);
    C.RUNZR = runzr;
    C.ZRGEM = name;
    C.reftypSaetze.clear();  // the join reads the area table of this model
    if (rc == 0) return {};
    // A constant.csv not read whole is the one named: its error stands above.
    if (!constantsReadWhole())
        return "die Konstanten " + visibleText(std::string(appDir()) + "constant.csv") + ", die sich nicht ganz lesen lassen";
    return "das Modell " + visibleText(C.datenVerzeichnis + C.version + ".ini") + ", das sich nicht laden lässt";
}

}  // namespace

Zrgem::Zrgem(int argc, char** argv) {
    if (cli::helpAsked(argc, argv)) {
        std::printf("%s\n%s", kUsage, kHelp);
        exitCode = 0;
        return;
    }
    ZrgemArgs a;
    const std::vector<cli::OptionFault> faults = parseArgs(argc, argv, a);
    if (!faults.empty()) {
        cli::refuseCall(kUsage, "zrgem: ", faults);
        exitCode = 1;
        return;
    }
    C.RUNZR = a.withBaseYear ? 2 : 1;
    C.ZRGEM = a.name;
    readAppIniDefaults();
    setProtLog(C.logFile);  // the stops before the run folder are logged
    if (!modelIniFound()) {
        exitCode = 1;
        return;
    }
    const int startYear = os::iniGetInt("DEFAULTS", "STARTJAHR", 0, C.datenVerzeichnis, C.version);
    const int endYear = os::iniGetInt("DEFAULTS", "ENDJAHR", startYear, C.datenVerzeichnis, C.version);
    if (!DD::loadRunTime("zrgem", a.language.c_str(), nullptr, "start zrgem in the folder that holds App/",
                         printStderrError)) {
        logWaitingLines();
        exitCode = 1;
        return;
    }
    // The run folder, which holds prot.tmp and the series, made first: one
    // that cannot be made is a stop named on the console and in log.htm.
    if (const std::string fault = os::folderFault(C.datenVerzeichnis + C.version); !fault.empty()) {
        stopBeforeRunFolder("zrgem: " + fault);
        exitCode = 1;
        return;
    }
    setProtDir(C.datenVerzeichnis, C.version, 0, C.logFile);
    DD::setEcho(getProtFile(), 0);
    C.reftypSaetze.clear();  // no run's area table: the join reads this model's
    int rc = zrgem(a.name, a.specs, C.datenVerzeichnis, C.version, startYear, a.withBaseYear ? 1 : 0, endYear, 0,
                   C.floatFormatSetting, loadModelReadOnly);
    DD::clear();
    exitCode = rc == 0 ? 0 : 1;
}
