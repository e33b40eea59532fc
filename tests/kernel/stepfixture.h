// Fixture of the period-step tests: a data directory with an open protocol,
// the German dictionary, the file table of 2016 and three areas 101, 102
// (type 1 of every classification) and 205 (type 2); NBG 2, NGG 2, NAG 3.
// Each case runs once per storage kind through runBoth, which sets the model
// up afresh before each run.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/os.h"
#include "data/fntable.h"
#include "kernel/startpop.h"
#include "kernel/stephelp.h"
#include "model/modell.h"
#include "model/nxxf4.h"
#include "report/constants.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"
#include "../data/testmodel.h"
#include "../testutil.h"

namespace steptest {

namespace fs = std::filesystem;
using Cells = std::map<NXXF4Key, double>;

inline constexpr char kDescBG40[] = "C.BG40\0C.NGZ\0C.NBG\0C.NGG\0C.NAG\0";

// C.BG40 summed by the types of one classification of the areas.
inline NMX4 popByType(int ReftypSatz::*field, int types) {
    NMX4 sums;
    dimNMX4(sums, types, C.NBG, C.NGG, C.NAG, 0.0, descr::BR30);
    addByType(C.BG40, areaTypes(field, types), sums);
    return sums;
}

// The non-zero cells of a four-index array in either storage.
inline Cells cells(NXXF4& a) {
    Cells m;
    forEachNXXF4(a, [&](int i, int b, int g, int x, double& v) { m[nxxf4Key(i, b, g, x)] = v; });
    return m;
}

inline double ageTotal(NXXF4& a, int ag) {
    double s = 0;
    forEachNXXF4(a, [&](int, int, int, int x, double& v) {
        if (x == ag) s += v;
    });
    return s;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = text.find('\n', i);
        if (j == std::string::npos) j = text.size();
        v.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return v;
}

// body() with the parallel loops switched on; the switch is off again after.
template <class F>
auto inParallel(const F& body) {
    struct Off {
        ~Off() { os::setParallel(0); }
    } off;
    os::setParallel(1);
    return body();
}

class StepTest : public ::testing::Test {
protected:
    fs::path root;
    int ngg = 2;
    int nag = 3;

    void SetUp() override {
        root = testutil::testDir();
        ASSERT_NO_FATAL_FAILURE(testmodel::open(root, 5));
    }
    void TearDown() override {
        constantTable.clear();
        testmodel::close();
    }

    // A fresh model in the given storage, population empty.
    void model(int sparse) {
        resetModellForTest();
        resetMessageState();
        C.datenVerzeichnis = root.string() + "/";
        C.version = "run";
        C.AUSGABE_PROTOKOLL = 5;
        C.ABEW = 0;
        setProtFile(getProtFile());
        C.AUSGABE_EINZELWERTE = 0;
        C.JAHR = C.STARTJAHR = 2016;
        C.SUMTOL = 1e-6;
        C.GP = 0.514;
        C.randomLimit = 100;
        C.mbfFactor = 1;
        fnInitTable();
        const std::pair<long long, int> areas[] = {{101, 0}, {102, 0}, {205, 1}};
        for (auto [code, t] : areas) {
            ReftypSatz r;
            r.GKZ = code;
            r.TYG = r.TYS = r.TYB = r.TYZZA = r.TYQWA = r.TYNEE = r.TYREA = r.TYWBG = t;
            C.reftypSaetze.push_back(r);
            C.gkzBenutzt[code] = 0;
        }
        for (int ReftypSatz::*f : {&ReftypSatz::TYG, &ReftypSatz::TYS, &ReftypSatz::TYB, &ReftypSatz::TYZZA,
                                   &ReftypSatz::TYQWA, &ReftypSatz::TYNEE, &ReftypSatz::TYREA, &ReftypSatz::TYWBG}) {
            C.reftypMin.*f = 1;
            C.reftypMax.*f = 2;
        }
        C.cutUnit = 1;
        C.NGZ = 3;
        C.NTYG = C.NTYS = C.NTYB = C.NTYZZA = C.NTYQWA = C.NTYNEE = C.NTYREA = C.NTYWBG = 2;
        C.NBG = 2;
        C.NGG = ngg;
        C.NAG = nag;
        setSparse(sparse);
        dimNXXF4(C.BG40, C.NGZ, C.NBG, C.NGG, C.NAG, 0.0, kDescBG40);
    }

    void pop(int a, int b, int g, int x, double v) { setNXXF4(C.BG40, a, b, g, x, v); }

    // Runs body(sparse) in dense and then in sparse storage and expects the
    // same result from both.
    template <class R>
    R runBoth(const std::function<R(int)>& body) {
        R dense = body(0);
        R sparse = body(1);
        EXPECT_EQ(dense, sparse) << "dense and sparse storage differ";
        return dense;
    }

    void put(const std::string& name, const std::string& text) { std::ofstream(root / name) << text; }
    std::string prot() {
        std::fflush(getProtFile());
        return testutil::slurp(root / "run" / "prot" / "index.html");
    }
    // The data lines of a result file of the run folder ("" lines and
    // comment lines left out); empty when the file is absent.
    std::vector<std::string> dataLines(const char* name) {
        std::vector<std::string> v;
        for (const std::string& l : lines(testutil::slurp(root / "run" / name)))
            if (!l.empty() && l[0] != '#' && l.rfind("\xEF\xBB\xBF#", 0) != 0) v.push_back(l);
        return v;
    }
};

}  // namespace steptest
