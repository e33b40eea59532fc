// The parameter protocol of a forecast run.
#include "kernel/protparam.h"

#include <clocale>
#include <string>
#include <string_view>

#include "base/appini.h"
#include "base/format.h"
#include "base/os.h"
#include "base/visible.h"
#include "data/fntable.h"
#include "kernel/vorcor.h"
#include "model/modell.h"
#include "model/options.h"
#include "model/switches.h"
#include "report/dict.h"
#include "report/html.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"

namespace {

// Codes joined without a separator. protParameter clears the string, protModuleRow appends to it
// and moduleConsoleLine may put "T0" into an empty one. moduleList() hands out a reference, so its
// holder sees the next protParameter rebuild the text.
std::string modules;

// protRaw takes no level, so rows written with it need this test in front of them.
bool rowsOn() { return C.AUSGABE_PROTOKOLL >= 1; }

std::string expanded(const char* key) { return DD::expand(key, 1024); }

void sectionRow(const char* key) {
    // Html marks text that is already markup and goes out unescaped, so tags in a dictionary text
    // survive; plain string arguments are escaped.
    if (rowsOn()) protRaw("<tr><th class=l colspan=%d>[%s]</th></tr>\n", 2, Html(expanded(key)));
}

// The key text may carry markup, but the value is passed without Html and so is escaped. Settings
// can therefore hold characters such as '<'.
void textRow(const char* key, std::string_view text) {
    if (rowsOn()) protRaw("<tr><th class=l>%s</th><td>%s</td></tr>\n", Html(expanded(key)), visibleText(text));
}

// Three cells: the name, the dictionary text and the value. protParamRowD with keyColumn 1 yields
// the same width, so genericTable can mix both.
void genericRow(const char* name, const char* key, int value) {
    if (rowsOn()) protRaw("<tr><th class=l>%s</th><th class=l>%s</th><td>%d</td></tr>\n", name, Html(expanded(key)), value);
}

// The locale of the CSV settings; one that is not installed is named with
// the locale that stays in force.
std::string localeText() {
    const std::string missing = csvLocaleMissing();
    if (missing.empty()) return csvLocale();
    // A null locale argument only queries the setting and changes nothing. The query itself can
    // return null, hence the fallback "C".
    const char* inForce = std::setlocale(LC_ALL, nullptr);
    return formatChecked("%s (nicht installiert, es gilt %s)", visibleText(missing), inForce ? inForce : "C");
}

void applicationTable() {
    std::string suffix;
    if (protLevel(3)) {
        char path[1024];
        // The path is escaped here because the finished suffix is passed on as Html, which is
        // written unescaped.
        suffix = " <code>" + htmlEscape(visibleText(os::appIniPath(path, sizeof path))) + "</code>";
    }
    protPrint(1, "<table>\n<caption>%s%s</caption>\n", DD::getKey("rk0pro_system"), Html(suffix));
    sectionRow("@rk1ver_defaults;");
    textRow("@directory;", C.directoryRoh);
    textRow("@version;", C.version);
    sectionRow("CSV");
    // Key column 0 keeps these rows two cells wide, like textRow and the colspan of the section
    // headings.
    protParamRowI(0, "@csvSpaltennamen;", csvSpaltenname());
    protParamRowI(0, "@csvKommentar;", csvKommentar());
    textRow("@GleitkommaFormat;", C.floatFormatSetting);
    if (protLevel(3)) textRow("@decimalSeparator;", csvDecimalChar());
    textRow("@GanzzahlFormat;", C.intFormatSetting);
    textRow("@Laendereinstellung;", localeText());
    textRow("@Spaltentrennzeichen;", csvSeparator());
    protParamRowI(0, "@utf8BOM;", utf8BomFlag);
    protParamRowI(0, "@ascii;", asciiFlag);
    sectionRow("@rk1ver_gnuplot;");
    protParamRowI(0, "@saveCmd;", plotSaveCmd);
    protParamRowI(0, "@saveLog;", plotSaveLog);
    textRow("background", plotBackground);
    sectionRow("@rk1ver_trace;");
    protParamRowI(0, "@logfile;", C.logFile);
    // With run set, TRACECMD values beginning with '!' are executed while the table is being
    // written, before modelTable reads its settings.
    protIniSection("syscfg", "TRACECMD", true);
    protLine(1, "</table>");
}

// Captioned with the model INI that was read, -d and -v taken into account.
void modelTable() {
    protPrint(1, "<table>\n<caption>%s <code>\"%s\"</code></caption>\n", DD::getKey("rk1ver_params"),
              visibleText(C.datenVerzeichnis + C.version + ".ini"));
    // NOTIZ statements run before the array below is filled, so a setting they change appears
    // there with its new value. The two callback sections are merely shown.
    protIniSection("vercfg", "NOTIZ", true);
    protIniSection("vercfg", "CALLBACK0", false);
    protIniSection("vercfg", "CALLBACK2", false);
    sectionRow("@rk1ver_defaults;");
    const struct {
        const char* key;
        int value;
    } ints[] = {
        {"@startYear;", C.STARTJAHR}, {"@endYear;", C.ENDJAHR}, {"@NITER;", C.NITER},
        {"@generic;", C.G}, {"@Grnd;", C.GRND}, {"@gam;", C.GAM}, {"@abew;", C.ABEW},
        {"@abewgem;", C.ABEWGEM}, {"@AUSGABE_PROTOKOLL;", C.AUSGABE_PROTOKOLL},
        {"@AUSGABE_BINNEN_MATRIX;", C.AUSGABE_BINNEN_MATRIX},
        {"@AUSGABE_AUSSEN_MATRIX;", C.AUSGABE_AUSSEN_MATRIX}, {"@DIFF_G;", C.DIFF_G},
        {"@DIFF_BG;", C.DIFF_BG}, {"@DIFF_GG;", C.DIFF_GG}, {"@DIFF_AG;", C.DIFF_AG},
        {"@plot_data; @plot_data?;", C.PLOT_DATEN}, {"@pyramidAnim;", C.PYRAMIDE}, {"@delay;", C.DELAY},
    };
    for (const auto& r : ints) protParamRowI(0, r.key, r.value);
    protParamRowD(0, "@SUMTOL;", C.SUMTOL);
    sectionRow("@rk1ver_LA;");
    protParamRowI(0, "@rk1ver_matElem;", C.AUSGABE_EINZELWERTE);
    protParamRowI(0, "@matrixOutputFormat;", C.MATRIX_AUSGABEFORMAT);
    // Entries 1 and 2 are read only if the list is long enough. With two formats, entry 1 is shown
    // here and the rate row below stays empty.
    textRow("@FMT_ANZAHL;", C.numberFormats.size() > 1 ? C.numberFormats[1] : "");
    textRow("@FMT_RATE;", C.numberFormats.size() > 2 ? C.numberFormats[2] : "");
    sectionRow("@rk1ver_file;");
    protParamRowI(0, "@STRunden;", C.STRunden);
    protParamRowI(0, "@AusgabeNull;", C.AusgabeNull);
    protLine(1, "</table>");
}

void optionTableRows() {
    // protOptionRow tests no level itself, so this guard covers it. Without options no empty table
    // is left behind.
    if (!protLevel(3) || optionCount() == 0) return;
    protRaw("<table>\n<caption>option</caption>\n");
    forEachOption(protOptionRow);
    protRaw("</table>\n");
}

void moduleTable(int mode) {
    protPrint(1, "<table>\n<caption>%s</caption>\n", DD::getKey("rk1ver_PversPar"));
    for (std::size_t i = 0; i < methodeTable.size(); ++i) {
        // protModuleRow expects a C string, so the single letter gets its own terminator.
        const char letter[2] = {methodeTable[i].letter, 0};
        // methodeSwitch runs parallel to methodeTable. The call is made at any protocol level
        // because it also builds the module list.
        protModuleRow(mode, letter, C.methodeSwitch[i]);
    }
    protParamRowI(1, "@NBG;", C.NBG);
    protParamRowI(1, "@NGG;", C.NGG);
    protParamRowI(1, "@NAG;", C.NAG);
    if (isMethodeT(1)) protParamRowI(1, "@NTYA;", C.NTYA);
    protParamRowD(1, "@GP;", C.GP);
    protParamRowI(1, "@NITER;", C.NITER);
    protParamRowD(1, "@EPS;", C.EPS);
    protParamRowD(1, "@SCE;", C.SCE);
    protLine(1, "</table>");
}

void genericTable() {
    if (!protLevel(3)) return;
    protPrint(1, "<table>\n<caption>%s</caption>\n", DD::getKey("genPar"));
    genericRow("G", "@generic;", C.G);
    genericRow("GRND", "@Grnd;", C.GRND);
    genericRow("GNGZ", "@NGZ;", C.GNGZ);
    genericRow("GNTYG", "@NTYG;", C.GNTYG);
    genericRow("GNTYS", "@NTYS;", C.GNTYS);
    genericRow("GNTYB", "@NTYB;", C.GNTYB);
    genericRow("GNTYZZA", "@NTYZZA;", C.GNTYZZA);
    genericRow("GNTYQWA", "@NTYQWA;", C.GNTYQWA);
    genericRow("GNTYNEE", "@NTYNEE;", C.GNTYNEE);
    genericRow("GNTYREA", "@NTYREA;", C.GNTYREA);
    genericRow("GNTYWBG", "@NTYWBG;", C.GNTYWBG);
    genericRow("GNRA", "@NRA;", C.GNRA);
    protParamRowD(1, "@Gpar;", C.GPAR);
    protLine(2, "</table>");
}

// The module list on the console; " v" when the version name starts with it.
void moduleConsoleLine() {
    // The replacement is stored, not just printed, so moduleList() returns "T0" afterwards too.
    if (modules.empty()) modules = "T0";
    const std::string& v = C.version;
    // rfind with position 0 tests the beginning alone. The next character must be the end or '_':
    // for "D1E2" the versions "D1E2" and "D1E2_a" are marked, "D1E25" is not.
    const bool marked = v.rfind(modules, 0) == 0 && (v.size() == modules.size() || v[modules.size()] == '_');
    printConsole(0, false, "%s %s%s", DD::getKey("modules"), modules, marked ? " v" : "");
}

}  // namespace

const std::string& moduleList() { return modules; }

void protParamKeyCell(int on, const char* key) {
    if (!on || !rowsOn()) return;
    std::string_view k(key);
    // Drops the first and last character, so "@NBG;" becomes "NBG". A key shorter than two
    // characters stays as it is, which keeps size() - 2 from wrapping around.
    if (k.size() >= 2) k = k.substr(1, k.size() - 2);
    protRaw("<th class=l>%s</th>", k);
}

void protParamRowI(int keyColumn, const char* key, int value) {
    if (!rowsOn()) return;
    protRaw("<tr>");
    protParamKeyCell(keyColumn, key);
    protRaw("<th class=l>%s</th><td>%d</td></tr>\n", Html(expanded(key)), value);
}

void protParamRowD(int keyColumn, const char* key, double value) {
    if (!rowsOn()) return;
    protRaw("<tr>");
    protParamKeyCell(keyColumn, key);
    protRaw("<th class=l>%s</th><td>%g</td></tr>\n", Html(expanded(key)), value);
}

void protModuleRow(int mode, const char* letter, int variant) {
    if (rowsOn()) {
        // The dictionary holds the module name under the letter and the variant's text under the
        // code, so letter "D" with variant 1 looks up "D" and "D1".
        const std::string code = std::string(letter) + std::to_string(variant);
        protRaw("<tr><th class=l>%s%d</th><th class=l>%s</th><td>%s</td></tr>\n", letter, variant,
                Html(DD::getKey(letter)), Html(DD::getKey(code.c_str())));
    }
    // Stands outside the rowsOn() block so that the list does not depend on the protocol level.
    // For D0 and E2, mode 1 collects "E2", mode 2 "D0E2" and mode 0 nothing.
    if (mode == 2 || (mode == 1 && variant != 0)) modules += std::string(letter) + std::to_string(variant);
}

void protOptionRow(const char* name, double value) {
    protRaw("<tr><th class=l>%s</th><td>%g</td></tr>", name, value);
}

namespace {

// "<INI file> [section] key" as messages about a statement of the key name it.
std::string statementSource(bool app, const char* section, const char* key) {
    char path[4096] = "";
    // If the path cannot be determined the file part is empty, and the source begins with the
    // section.
    const std::string file = app ? std::string(os::appIniPath(path, sizeof path) ? path : "")
                                 : C.datenVerzeichnis + C.version + ".ini";
    return file + " [" + section + "] " + key;
}

}  // namespace

void protIniSection(const char* source, const char* section, bool run) {
    const bool app = std::string_view(source) == "syscfg";
    bool pre = false;
    int written = 0;
    // Three digits allow the keys "000" to "999". Reading ends at the first missing key, so after
    // a gap at "002" a key "003" is not reached.
    for (int i = 0; i < 1000; ++i) {
        char key[8], value[512];
        std::snprintf(key, sizeof key, "%03d", i);
        // The default "\x7f" tells a missing key from one with an empty value: an empty value is
        // echoed as a blank line and reading goes on.
        if (app) os::appIniGetString(section, key, "\x7f", value, sizeof value);
        else os::iniGetString(section, key, "\x7f", value, sizeof value, C.datenVerzeichnis, C.version);
        if (value[0] == 0x7f && value[1] == 0) break;
        // The heading waits for the first value, so a section without keys leaves no trace in the
        // table.
        if (written++ == 0) {
            if (protLevel(1)) sectionRow(section);
            // The first value decides for the whole section: if it starts with '<' it brings its
            // own markup, otherwise <pre> keeps the line breaks between the values.
            pre = value[0] != '<';
            if (rowsOn()) protRaw("<tr><td colspan=\"2\">%s", Html(pre ? "<pre>" : ""));
        }
        if (rowsOn()) {
            if (run) protRaw("%s\n", Html(value));
            else protRaw("%s\n", value);
        }
        // Independent of rowsOn(), so statements take effect even when nothing is written. The '!'
        // is cut off, and the source text lets messages name the key.
        if (run && value[0] == '!') runOptionStatements(value + 1, statementSource(app, section, key));
    }
    if (written && rowsOn()) protRaw("%s</td></tr>\n", Html(pre ? "</pre>" : ""));
}

void protParameter() {
    // protModuleRow only appends; without this a second run would list its modules behind those of
    // the first.
    modules.clear();
    applicationTable();
    modelTable();
    optionTableRows();
    // Read after the statements of TRACECMD and NOTIZ have run, so it reflects what they did to
    // the options.
    const int mode = optionInt("$BSL", 1);
    moduleTable(mode);
    genericTable();
    // In mode 0 the list stays empty, without the "T0" that moduleConsoleLine would store.
    if (mode != 0) moduleConsoleLine();
}

void protRefSizes(int period) {
    // With file number 2010 the table appears in period 2011, besides the one in C.STARTJAHR.
    if (!protLevel(3) || (period != C.STARTJAHR && period != fnNumber(23) + 1)) return;
    protPrint(1, "<table>\n<caption>%s</caption>\n", DD::getKey("rk1ver_JversPar"));
    const struct {
        const char* key;
        int value;
    } rows[] = {
        {"@NGZ;", C.NGZ}, {"@NTYG;", C.NTYG}, {"@NTYS;", C.NTYS}, {"@NTYB;", C.NTYB},
        {"@NTYZZA;", C.NTYZZA}, {"@NTYQWA;", C.NTYQWA}, {"@NTYNEE;", C.NTYNEE}, {"@NTYREA;", C.NTYREA},
        {"@NTYWBG;", C.NTYWBG}, {"@NTYAGF;", C.NTYAGF}, {"@NTYHH;", C.NTYHH}, {"@NRA;", C.NRA},
    };
    for (const auto& r : rows) protParamRowI(1, r.key, r.value);
    protLine(1, "</table>");
}
