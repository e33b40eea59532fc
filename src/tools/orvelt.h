// The table-adjustment tool: adjusts a CSV table so that every row keeps its
// sum and one weighted total, built from the column targets in its last two
// data lines, is met (least squares, see base/svd.h). Reports into "log.txt"
// of the application data folder; a failure also names the log on standard
// error and sets exitCode to 1. The output is replaced only after a fit that
// meets every target. Its table is read through os::openInput (a pipe's
// line can be shown too); a message quotes the line it names in the one
// wording of a read fault (readFaultText), and a short line, cut by its
// writer or not, or a last line cut in its last column, empty, is an error.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"

class CsvReader;

// The table of the tool: cells row-major and one target per column; extra
// per row (empty: none) is added to the row's target beyond its cells.
struct OrveltTable {
    std::int64_t rows = 0, cols = 0;
    std::vector<double> cells;
    std::vector<double> targets;
    std::vector<double> extra;
};

enum class OrveltFit {
    Ok,
    TooLarge,
    NoTableMemory,
    NoSvdMemory,
    NoObjectMemory,
    BadCell,
    NoConvergence,
    NullMatrix,
    TargetsMissed
};

// A condition the fit missed: a row's sum (row from 0) or, with row -1, the
// weighted total.
struct OrveltMiss {
    std::int64_t row;
    double wanted, reached;
};

// Adjusts t.cells: row targets are the row sums (plus extra), column weights
// the column sums divided by their targets, the weighted total the sum of all
// cells. Cells must be finite and non-negative, targets finite and above 0.
// When the targets contradict each other the fit misses some of them: the
// result is TargetsMissed, t.cells stay as they were and missed (if given)
// lists every condition missed by more than rounding.
OrveltFit orveltAdjust(OrveltTable& t, std::vector<OrveltMiss>* missed = nullptr);

class Orvelt {
public:
    // Runs the tool on the arguments after its keyword and sets exitCode.
    Orvelt(int argc, char** argv);
    ~Orvelt();
    Orvelt(const Orvelt&) = delete;
    Orvelt& operator=(const Orvelt&) = delete;

    // "Error: " and the text as one line of the log, which is then closed.
    template <class... A>
    void error(const char* fmt, const A&... a) {
        if constexpr (sizeof...(A) == 0) logError(fmt);
        else logError(formatChecked(fmt, a...));
    }

private:
    // A field converted from its start.
    struct Field {
        double value;
        enum Kind : unsigned char { Number, NoNumber, TrailingText } kind;
    };
    struct DataLine {
        unsigned long long line;  // in the input, from 1
        std::vector<Field> fields;
        // For the log: column index and text of every field that is not
        // wholly a number or lies beyond the first data line's columns.
        std::vector<std::pair<std::size_t, std::string>> texts;
        // The line's text, kept for a line that a later message may name.
        std::string text;
        bool named = false;
    };

    // callOk false: the call was wrong, the log gets the usage.
    bool run(int argc, char** argv, bool callOk);
    bool openLog();
    bool readInput(const char* name);
    bool addField(const char* text, CsvReader& reader);
    bool lineEnd(CsvReader& reader, int rc);
    // A fault of data line d in the one wording of a read fault.
    std::string lineFault(const DataLine& d, const std::string& reason) const;
    void warnFields();
    bool buildTable(const char* name);
    bool readCells();
    bool readTargets();
    bool adjust(const char* name);
    void reportMisses(const char* name, const std::vector<OrveltMiss>& missed);
    bool writeOutput(const char* name);
    void logError(const std::string& text);
    template <class... A>
    void warning(const char* fmt, const A&... a) {
        if (log_) std::fprintf(log_, "Warning: %s\n", formatChecked(fmt, a...).c_str());
    }

    static constexpr std::size_t kListedRows = 20;  // missed rows logged one by one

    std::FILE* log_ = nullptr;
    std::string logPath_;
    std::string input_;     // the table read, as the call named it
    std::string comments_;  // comment lines as they are copied to the output
    std::vector<DataLine> lines_;
    OrveltTable table_;
    char separator_ = ';';
};
