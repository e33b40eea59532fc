// Settings and process-wide handles of the household tool.
#include "household/hhglobal.h"

#include "household/hhprot.h"

// Holds the shared run state and answers settings queries with fallbacks while hhOpt is null;
// typIndex instead dereferences G2T unchecked, so the table must be loaded first.
HhprogOptionen* hhOpt = nullptr;
int quotenPhase = 0;
std::FILE* qCsvFile = nullptr;
std::unique_ptr<GebietTypTabelle> G2T;
std::string r02map;

const char* hhPhasenDir() { return hhOpt && hhOpt->Prognose ? "Prognose" : "Quoten"; }

const std::string& hhDirectory() {
    // Static, so the returned reference stays valid when there are no settings.
    static const std::string leer;
    return hhOpt ? hhOpt->Directory : leer;
}

int hhProtokollumfang() { return hhOpt ? hhOpt->Protokollumfang : 1; }

int typIndex(int e) {
    int t = G2T->typAn(e) - 1;
    if (t < 0) hhWarnung("Keine Abbildung von Schl&uuml;ssel %d in Datei Referenzdatei", G2T->schluesselAn(e));
    return t;
}
