// The forecast tool: command line, model INI, dictionary, protocol and the
// hand-over to the forecast run; user callbacks by perl.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/numfmt.h"

class Vorcor {
public:
    Vorcor() = default;
    Vorcor(const Vorcor&) = delete;
    Vorcor& operator=(const Vorcor&) = delete;

    // Runs the tool on the arguments after its keyword; 0 after success (or
    // when the model asks for no forecast), 1 after a failure.
    int run(int argc, char** argv);

    // Creates the "prot" folder of the run folder and opens "index.html";
    // a page that cannot be created ends the process after a box.
    void openProtFile();
    // Deletes the previous run's aggregated and flow outputs in the run folder.
    void deleteOldOutputs();
    // Runs the user callback name ("CALLBACK0", "CALLBACK2") by perl.
    void runCallback(const char* name);
    // Runs args[0] with the argument vector and waits; its exit status (128 +
    // the signal that ended it), or -1 when it could not be started or waited
    // for. A non-zero result is a warning on standard error naming it.
    int runCommand(const std::vector<std::string>& args);
    // The time series by the model INI's [ZR] keys, when RUNZR asks for it:
    // after a forecast (failed or not) the years whose files the run wrote,
    // without one the files there. 0, or 1 after a failure, reported as an
    // error that is counted and not thrown.
    int joinTimeSeries(bool forecast, bool failed);
    // After a run under a debugger: prints where the protocol and "prot.tmp" are.
    void showProtocol();
    static void writeUtf8TestTable(std::FILE* f);

    // Flow file and its column formats, filled by the start period.
    std::FILE* gstrom = nullptr;
    std::size_t gstromRecords = 0;  // flow records written to it
    std::string gkzFormat;
    std::string tyaFormat;
    std::string bgFormat;
    std::string ggFormat;
    std::string agFormat;
    NumberFormatter numberFormatter;

private:
    // false after a refused command line (reported), or when a -o statement
    // or a -w folder failed.
    bool parseOptions(int argc, char** argv);
    bool applyOptions(const std::vector<std::pair<int, const char*>>& options);
    void readModelSwitches();
    // false when the run-time folder or its dictionary is missing (reported)
    bool loadDictionary();
    void utf8Test();
    void writeRunHeader();

    std::string language_ = "de";
    int runForecast_ = 1;
    int protocolLevel_ = 1;
    std::vector<std::string> variants_;
    double dictMillis_ = 0;
    int processors_ = 1;
};

// Compiles and runs the statements of text one after the other (option -o,
// statement sections); the expression language reports errors, which throw,
// naming source ("-o", "<INI file> [NOTIZ] 000") and showing text.
void runOptionStatements(const char* text, const std::string& source);

// 1 after option -c.
extern int callbackFlag;
// Result of the perl probe: -1 before it, else the bytes "perl -v" answered.
extern int perlState;
