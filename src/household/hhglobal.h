// Settings and process-wide handles of the household tool.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "records/gebiettyp.h"

// The settings of one run (defaults as shipped; the frame reads the INI
// values and the options into them).
struct HhprogOptionen {
    std::string Directory;          // folder of every path: "" or ending with a separator
    std::string language = "de";
    int BerechneQuoten = 1;
    int QtypCol = 12;
    std::string R02map;
    int Prognose = 1;
    int FilterW04 = 0;
    int AusgabeMicroMerkmale = 0;
    int Protokollumfang = 1;
    int Zeitreihenplot = 1;
    int Jung = 35;
    int Alt = 65;
    int DSG = 0;
    int NBG = 2;
    int LFWBB = 0;
    std::string iniDatei;   // the hhprog.ini read: [HHPROG] Directory + "hhprog.ini", whatever -d says
    std::string iniFehler;  // hhprog.ini there but not read whole: file, line and reason
    bool iniFehlt = false;  // [HHPROG] Directory names a folder without hhprog.ini
};

// Null outside a run.
extern HhprogOptionen* hhOpt;
// 1 while the quota phase runs; the table printers dump into qCsvFile then.
extern int quotenPhase;
// q.csv while the quota phase writes it, or while the forecast start-up reads its head.
extern std::FILE* qCsvFile;
// The area type table in effect.
extern std::unique_ptr<GebietTypTabelle> G2T;
// The mapping spec in effect.
extern std::string r02map;

// "Prognose" when the forecast phase runs, else "Quoten" ("Quoten" without settings).
const char* hhPhasenDir();
// Directory of the settings ("" without settings).
const std::string& hhDirectory();
// Protokollumfang of the settings (1 without settings).
int hhProtokollumfang();

// Type index (type - 1) of G2T entry e. An entry without a type (below 1)
// gives a warning and a negative value, which indexes no array.
int typIndex(int e);
