// The household forecast tool: frame, settings and start-up.
#pragma once
#include <cstdio>

#include "household/hhglobal.h"
#include "model/getopt.h"

// A failure ends the run as the protocol's error "Fehlerabbruch" (numbered
// and counted apart from the warnings, never held back by the level): an
// HhSeitenFehler (hhprot.h) is page markup shown on the console as plain
// text, an HhFehler carries its plain text and its page form; so does a
// hhprog.ini that does not read whole, with its line, or cannot be read at
// all. A stop before the protocol opens is a box on the console and, where
// the phase folder takes index.html, this run's main page, with the
// warnings given before it. prot.tmp and log.htm get every stop and every
// file not written completely as the console shows them, page or no page.
// hhprog.ini is read from [HHPROG] Directory, not from -d, and named so;
// both name a folder, with or without its separator. A folder named there
// without hhprog.ini gives the defaults and a warning on the console, on
// the page and in prot.tmp.
// Names on the pages and the console are shown by visibleText (the folder
// -d too, in Latin-1 or not), the failure's text by visibleLines.
class Hhprog {
public:
    // Runs the tool on the arguments after its keyword and sets exitCode.
    Hhprog(int argc, char** argv);
};

// Settings from [HHPROG] Directory of the application INI and from
// Directory + "hhprog.ini" (section HHPROG).
HhprogOptionen leseHhOptionen();
// Options into the settings; 0, 1 after a wrong call (usage line and fault
// written), 2 for -h or --help.
int hhGetopt(HhprogOptionen* opt, int argc, char** argv);
// A wrong call on standard error: the usage line (the first of -h), then the fault.
void hhUsage(const cli::OptionFault& fehler);
// The settings table in the protocol.
void protHhOptionen(HhprogOptionen* opt, std::FILE* prot);
// Start-up: options, age bounds, protocol, area type table, arrays. 0, 1
// after a wrong call, 2 after the help text on standard output (nothing
// opened after either); other failures throw.
int hhInit(int argc, char** argv, std::FILE** prot);

// The phases (run by the frame when their settings ask for them).
// The quota phase stops, naming file and line, at a line of dstbest.txt that
// is no whole record (a NUL byte, more characters than the layout, broken
// off by a read error or its writer), a line or an address's records past
// os::inputLimit(), or a record out of order. q.csv and zqa.csv go through
// os::Replacement: a run that stops keeps the earlier whole ones, and the
// page links them only once this run's are in place.
void berechneQuoten(const char* appDir);
void hhPrognose(const char* appDir);
