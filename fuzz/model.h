// The small model of the harnesses that read data files: German dictionary,
// CSV settings of the tests (";" between cells, the C locale), a fresh state
// block per input and a data directory with run folder "run" and an open
// protocol.
#pragma once
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/appini.h"
#include "base/os.h"
#include "expr/compiler.h"
#include "expr/exprmsg.h"
#include "expr/exprstate.h"
#include "expr/machine.h"
#include "expr/variables.h"
#include "model/modell.h"
#include "model/options.h"
#include "report/constants.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"
#include "fuzzutil.h"

namespace fuzzmodel {

// Once per process: settings and dictionary.
inline void init() {
    static const bool done = [] {
        const std::filesystem::path data = os::appDataDir();  // after workDir() set XDG_CONFIG_HOME
        std::filesystem::create_directories(data);
        fuzz::writeFile(data / "vorant.ini",
                        "[CSV]\nLaendereinstellung=C\nSpaltentrennzeichen=;\nKommentar=1\nSpaltenname=2\n");
        readAppIni("");
        std::filesystem::remove(data / "vorant.ini");
        std::setlocale(LC_ALL, "C");
        utf8BomFlag = 1;
        asciiFlag = 1;
        std::FILE* f = std::fopen(VORANT_SOURCE_DIR "/App/datadict_de.xml", "r");
        if (!f || DD::loadStream(f, "de") != 0) {
            std::fprintf(stderr, "cannot load the dictionary\n");
            std::abort();
        }
        std::fclose(f);
        return true;
    }();
    (void)done;
}

// Fresh state and the data directory "<work>/<name>/" with a new run folder
// and an open protocol at protLevel; returns the directory.
inline std::filesystem::path open(const char* name, int protLevel) {
    const std::filesystem::path dir = fuzz::workDir() / name;
    init();
    std::error_code ec;
    std::filesystem::remove_all(dir / "run", ec);
    std::filesystem::create_directories(dir / "run" / "prot");
    resetModellForTest();
    exprResetState();
    optionTable.clear();
    constantTable.clear();
    resetMessageState();
    protResetState();
    resetProtTabState();
    exprReader = nullptr;
    C.datenVerzeichnis = dir.string() + "/";
    C.version = "run";
    setProtDir(C.datenVerzeichnis, "run", protLevel, 0);
    if (protOpen(protPath("index.html"), nullptr) != 0) {
        std::fprintf(stderr, "cannot open the protocol in %s\n", dir.c_str());
        std::abort();
    }
    return dir;
}

inline void close() {
    exprResetState();
    if (protIsOpen()) closeProtFile();
    protResetState();
    resetProtTabState();
    resetMessageState();
    resetModellForTest();
}

}  // namespace fuzzmodel
