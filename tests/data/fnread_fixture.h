// Fixture of the table reader tests: a data directory with an open
// protocol, the German dictionary, the file table of 2016 and a reference
// table of the areas 101, 102 and 205.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/numfmt.h"
#include "data/fnread.h"
#include "data/fntable.h"
#include "data/fnreadtyped.h"
#include "data/fnindex.h"
#include "expr/exprmsg.h"
#include "expr/variables.h"
#include "model/modell.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"
#include "../testutil.h"
#include "testmodel.h"

namespace fs = std::filesystem;

namespace fnread_test {

using testutil::slurp;

// A descriptor packs the array's name and then one name per dimension, each ended by a NUL; the
// literal's own NUL adds the empty string that closes the list. Pass it as a char pointer, since a
// conversion to std::string would stop after "C.T3".
constexpr char kDesc3[] = "C.T3\0C.NTYG\0C.NBG\0C.NAG\0";
constexpr char kDesc5[] = "C.T5\0C.NTYA\0C.NTYQWA\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDescPop[] = "C.BGEM\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";
constexpr char kDescArea[] = "C.DG1IN\0C.NGZ\0";

class FnReadTest : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override {
        root = testutil::testDir();
        exprReader = nullptr;
        // A failed open returns from SetUp here, before the settings below are made.
        ASSERT_NO_FATAL_FAILURE(testmodel::open(root, 2));
        C.AUSGABE_PROTOKOLL = 2;
        setProtFile(getProtFile());
        C.AUSGABE_EINZELWERTE = 0;  // array tables as title lines
        C.JAHR = C.STARTJAHR = 2016;
        fnInitTable();
        // The order fixes the positions: 101 is 1, 102 is 2 and 205 is 3, so the list must match
        // NGZ below.
        for (long long code : {101LL, 102LL, 205LL}) {
            ReftypSatz r;
            r.GKZ = code;
            C.reftypSaetze.push_back(r);
            C.gkzBenutzt[code] = 0;
        }
        C.cutUnit = 1;
        C.NGZ = 3;
        C.NBG = 2;
        C.NGG = 2;
        C.NAG = 3;
    }
    void TearDown() override {
        testmodel::close();
    }
    std::string prot() {
        // slurp reads the file by its path, so text still buffered in the stream would be missed.
        // The page grows during a test; take its size first to search only newer text.
        std::fflush(getProtFile());
        return slurp(root / "run" / "prot" / "index.html");
    }
    void fixture(const char* name) {
        fs::copy_file(fs::path(VORANT_TEST_DATA) / "data" / "fixtures" / "read" / name, root / name,
                      fs::copy_options::overwrite_existing);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // read starts; an existing file is replaced.
    void put(const std::string& name, const std::string& text) { std::ofstream(root / name) << text; }
};

inline void expectResult(const FnReadResult& r, std::int64_t count, std::int64_t nonInteger, double sum) {
    EXPECT_EQ(r.count, count);
    EXPECT_EQ(r.nonInteger, nonInteger);
    // The sum may differ by a few units in the last place, the counts not at all.
    EXPECT_DOUBLE_EQ(r.sum, sum);
}

}  // namespace fnread_test
