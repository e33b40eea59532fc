#include "tools/orvelt.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/appini.h"
#include "base/numfmt.h"
#include "base/os.h"
#include "base/svd.h"
#include "base/visible.h"
#include "model/getopt.h"
#include "report/csv.h"

namespace {

// The decomposition and update on allocated arrays.
OrveltFit fit(const TableDims& dims, const OrveltTable& t, TableData& data, SVDData& svd) {
    const std::int64_t rows = t.rows, cols = t.cols;
    data.total = 0;
    for (std::int64_t c = 0; c < dims.ncells; ++c) {
        data.cells[c] = t.cells[c];
        data.total += t.cells[c];
    }
    for (std::int64_t i = 0; i < rows; ++i) {
        double s = t.extra.empty() ? 0 : t.extra[i];
        for (std::int64_t j = 0; j < cols; ++j) s += t.cells[i * cols + j];
        data.rowTargets[i] = s;
    }
    for (std::int64_t j = 0; j < cols; ++j) {
        double s = 0;
        for (std::int64_t i = 0; i < rows; ++i) s += t.cells[i * cols + j];
        data.colWeights[j] = s / t.targets[j];
    }
    if (buildDesignMatrix(&dims, &data, &svd) != 0) return OrveltFit::BadCell;
    std::unique_ptr<SVD> decomposition(
        new (std::nothrow) SVD(dims.ncells, dims.nconstraints, svd.a, svd.u, svd.v, svd.w, svd.work, svd.keep));
    if (!decomposition) return OrveltFit::NoObjectMemory;
    if (decomposition->golubReinsch() != 0) return OrveltFit::NoConvergence;
    const std::int64_t rank = decomposition->truncate(1e-12 * svd.scale);
    if (rank == 0) return OrveltFit::NullMatrix;
    applySVDSolution(&dims, &data, &svd, rank);
    return OrveltFit::Ok;
}

// One condition after the fit: the value wanted, the value reached and the
// magnitudes added up to form the two (the sums of the terms' absolute values).
struct Condition {
    OrveltMiss miss;
    double terms;
};

// The row sums and the weighted total of the adjusted cells against their
// targets; t holds the cells as they were read.
std::vector<Condition> conditions(const OrveltTable& t, const TableData& data) {
    const std::int64_t rows = t.rows, cols = t.cols;
    std::vector<Condition> out;
    for (std::int64_t i = 0; i < rows; ++i) {
        Condition c{{i, data.rowTargets[i], 0}, t.extra.empty() ? 0 : std::fabs(t.extra[i])};
        for (std::int64_t j = 0; j < cols; ++j) {
            c.miss.reached += data.cells[i * cols + j];
            c.terms += std::fabs(t.cells[i * cols + j]) + std::fabs(data.cells[i * cols + j]);
        }
        out.push_back(c);
    }
    Condition c{{-1, data.total, 0}, data.total};
    for (std::int64_t k = 0; k < rows * cols; ++k) {
        const double term = data.colWeights[k % cols] * data.cells[k];
        c.miss.reached += term;
        c.terms += std::fabs(term);
    }
    out.push_back(c);
    return out;
}

// The conditions missed by more than rounding. The solve's rounding in a
// condition stays near 1e-16 of the magnitudes of the whole table (and of the
// condition's own terms where the cells are of one size); 1e-9 of the own and
// 1e-12 of the table's magnitudes (the level below which the decomposition
// drops singular values) are left to it.
std::vector<OrveltMiss> missedConditions(const OrveltTable& t, const TableData& data) {
    const std::vector<Condition> all = conditions(t, data);
    double tableTerms = 0;
    for (const Condition& c : all) tableTerms += c.terms;
    std::vector<OrveltMiss> missed;
    for (const Condition& c : all)
        if (!(std::fabs(c.miss.reached - c.miss.wanted) <= 1e-9 * c.terms + 1e-12 * tableTerms))
            missed.push_back(c.miss);
    return missed;
}

}  // namespace

OrveltFit orveltAdjust(OrveltTable& t, std::vector<OrveltMiss>* missed) {
    if (t.rows > kMaxDesignEntries || t.cols > kMaxDesignEntries) return OrveltFit::TooLarge;
    const TableDims dims{t.rows, t.cols, t.rows * t.cols, t.rows + 1};
    if (!tableDimsValid(&dims)) return OrveltFit::TooLarge;
    TableData data;
    SVDData svd;
    if (allocTableData(&dims, &data) != 0) return OrveltFit::NoTableMemory;
    if (allocSVDData(&dims, &svd) != 0) {
        freeTableData(&data);
        return OrveltFit::NoSvdMemory;
    }
    OrveltFit r = fit(dims, t, data, svd);
    if (r == OrveltFit::Ok) {
        std::vector<OrveltMiss> m = missedConditions(t, data);
        if (m.empty()) t.cells.assign(data.cells, data.cells + dims.ncells);
        else r = OrveltFit::TargetsMissed;
        if (missed) *missed = std::move(m);
    }
    freeTableData(&data);
    freeSVDData(&svd);
    return r;
}

namespace {

// The usage line of a refused call and the first line of the help.
const char kUsage[] = "usage: orvelt input.csv output.csv";

const char kHelp[] =
    "Changes the cells of a table as little as possible (least squares, chi-square distance) so that\n"
    "every row keeps its sum and one weighted total built from the column targets is met.\n"
    "input.csv: comment lines, the rows of the table, then two target lines (lower and upper, equal),\n"
    "separated by [CSV] Spaltentrennzeichen of vorant.ini. output.csv receives the comment lines and\n"
    "the adjusted rows; it is written only after a successful fit.\n"
    "The tool reports into log.txt of the folder of vorant.ini ($XDG_CONFIG_HOME/vorant/, default\n"
    "~/.config/vorant/, which must exist).\n"
    "  -h, --help   show this text\n";

}  // namespace

Orvelt::Orvelt(int argc, char** argv) {
    if (cli::helpAsked(argc, argv)) {
        std::printf("%s\n%s", kUsage, kHelp);
        return;
    }
    // A wrong call is shown on the console as well as in the log.
    std::string fault;
    if (const std::vector<cli::OptionFault> f = cli::scanOperands(argc, argv, 2); !f.empty())
        fault = f.front().text;
    else if (argc - cli::optind != 2)
        fault = "zwei Dateien erwartet, " + std::to_string(argc - cli::optind) + " angegeben";
    if (!fault.empty()) cli::refuseCall(kUsage, "orvelt: ", {fault});
    if (!openLog()) {
        exitCode = 1;
        return;
    }
    const bool ok = run(argc, argv, fault.empty());
    const bool logComplete = !log_ || std::fclose(log_) == 0;
    log_ = nullptr;
    if (!ok || !logComplete) {
        std::fprintf(stderr, "orvelt: failed, see %s\n", visibleText(logPath_).c_str());
        exitCode = 1;
    }
}

Orvelt::~Orvelt() {
    if (log_) std::fclose(log_);
}

void Orvelt::logError(const std::string& text) {
    if (!log_) return;
    std::fprintf(log_, "Error: %s\n", text.c_str());
    std::fclose(log_);
    log_ = nullptr;
}

bool Orvelt::openLog() {
    logPath_ = std::string(os::appDataDir()) + "/log.txt";
    log_ = std::fopen(logPath_.c_str(), "a");
    if (log_) return true;
    const int err = errno;
    std::fprintf(stderr, "error: open %s %s\n", visibleText(logPath_).c_str(), std::strerror(err));
    return false;
}

bool Orvelt::run(int argc, char** argv, bool callOk) {
    std::fprintf(log_, "orvelt%s\n", cli::argsText(argc, argv).c_str());
    if (!callOk) {
        error("%s", kUsage);
        return false;
    }
    // The two files are the last arguments (after "--" when one came first).
    const char* input = argv[argc - 2];
    input_ = input;
    const std::string shown = visibleText(input);
    separator_ = csvSeparator()[0];
    if (!readInput(input) || !buildTable(shown.c_str()) || !adjust(shown.c_str())) return false;
    return writeOutput(argv[argc - 1]);
}

// Comment lines go to comments_ field by field, each with the character that
// ended it; every other line becomes a data line.
bool Orvelt::readInput(const char* path) {
    const std::string shown = visibleText(path);
    const char* name = shown.c_str();
    // A pipe or FIFO is read through a kept copy, so a message can show its line.
    std::FILE* in = os::openInput(path);
    if (!in) {
        error("open %s: %s", name, os::inputErrorText(errno));
        return false;
    }
    CsvReader reader(in, csvSeparator());
    char field[1024];
    bool ok = true;
    for (;;) {
        const int r = reader.nextField(field, sizeof field);
        if (r < 0) {
            if (r != CsvReader::kEof) {
                error("%s", csvReadFaultText(input_, reader, reader.errorText(r)));
                ok = false;
            }
            break;
        }
        if (reader.inComment) {
            comments_ += field;
            comments_ += static_cast<char>(r);
            continue;
        }
        if (!addField(field, reader) || (r == '\n' && !lineEnd(reader, r))) {
            ok = false;
            break;
        }
    }
    std::fclose(in);
    return ok;
}

// Appends a field converted from its start, refusing a hexadecimal one
// (strtod would read it) and a table beyond the size limit as soon as it shows.
bool Orvelt::addField(const char* text, CsvReader& reader) {
    const unsigned long long line = reader.lineNumber();
    if (reader.fieldIndex == 0) lines_.push_back({line, {}, {}, {}, false});
    DataLine& d = lines_.back();
    if (hexNumberStart(text)) {
        error("%s", csvReadFaultText(input_, reader, formatChecked("column %zu: %s is no decimal number",
                                                                   d.fields.size() + 1, readFaultCell(text))));
        return false;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    const Field::Kind kind = end == text ? Field::NoNumber : *end ? Field::TrailingText : Field::Number;
    const bool beyond = lines_.size() > 1 && d.fields.size() >= lines_.front().fields.size();
    if (kind != Field::Number || beyond) d.texts.emplace_back(d.fields.size(), text);
    // A value a later check refuses: the line is kept for its message.
    if (!d.texts.empty() || !(value > 0) || !std::isfinite(value)) d.named = true;
    d.fields.push_back({value, kind});
    const unsigned long long cols = lines_.front().fields.size();
    const long long dataLines = static_cast<long long>(lines_.size());
    const long long rows = dataLines > 2 ? dataLines - 2 : 1;
    if (static_cast<double>(rows) * static_cast<double>(cols) * static_cast<double>(rows + 1) >
        static_cast<double>(kMaxDesignEntries)) {
        error("%s", csvReadFaultText(input_, reader,
                                     formatChecked("the table of at least %lld rows x %llu columns is larger than the "
                                                   "least-squares adjustment allows (%lld design-matrix entries)",
                                                   rows, cols, static_cast<long long>(kMaxDesignEntries))));
        return false;
    }
    return true;
}

// A line may hold more fields than the first data line, never fewer (a line
// cut by its writer among them); the text of a line that a later message
// names is kept.
bool Orvelt::lineEnd(CsvReader& reader, int rc) {
    DataLine& d = lines_.back();
    const std::size_t cols = lines_.front().fields.size();
    const auto needed = static_cast<std::uint32_t>(cols);
    // A last line cut in its last column, empty, is no whole line either.
    const bool cut = csvLineCut(reader, rc, needed);
    if (d.fields.size() >= cols && !cut) {
        if (d.named) d.text = reader.currentLine();
        return true;
    }
    error("%s", csvReadFaultText(input_, reader,
                                 cut ? csvCutReason(reader, needed)
                                     : formatChecked("%zu fields, the first data line has %zu", d.fields.size(), cols)));
    return false;
}

std::string Orvelt::lineFault(const DataLine& d, const std::string& reason) const {
    return readFaultText(input_, d.line, d.text, reason);
}

// One log line per field that is not wholly a number or lies beyond the
// columns of the first data line.
void Orvelt::warnFields() {
    const std::size_t cols = lines_.front().fields.size(), rows = lines_.size() - 2;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const DataLine& d = lines_[i];
        for (const auto& [j, text] : d.texts) {
            const Field& f = d.fields[j];
            std::string what;
            if (f.kind == Field::NoNumber) what = "is no number, read as 0";
            else if (f.kind == Field::TrailingText)
                what = formatChecked("has text after the number, read as %.15g", f.value);
            if (j >= cols) {
                if (!what.empty()) what += "; ";
                what += formatChecked("beyond the %zu columns of the first data line, %s", cols,
                                      i < rows ? "counts in the row's target only" : "ignored");
            }
            warning("%s", lineFault(d, formatChecked("column %zu: %s %s", j + 1, readFaultCell(text), what)));
        }
    }
}

bool Orvelt::buildTable(const char* name) {
    if (lines_.size() < 3) {
        error("%s: %zu data lines: at least one table row and the two lines of column targets are needed", name,
              lines_.size());
        return false;
    }
    warnFields();
    table_.rows = static_cast<std::int64_t>(lines_.size()) - 2;
    table_.cols = static_cast<std::int64_t>(lines_.front().fields.size());
    return readCells() && readTargets();
}

// The cells of the table rows; fields beyond the first line's columns add to
// the row's target.
bool Orvelt::readCells() {
    const std::size_t cols = static_cast<std::size_t>(table_.cols);
    for (std::int64_t i = 0; i < table_.rows; ++i) {
        const DataLine& d = lines_[i];
        double extra = 0;
        for (std::size_t j = 0; j < d.fields.size(); ++j) {
            const double v = d.fields[j].value;
            if (j >= cols) {
                if (!std::isfinite(v)) {
                    error("%s", lineFault(d, formatChecked("column %zu: value %g is not a finite number", j + 1, v)));
                    return false;
                }
                extra += v;
            } else if (!std::isfinite(v) || v < 0) {
                error("%s", lineFault(d, formatChecked("column %zu: cell %g is not a finite number of at least 0", j + 1,
                                                       v)));
                return false;
            } else {
                table_.cells.push_back(v);
            }
        }
        table_.extra.push_back(extra);
    }
    return true;
}

// Lower and upper targets must be equal numbers above 0.
bool Orvelt::readTargets() {
    const DataLine& lower = lines_[lines_.size() - 2];
    const DataLine& upper = lines_.back();
    for (std::size_t j = 0; j < static_cast<std::size_t>(table_.cols); ++j) {
        const double lo = lower.fields[j].value, up = upper.fields[j].value;
        if (std::isnan(lo) || std::isnan(up) || lo != up) {
            error("Spaltenziele Untergrenze ungleich Obergrenze");
            return false;
        }
        if (!(lo > 0) || !std::isfinite(lo)) {
            error("%s", lineFault(lower, formatChecked("column %zu: column target %g is not a finite number above 0",
                                                       j + 1, lo)));
            return false;
        }
        table_.targets.push_back(lo);
    }
    return true;
}

bool Orvelt::adjust(const char* name) {
    std::vector<OrveltMiss> missed;
    switch (orveltAdjust(table_, &missed)) {
    case OrveltFit::Ok:
        std::fputs("Singular Value Decomposition completed\n", log_);
        return true;
    case OrveltFit::TargetsMissed:
        std::fputs("Singular Value Decomposition completed\n", log_);
        reportMisses(name, missed);
        return false;
    case OrveltFit::TooLarge:
        error("the table of %lld rows x %lld columns is larger than the least-squares adjustment allows "
              "(%lld design-matrix entries)",
              static_cast<long long>(table_.rows), static_cast<long long>(table_.cols),
              static_cast<long long>(kMaxDesignEntries));
        return false;
    case OrveltFit::NoTableMemory: error("Not enough memory for table data"); return false;
    case OrveltFit::NoSvdMemory: error("Not enough memory for SVD data"); return false;
    case OrveltFit::NoObjectMemory: error("Not enough memory for class SVD"); return false;
    case OrveltFit::BadCell: error("a cell is negative or not a number"); return false;
    case OrveltFit::NoConvergence: error("in Golub Reinsch Algorithm"); return false;
    case OrveltFit::NullMatrix: error("SVD Null Matrix!"); return false;
    }
    return false;
}

// One error line per missed condition, the last one closing the log; after
// the first kListedRows missed rows one line counts the rest.
void Orvelt::reportMisses(const char* name, const std::vector<OrveltMiss>& missed) {
    std::vector<std::string> lines;
    std::size_t rowsMissed = 0;
    for (const OrveltMiss& m : missed) {
        if (m.row < 0) {
            lines.push_back(formatChecked("%s: weighted total missed: wanted %.15g, reached %.15g", name, m.wanted,
                                          m.reached));
        } else if (++rowsMissed <= kListedRows) {
            lines.push_back(formatChecked("%s: %llu: row %lld missed: sum wanted %.15g, reached %.15g", name,
                                          lines_[static_cast<std::size_t>(m.row)].line,
                                          static_cast<long long>(m.row + 1), m.wanted, m.reached));
        } else if (rowsMissed == kListedRows + 1) {
            lines.push_back({});  // the count, once it is known
        }
    }
    if (rowsMissed > kListedRows)
        lines[kListedRows] = formatChecked("%s: %zu more row%s missed", name, rowsMissed - kListedRows,
                                           rowsMissed - kListedRows == 1 ? "" : "s");
    for (std::size_t k = 0; k + 1 < lines.size(); ++k) std::fprintf(log_, "Error: %s\n", lines[k].c_str());
    if (!lines.empty()) error("%s", lines.back());
}

// The comment lines, then one line per table row; the file is replaced only
// when all of it was written.
bool Orvelt::writeOutput(const char* name) {
    std::string text = comments_;
    char number[64];
    for (std::int64_t i = 0; i < table_.rows; ++i) {
        for (std::int64_t j = 0; j < table_.cols; ++j) {
            std::snprintf(number, sizeof number, "%.15g", table_.cells[i * table_.cols + j]);
            text += number;
            text += j + 1 < table_.cols ? separator_ : '\n';
        }
    }
    os::Replacement output;
    std::FILE* out = output.open(name);
    if (!out) {
        error("open %s: %s", visibleText(name), std::strerror(errno));
        return false;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && output.commit()) return true;
    error("write %s: %s", visibleText(name), std::strerror(errno ? errno : EIO));
    return false;
}
