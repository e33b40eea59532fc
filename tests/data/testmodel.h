// A model for the data-file tests: the German dictionary, fresh state and
// settings, the data directory dataDir with run folder "run" and its protocol.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "data/reftyp.h"
#include "expr/exprstate.h"
#include "model/modell.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "../testutil.h"

namespace testmodel {

// Call through ASSERT_NO_FATAL_FAILURE.
inline void open(const std::filesystem::path& dataDir, int protLevel) {
    std::filesystem::create_directories(dataDir / "run" / "prot");
    testutil::resetAppSettings();  // ";" between cells, the C locale
    resetModellForTest();
    exprResetState();
    resetReftypState();
    resetMessageState();
    protResetState();
    DD::clear();
    std::FILE* f = std::fopen(VORANT_SOURCE_DIR "/App/datadict_de.xml", "r");
    ASSERT_NE(f, nullptr);
    DD::loadStream(f, "de");
    std::fclose(f);
    C.datenVerzeichnis = dataDir.string() + "/";
    C.version = "run";
    setProtDir(C.datenVerzeichnis, "run", protLevel, 0);
    ASSERT_EQ(protOpen(protPath("index.html"), nullptr), 0);
    setProtFlush(1);
}

inline void close() {
    exprResetState();
    if (protIsOpen()) closeProtFile();
    protResetState();
    resetMessageState();
    resetModellForTest();
    testutil::resetAppSettings();
    DD::clear();
}

}  // namespace testmodel
