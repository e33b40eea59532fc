// The quota file "Quoten/q.csv": its head, and the readers of its sections
// in store mode (forecast without quota phase) and compare mode (the quota
// phase of this run computed the arrays). The array sections are written by
// the dump of the table printers.
//
// A section is a name line and data lines (";" separated, never beginning
// with a letter). Every reader expects the reader's line to be its section's
// name line and returns with the line after the section (the next name line,
// or the last line of the file). Bad input throws std::runtime_error naming
// q.csv, the section and the line (parse errors: "q.csv: Error n=reader(section):(line:text)...").
#pragma once
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "household/altersklasse.h"
#include "records/gebiettyp.h"

struct QLeser {
    std::FILE* f = nullptr;
    std::string zeile;       // the line read last, with its line end
    int zeilenNr = 0;        // its number, the first line being 1
    bool vergleichen = false;  // compare mode: nothing is stored
    bool ende = false;       // the last read found the end of the file
    int gelesen = 0;         // lines read so far
};

// q.csv as the forecast's start-up read it, whole (none before that, and
// after the quota input): the start-up reads its head from this copy, the
// quota input its sections, so that the file is read once, from a pipe or
// FIFO as well.
extern std::optional<std::string> qKopie;
// Reads the opened file f whole into qKopie and closes it; a read error
// throws, naming the file and the system's reason.
void qKopieLesen(std::FILE* f);
// A stream that reads qKopie from its start.
std::FILE* qAusKopie();

// Reads line 1 of an opened file.
void qErsteZeile(QLeser& q);
// Cuts the line at the first blank, tab, CR or LF and checks the name; a
// name that differs is shown with its invisible bytes written out, a line
// that the cut leaves empty whole between quotes. At the end of the file
// the message names the line that is missing and says "Dateiende".
void checkQAbschnitt(QLeser& q, const char* name);
// At the end of the file, checkQAbschnitt's error for the missing name line
// of the section name; else nothing.
void pruefeQFortsetzung(QLeser& q, const char* name);
// Reads on until a line (cut as above) equals name, or the end of the file.
void skipQAbschnitt(QLeser& q, const char* name);
int readQInt(QLeser& q, const char* name);
std::string readQString(QLeser& q, const char* name);
// The area table of the section, with the mapping spec.
std::unique_ptr<GebietTypTabelle> readG2T(QLeser& q, const char* name, const std::string& spec);
void readI0(QLeser& q, I1& a, const char* name);
void readQ0(QLeser& q, D1& a, const char* name);
void readI1(QLeser& q, I2& a, const char* name, const Altersklasse& s);
void readQ1(QLeser& q, D2& a, const char* name, const Altersklasse& s);
void readQ2(QLeser& q, D3& a, const char* name, const Altersklasse& A, int offset, const Altersklasse& B);
void readQ5(QLeser& q, D5& a, const char* name);

// "R02map", the mapping string, "G2T" with one "key;;;type" line per entry, "Z02",
// "Jung" and "Alt" with their values.
void schreibeQKopf(std::FILE* f, const std::string& spec, const GebietTypTabelle& g, int z02, int jung, int alt);
