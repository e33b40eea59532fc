// Shared fixture of the protocol table tests: a run folder with its "prot"
// folder in a fresh temporary directory, a protocol stream, known number
// formats and an empty dictionary (keys show as "[key]").
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/appini.h"
#include "model/modell.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"
#include "report/prottab.h"
#include "../testutil.h"

namespace tabtest {

namespace fs = std::filesystem;

using testutil::slurp;

// text with every ';' replaced by the configured separator.
inline std::string withSep(std::string text) {
    for (auto& ch : text)
        if (ch == ';') ch = csvSeparator()[0];
    return text;
}

inline int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class TabTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = testutil::testDir();
        fs::create_directories(root_ / "run" / "prot");
        resetModellForTest();
        protResetState();
        resetMessageState();
        resetMessages();
        resetProtTabState();
        DD::clear();
        C.datenVerzeichnis = root_.string() + "/";
        C.version = "run";
        C.numberFormats = {"%.0f", "%.2f", "%.4f", "%.15g", "%.15g"};
        C.AUSGABE_PROTOKOLL = 1;
        C.AUSGABE_EINZELWERTE = 1;
        C.MATRIX_AUSGABEFORMAT = 0;
        C.JAHR = 2020;
        openProt();
    }
    void TearDown() override {
        if (prot_) std::fclose(prot_);
        protResetState();
        resetMessageState();
        resetProtTabState();
        resetModellForTest();
        DD::clear();
        fs::remove_all(root_);
    }
    void openProt() {
        if (prot_) std::fclose(prot_);
        prot_ = std::fopen(protPath_().c_str(), "w+");
        ASSERT_NE(prot_, nullptr);
        setProtFile(prot_);
    }
    // What the protocol stream holds so far.
    std::string protText() {
        std::fflush(prot_);
        return slurp(protPath_());
    }
    fs::path page(const char* name) const { return root_ / "run" / "prot" / name; }
    int pageCount() const {
        int n = 0;
        for (auto& e : fs::directory_iterator(root_ / "run" / "prot")) (void)e, ++n;
        return n;
    }

    fs::path root_;
    std::FILE* prot_ = nullptr;

private:
    fs::path protPath_() const { return root_ / "protocol.html"; }
};

// Text written into a memory stream by fn.
template <class Fn>
std::string capture(Fn fn) {
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* f = open_memstream(&buf, &len);
    fn(f);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

}  // namespace tabtest
