// Test fixture of the data, control and keyed-table built-ins: statements run
// with captured messages, the data directory on the keyed fixtures, and a
// protocol in a fresh temporary folder whose text can be read back.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "expr/compiler.h"
#include "expr/exprmsg.h"
#include "expr/machine.h"
#include "expr/exprstate.h"
#include "expr/variables.h"
#include "runall.h"
#include "model/modell.h"
#include "model/options.h"
#include "report/constants.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"
#include "../testutil.h"

namespace builtins_test {

inline const double INF = std::numeric_limits<double>::infinity();

struct Msg {
    int level;
    std::string text;
};

inline std::vector<Msg>& messages() {
    static std::vector<Msg> m;
    return m;
}

inline void capture(int level, const std::string& text) { messages().push_back({level, text}); }

inline std::string fixtureDir() { return std::string(VORANT_TEST_DATA) + "/expr/fixtures/keyed/"; }

class BuiltinTest : public ::testing::Test {
protected:
    void SetUp() override {
        messages().clear();
        exprMessageHook = capture;
        resetModellForTest();
        exprResetState();
        optionTable.clear();
        constantTable.clear();
        protResetState();
        resetMessageState();
        resetProtTabState();
        testutil::resetAppSettings();  // ";" separates the keyed tables' fields
        exprInit(&p, nullptr);
        C.datenVerzeichnis = fixtureDir();
    }
    void TearDown() override {
        if (protIsOpen()) closeProtFile();
        protResetState();
        resetProtTabState();
        exprResetState();
        optionTable.clear();
        constantTable.clear();
        exprMessageHook = nullptr;
        resetMessageState();
        resetModellForTest();
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }

    // Compiles and runs every statement of text; returns their results.
    std::vector<double> runAll(const char* text, const std::int64_t* ix = nullptr, int n = 0,
                               int year = 0) {
        return exprtest::runAll(p, text, ix, n, year);
    }
    double run(const char* text) { return runAll(text).back(); }

    // The text of the level-3 message that ends text ("" when none does).
    std::string error(const char* text, const std::int64_t* ix = nullptr, int n = 0) {
        try {
            runAll(text, ix, n);
        } catch (const std::runtime_error&) {
            for (auto it = messages().rbegin(); it != messages().rend(); ++it)
                if (it->level == 3) return it->text;
            return "(error without message)";
        }
        return "";
    }

    std::vector<std::string> warnings() const {
        std::vector<std::string> w;
        for (const Msg& m : messages())
            if (m.level == 2) w.push_back(m.text);
        return w;
    }

    // Opens a protocol at the given level in a fresh temporary folder.
    void openProt(int level) {
        root_ = testutil::testDir();
        std::filesystem::create_directories(root_ / "run" / "prot");
        C.AUSGABE_PROTOKOLL = level;
        setProtDir(root_.string() + "/", "run", level, 0);
        ASSERT_EQ(protOpen(protPath("index.html"), nullptr), 0);
        openProtInpOut();
        setProtFile(getProtFile());
    }
    // Closes the protocol and returns the text of "index.html".
    std::string protText() {
        closeProtFile();
        std::ifstream in(root_ / "run" / "prot" / "index.html", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    ExprParser p;
    std::filesystem::path root_;
};

}  // namespace builtins_test
