// Application-wide settings from the application INI "vorant.ini".
#pragma once
#include <string>
#include <vector>

// Set by main from CSV BOM and CSV ASCII; both 1 at start.
extern int utf8BomFlag;
extern int asciiFlag;

// Section GNUPLOT.
extern int plotSaveCmd;              // saveCmd, 0
extern int plotSaveLog;              // saveLog, 1
extern std::string plotBackground;   // background, "#ffffff"

void readGnuplotIni();
// Program path, application folder, CSV settings, locale and release name.
int readAppIni(const char* argv0);
// Puts back every setting of this file as readAppIni leaves it for an empty
// application INI under the C locale (which it sets), with the flags and the
// gnuplot settings above at their start values, and no INI read-as warning
// given. The application data directory stays as it was fixed.
void resetAppSettings();

const char* programPath();
// The run-time folder (dictionaries, constant.csv, style.css): "./App/"
// until findAppDir has chosen another.
const char* appDir();
// The folders where the run-time folder may be, in the order looked at:
// "./App/", then the App folder of the program: beside the executable (the
// build tree) and <prefix>/share/vorant/App/ for an executable in <prefix>/bin.
std::vector<std::string> appDirCandidates();
// Makes the first candidate that is there appDir(), a folder or one refused
// (a link loop; the dictionary's open names the reason); false when none is
// (appDir() then stays "./App/"). tried receives the candidates looked at.
bool findAppDir(std::vector<std::string>* tried = nullptr);
const char* releaseName();   // DEFAULTS Release
const char* csvLocale();     // name returned by setlocale
// [CSV] Laendereinstellung when setlocale refused it (not installed), else "".
const char* csvLocaleMissing();
// The warning that readAppIni gave for that locale, "" when it gave none.
std::string csvLocaleWarning();
// The warnings given so far for INI values read as something their text
// does not write (numbers of os::appIniGetInt and the model-INI getters,
// dstmak's R02DST mapping), each once, in order: for a protocol that opens
// after them.
const std::vector<std::string>& iniReadAsWarnings();
// The wording of those warnings: "<file>: [section] key=\"text\" why:
// gelesen als shown", for a blank text "<file>: [section] key leer: gelesen
// als shown".
std::string iniReadAsText(const std::string& file, const char* section, const char* key, const std::string& text,
                          const std::string& why, const std::string& shown);
// Gives such a warning for a setting read as something its text does not
// write, once, among iniReadAsWarnings.
void warnIniReadAs(const std::string& file, const char* section, const char* key, const std::string& text,
                   const std::string& why, const std::string& shown);
int csvKommentar();          // CSV Kommentar, 1
int csvSpaltenname();        // CSV Spaltenname, 2
// Texts of exactly one character.
const char* csvDecimalChar();
const char* csvSeparator();
const char* csvCommentChar();

// CSV GanzzahlFormat with every '_' replaced by a blank (default "0") and
// CSV GleitkommaFormat (default empty). A value that is not a valid format
// is reported as a warning naming the key and replaced by the default.
std::string appIniIntFormat();
std::string appIniFloatFormat();
// Integer-column flags: "%" + flags + width + "d" (or flags + "d" when they
// begin with '%', "b" for blank padding) must be one integer conversion.
bool isIntFormatFlags(const std::string& flags);

// The folder "Data" beside the "App" folder of a program named "vorcor..."
// when it holds vorant.ini; empty otherwise. Accepts '/' and '\' paths.
std::string portableDataDir(const std::string& programPath);
// $XDG_CONFIG_HOME/vorant, else $HOME/.config/vorant; empty when neither is known.
std::string userDataDir();
