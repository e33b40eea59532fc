// The time-series joiner: key specs, reference files with their cut comment, the
// base year (plain, or in table notation read as the forecast reads it), copy
// and aggregation mode, the output table and counters.
#include "data/zrgem.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/appini.h"
#include "base/format.h"
#include "base/numfmt.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "data/fnindex.h"
#include "data/fnopen.h"
#include "data/fnreadtyped.h"
#include "data/fntable.h"
#include "data/reftyp.h"
#include "expr/builtins.h"
#include "expr/compiler.h"
#include "expr/machine.h"
#include "expr/value.h"
#include "model/area.h"
#include "model/modell.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"

namespace {

constexpr std::size_t kFieldSize = 1024;
constexpr int kKeys = 5;
constexpr int kValueField = kKeys;  // 0-based index of the value column
const char* const kKeyNames[kKeys] = {"year", "GKZ", "BG", "GG", "AG"};
const char* const kColumnNames[kKeys] = {"@year;", "@GKZ;", "@BG;", "@GG;", "@AG;"};
// The key columns as a read fault names them.
const char* const kKeyColumns[kKeys] = {"Jahr", "GKZ", "BG", "GG", "AG"};
// 10^18 is the largest power of ten in 64 bits.
constexpr int kMaxCut = 18;
// The forecast's table of the start population, "gem%d" of the year before the start.
constexpr int kStartPopulationId = 1;

using ZrKey = std::array<std::int64_t, kKeys>;
// A cell of the start population: area position, BG, GG, AG (0-based).
using StartCell = std::array<int, 4>;
using StartCells = std::map<StartCell, double>;

// A text without sign and blanks is a base-10 integer when it is used
// completely and fits 64 bits.
bool parseInteger(const char* text, std::int64_t& n) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno == ERANGE || *end != 0) return false;
    n = v;
    return true;
}

std::vector<std::string> splitAtBlanks(const std::string& s) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
        if (j > i) tokens.push_back(s.substr(i, j - i));
        i = j;
    }
    return tokens;
}

// Every stop of the join takes one route, the console, prot.tmp and log.htm,
// with one prefix, as the errors of the forecast's readers do.
constexpr char kStopPrefix[] = "zrgem: ";
void stop(const std::string& text) { printConsole(3, true, "%s%s", kStopPrefix, text); }

// A fault of the line the reader is at, in the one wording of a read fault,
// after prefix; an error is a stop.
void lineFault(int level, CsvReader& r, const char* prefix, const std::string& file, const std::string& reason) {
    if (level == 3) stop(prefix + csvReadFaultText(file, r, reason));
    else printConsole(level, false, "%s%s", prefix, csvReadFaultText(file, r, reason));
}

// A directory of that name does not open; a FIFO or pipe is read once and
// kept, as the base year is opened twice. Null with errno, never 0, saying why.
std::FILE* openInput(const std::string& path) {
    if (os::isDirectory(path)) {
        errno = EISDIR;
        return nullptr;
    }
    std::FILE* f = os::openInput(path);
    if (!f && errno == 0) errno = EIO;
    return f;
}

// x / n truncating toward zero; the one quotient beyond 64 bits saturates.
std::int64_t divide(std::int64_t x, std::int64_t n) {
    if (n == -1) return x == INT64_MIN ? INT64_MAX : -x;
    return x / n;
}

enum class KeyKind { Identity, Constant, Divide, Cap, Lookup };

struct KeyFunction {
    KeyKind kind = KeyKind::Identity;
    std::int64_t n = 0;
    bool written = true;
    std::string spec;
    std::string label;
    ZrReference ref;
};

// An integer column of the output: the format checked once, and the text of
// the last value kept, since neighbouring lines mostly share their keys.
class IntColumn {
public:
    template <class T>
    void setFormat(std::string fmt, T sample) {
        fmt_ = std::move(fmt);
        const fmtc::Arg arg = fmtc::makeArg(sample);
        checked_ = fmtc::check(fmt_.c_str(), &arg, 1);
        unsigned_ = std::is_unsigned_v<T>;
        valid_ = false;
    }
    const std::string& text(std::int64_t v) {
        if (valid_ && v == last_) return text_;
        char buf[64];
        if (!checked_) {
            text_ = unsigned_ ? formatChecked(fmt_.c_str(), static_cast<unsigned long long>(v))
                              : formatChecked(fmt_.c_str(), static_cast<long long>(v));
        } else if (unsigned_) {
            std::snprintf(buf, sizeof buf, fmt_.c_str(), static_cast<unsigned long long>(v));
            text_ = buf;
        } else {
            std::snprintf(buf, sizeof buf, fmt_.c_str(), static_cast<long long>(v));
            text_ = buf;
        }
        last_ = v;
        valid_ = true;
        return text_;
    }

private:
    std::string fmt_;
    std::string text_;
    std::int64_t last_ = 0;
    bool checked_ = false;
    bool unsigned_ = false;
    bool valid_ = false;
};

// One call of zrgem: the key functions, the result table, the counters and
// the open output.
class Join {
public:
    Join(const std::string& name, const std::vector<std::string>& specs, const std::string& dir,
         const std::string& version, int startYear, int withBaseYear, int endYear, int ausgabeNull,
         const std::string& floatFormat, const ZrModelLoader& loadModel)
        : name_(name), specs_(specs), dir_(dir), version_(version), startYear_(startYear),
          firstYear_(withBaseYear ? startYear - 1 : startYear), endYear_(endYear),
          ausgabeNull_(ausgabeNull != 0), formatter_(curried_gcvt(floatFormat)),
          separator_(csvSeparator()), loadModel_(loadModel) {}
    Join(const Join&) = delete;
    Join& operator=(const Join&) = delete;

    int run();

private:
    bool parseSpecs();
    bool parseSpec(KeyFunction& f, const std::string& spec);
    bool readReferenceSpec(KeyFunction& f, const std::vector<std::string>& tokens);
    void listSpecs();
    bool openOutput();
    bool readYears();
    bool readRunYear(const std::string& file);
    bool readLines(const std::string& path, const std::string& file, const std::string& shown, bool baseYear);
    // The keys of the data line being read in aggregation mode.
    struct LineKeys {
        std::int64_t raw[kKeys] = {};
        ZrKey key{};
        bool dropped = false;
        bool complained = false;  // of more than six columns
    };
    template <bool kBase, bool kCopy>
    bool readYear(CsvReader& r, const std::string& path, const std::string& file);
    template <bool kBase, bool kCopy>
    bool readCell(CsvReader& r, const std::string& path, const std::string& file, char* field, int rc,
                  LineKeys& line);
    std::int64_t readKey(CsvReader& r, const char* field, bool baseYear);
    bool readValue(CsvReader& r, const std::string& path, const char* field, double& v, bool baseYear,
                   bool& asWritten);  // of a cell that is no decimal number
    bool expressionValue(CsvReader& r, const std::string& path, const char* field, double& v);
    bool knownArea(CsvReader& r, const char* field, std::int64_t code);
    bool areaChecked(CsvReader& r, std::uint32_t column, const char* field, std::int64_t code);
    void copyValue(double v, int rc);
    bool noDataLine(const std::string& path);
    bool shortLine(CsvReader& r, const std::string& file, int rc);
    bool openFault(const std::string& path, int err);
    bool prepareBaseYear();
    std::FILE* findBaseYear(const std::string& file);
    std::FILE* openBaseYear(const std::string& path);
    bool readNotation();
    std::string loadModel();
    std::string readAreaTable();
    bool prepareAreaCheck();
    bool areasNotChecked(const std::string& why);
    bool readExpressionsAsNotation();
    bool notationFault(const std::string& what);
    bool readBaseYear(const std::string& file);
    void copyBaseYear(const StartCells& cells);
    bool sumBaseYear(const StartCells& cells);
    void copyField(char* field, std::size_t length, int rc);
    bool keyField(int k, std::int64_t x, std::int64_t* raw, ZrKey& key, bool& dropped);
    void addValue(double v, const std::int64_t* raw, const ZrKey& key);
    bool writeResult();
    bool writeEntry(const ZrKey& key, double sum);
    bool closeOutput();
    void summary();
    void flushBuffer();

    const std::string name_;
    const std::vector<std::string>& specs_;
    const std::string dir_;
    const std::string version_;
    const int startYear_;
    const int firstYear_;
    const int endYear_;
    const bool ausgabeNull_;
    const NumberFormatter formatter_;
    const std::string separator_;
    const ZrModelLoader& loadModel_;
    bool modelLoaded_ = false;

    // The base year: where it was found, and its cells when it is written in
    // table notation.
    struct BaseYear {
        std::string path;       // the file, or the one there but refused; empty when none is there
        std::string shown;      // prefix and name, as the console shows it
        std::string shortcut;   // the shortcut that named it, else empty
        std::string lastTried;  // the last place looked at
        int error = 0;          // why path, else lastTried, did not open
        bool plain = true;
        ZrNotationAt notationAt;  // the first line and cell in table notation
        bool checkAreas = false;  // every area must be in the area table
        std::int64_t lastArea = -1;
        StartCells cells;
    } base_;

    std::array<KeyFunction, kKeys> keys_;
    bool copyMode_ = true;
    std::map<ZrKey, double> result_;
    std::map<ZrKey, double>::iterator lastEntry_ = result_.end();

    // The output replaces an earlier one only when it is complete.
    std::string outPath_;
    os::Replacement output_;
    std::FILE* out_ = nullptr;
    std::string buffer_;
    std::array<IntColumn, kKeys> columns_;

    std::size_t inputRecords_ = 0, commentLines_ = 0, emptyLines_ = 0, dropped_ = 0;
    std::size_t outputRecords_ = 0, headerLines_ = 0;
    std::array<std::uint64_t, kKeys> rawMin_{}, rawMax_{};
    Stopwatch stopwatch_;
};

int Join::run() {
    stopwatchLap(stopwatch_);
    printConsole(0, false, "%s %s", DD::getKey("aggregate"), DD::getKey("zr"));
    rawMin_.fill(std::uint64_t{1} << 63);
    rawMax_.fill(0);
    std::string fault = zrSpecListFault(specs_);
    if (!fault.empty()) {
        stop(fault);
        return 1;
    }
    if (!parseSpecs()) return 1;
    listSpecs();
    if (!prepareBaseYear() || !openOutput() || !readYears()) return 1;
    if (copyMode_) printConsole(0, false, "Zusammenfassung der GEM-Dateien ohne Aggregation");
    else if (!writeResult()) return 1;
    if (!closeOutput()) return 1;
    summary();
    return 0;
}

bool Join::parseSpecs() {
    for (int k = 0; k < kKeys; ++k)
        if (!parseSpec(keys_[k], specs_[k])) return false;
    return true;
}

bool Join::parseSpec(KeyFunction& f, const std::string& spec) {
    f.spec = spec;
    f.label = spec;
    if (spec == "$i") {
        f.label = std::string(DD::getKey("tkzr_no")) + "(" + spec + ")";
        return true;
    }
    if (spec.empty()) {
        f.kind = KeyKind::Constant;
        f.written = false;
        f.label = std::string(DD::getKey("tkzr_del")) + "()";
        copyMode_ = false;
        return true;
    }
    std::size_t skip = spec[0] == '/' || spec[0] == '^' ? 1 : 0;
    std::int64_t n = 0;
    if (parseInteger(spec.c_str() + skip, n)) {
        f.n = n;
        f.kind = skip == 0 ? KeyKind::Constant : spec[0] == '/' ? KeyKind::Divide : KeyKind::Cap;
        if (spec == "1") f.label = std::string(DD::getKey("tkzr_all")) + "(1)";
        if (spec != "/1") copyMode_ = false;
        return true;
    }
    copyMode_ = false;
    std::vector<std::string> tokens = splitAtBlanks(spec);
    std::int64_t keyColumn = 0, valueColumn = 0;
    if (tokens.size() != 3 || !parseInteger(tokens[1].c_str(), keyColumn) ||
        !parseInteger(tokens[2].c_str(), valueColumn) || keyColumn < 1 || keyColumn > INT32_MAX ||
        valueColumn < 0 || valueColumn > INT32_MAX) {
        printConsole(1, false, "Unbekannte Aggregationsfunkion: \"%s\": keine Aggregation", visibleInQuotes(spec));
        return true;
    }
    std::string path = dir_ + tokens[0] + ".csv";
    std::FILE* in = openInput(path);
    // Only a file that is not there is missing; one refused stops the join.
    if (!in && !os::isAbsence(errno)) return openFault(path, errno);
    if (!in) {
        printConsole(1, false, "Referenzdatei %s nicht gefunden, keine Aggregation", visibleText(path));
        return true;
    }
    printConsole(0, false, "< %s", visibleText(tokens[0]));
    int rc = zrReadReference(in, path, static_cast<int>(keyColumn), static_cast<int>(valueColumn), f.ref);
    std::fclose(in);
    f.kind = KeyKind::Lookup;
    return rc == 0;
}

void Join::listSpecs() {
    printConsole(0, false, "%s", DD::getKey("tkzr_aggregation"));
    for (int k = 0; k < kKeys; ++k) {
        const KeyFunction& f = keys_[k];
        if (f.kind == KeyKind::Lookup && f.ref.cut != 0)
            printConsole(0, false, "  %s: %s !cut(%d)", DD::getKey(kKeyNames[k]), visibleText(f.label), f.ref.cut);
        else
            printConsole(0, false, "  %s: %s", DD::getKey(kKeyNames[k]), visibleText(f.label));
    }
}

bool Join::openOutput() {
    outPath_ = dir_ + version_ + "/" + name_ + ".csv";
    // Without a model name the path would leave the data directory's run folders.
    if (version_.empty()) {
        printConsole(3, true, "zrgem open %s: %s\n", visibleText(outPath_), "no model name");
        return false;
    }
    errno = 0;
    out_ = output_.open(outPath_);
    if (!out_) {
        printConsole(3, true, "zrgem open %s: %s\n", visibleText(outPath_), std::strerror(errno ? errno : EIO));
        return false;
    }
    printConsole(0, false, "> %s.csv", visibleText(name_));
    protOutputFile((name_ + ".csv").c_str());

    std::vector<const char*> names;
    std::string description;
    for (int k = 0; k < kKeys; ++k) {
        if (specs_[k].empty()) continue;
        names.push_back(kColumnNames[k]);
        // Shown by the one rule, as on the console: the table stays one line of UTF-8.
        description += "_" + visibleText(keys_[k].label) + separator_;
    }
    names.push_back("@sum;(@number;)");
    names.push_back(nullptr);
    // The header is formed in memory and written with the data, whose write
    // is checked once.
    char* mem = nullptr;
    std::size_t size = 0;
    std::FILE* m = open_memstream(&mem, &size);
    if (!m) {
        printConsole(3, true, "zrgem open %s: %s\n", visibleText(outPath_), std::strerror(errno));
        return false;
    }
    headerLines_ = static_cast<std::size_t>(csvWriteHeader(m, "zr_run", names.data(), description.c_str(), outPath_.c_str()));
    std::fclose(m);
    buffer_.assign(mem, size);
    std::free(mem);
    return true;
}

bool Join::readYears() {
    for (int year = firstYear_; year <= endYear_; ++year) {
        const std::string file = formatChecked("gem%d.csv", year);
        if (!(year == startYear_ - 1 ? readBaseYear(file) : readRunYear(file))) return false;
    }
    return true;
}

bool Join::readRunYear(const std::string& file) {
    return readLines(dir_ + version_ + "/" + file, file, file, false);
}

// The year file at path line by line, shown on the console as shown. A cell
// read as the forecast reads it ends the read by an exception after its error.
bool Join::readLines(const std::string& path, const std::string& file, const std::string& shown, bool baseYear) {
    std::FILE* in = openInput(path);
    if (!in) return openFault(path, errno);
    printConsole(0, false, "< %s", visibleText(shown));
    CsvReader r(in, separator_.c_str());
    // The faults that the forecast's readers report name the file as the join's stops do.
    r.source = kStopPrefix + path;
    bool ok = false;
    try {
        // The mode is fixed for the whole join.
        if (baseYear) ok = copyMode_ ? readYear<true, true>(r, path, file) : readYear<true, false>(r, path, file);
        else ok = copyMode_ ? readYear<false, true>(r, path, file) : readYear<false, false>(r, path, file);
    } catch (const std::runtime_error&) {
        ok = false;
    }
    std::fclose(in);
    return ok;
}

// An input that did not open, named with the reason err of its open.
bool Join::openFault(const std::string& path, int err) {
    printConsole(3, true, "zrgem open %s: %s\n", visibleText(path), os::inputErrorText(err));
    return false;
}

// The base year is found before the output is opened, and read then when it
// is in table notation, so that a read that cannot be done writes nothing.
bool Join::prepareBaseYear() {
    if (firstYear_ != startYear_ - 1 || firstYear_ > endYear_) return true;
    std::FILE* in = findBaseYear(formatChecked("gem%d.csv", firstYear_));
    if (!in && base_.path.empty()) return true;  // not there: reported in its turn
    if (!in) return openFault(base_.path, base_.error);
    const ZrTable kind = zrTableKind(in, &base_.notationAt);
    std::fclose(in);
    if (kind == ZrTable::NoData) return noDataLine(base_.path);
    base_.plain = kind == ZrTable::Plain;
    return base_.plain ? prepareAreaCheck() : readNotation();
}

// Where the forecast finds its start population: the data directory (a
// shortcut first), the run folder, then the parent of a variant model. The
// first one there is opened; one there but refused (a folder, a link loop,
// no permission) ends the search, as the forecast's does: null with
// base_.path and base_.error. Null with base_.path empty when none is there.
std::FILE* Join::findBaseYear(const std::string& file) {
    struct Place {
        std::string dir;
        const char* prefix;
        bool shortcut;
    };
    std::vector<Place> places = {{dir_, "", true}, {dir_ + version_ + "/", "", false}};
    if (os::fileExists(dir_ + "../_variant")) places.push_back({dir_ + "../", "../", true});
    for (const Place& p : places) {
        const std::string path = p.dir + file;
        base_.lastTried = path;
        const std::string lnk = path + ".lnk";
        char target[1024];
        std::FILE* in = nullptr;
        // A shortcut whose target is not there leaves the plain file.
        if (p.shortcut && os::fileExists(lnk) && os::resolveLink(lnk.c_str(), target, sizeof target) == 0) {
            in = openBaseYear(target);
            if (in) base_.shortcut = lnk;
        }
        if (!in && base_.path.empty()) in = openBaseYear(path);
        if (!in && base_.path.empty()) continue;
        base_.shown = p.prefix + file;
        return in;
    }
    return nullptr;
}

// Opens a candidate of the base year: base_.path names it when it opens or
// is there but refused, base_.error says why one did not open.
std::FILE* Join::openBaseYear(const std::string& path) {
    std::FILE* in = openInput(path);
    if (!in) base_.error = errno;
    if (in || !os::isAbsence(base_.error)) base_.path = path;
    return in;
}

// Runs read as the forecast reads its tables in the start year, in the data
// directory dir and run folder version: no protocol tables, no expand
// copies, the run's settings restored after it. False after an error of
// the reader, which reported it.
template <class F>
bool asTheForecastReads(const std::string& dir, const std::string& version, int startYear, F read) {
    const int errors = messageCount(MSG_ERROR);
    const int year = C.JAHR;
    const int start = C.STARTJAHR;
    const int tables = C.AUSGABE_PROTOKOLL;
    std::string runDir = dir, runVersion = version;
    std::swap(C.datenVerzeichnis, runDir);
    std::swap(C.version, runVersion);
    C.JAHR = startYear;
    C.STARTJAHR = startYear;  // the year search reaches back from it
    C.AUSGABE_PROTOKOLL = 0;
    bool ended = false;
    {
        FnNoCopies noCopies;
        try {
            read();
        } catch (...) {
            ended = true;  // an error of the reader, reported by it
        }
    }
    C.JAHR = year;
    C.STARTJAHR = start;
    C.AUSGABE_PROTOKOLL = tables;
    std::swap(C.datenVerzeichnis, runDir);
    std::swap(C.version, runVersion);
    return !ended && messageCount(MSG_ERROR) == errors;
}

// The start population by the forecast's table reader: ranges, expressions
// and area codes as the forecast reads them, the rows naming one cell summed
// in file order. With allCells every cell of the areas is there, also when
// it holds 0.
void readStartPopulation(bool allCells, StartCells& cells) {
    FnSparseEntry* head = nullptr;
    struct Nodes {
        FnSparseEntry*& head;
        ~Nodes() { fnFreeList4(head); }
    } nodes{head};
    const int dims[5] = {C.cutUnit <= 1 ? C.NGZ : -1, C.NBG, C.NGG, C.NAG, 1};
    FnReadResult r;
    fnReadList4(&r, kStartPopulationId, &head, dims, {"SGEM", "NGZ", "NBG", "NGG", "NAG"}, 1);
    // The list runs in reverse file order.
    std::vector<const FnSparseEntry*> rows;
    for (const FnSparseEntry* e = head; e; e = e->next) rows.push_back(e);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const FnSparseEntry* e = *it;
        cells[{e->area, e->bg, unpackGG(e->ggag), unpackAG(e->ggag)}] += e->value;
    }
    if (allCells && C.cutUnit <= 1)
        for (int a = 0; a < C.NGZ; ++a)
            for (int b = 0; b < C.NBG; ++b)
                for (int g = 0; g < C.NGG; ++g)
                    for (int x = 0; x < C.NAG; ++x) cells.try_emplace({a, b, g, x}, 0.0);
}

// The model's sizes, only read: empty when they are there, else what is
// missing (the model, or the constants it takes, and why).
std::string Join::loadModel() {
    if (modelLoaded_ || !loadModel_) return {};
    std::string missing = loadModel_();
    modelLoaded_ = missing.empty();
    return missing;
}

// The area table of the start year as the forecast reads it, when it is not
// yet read. Empty when it is there, else what is missing.
std::string Join::readAreaTable() {
    std::string areaTable;
    // Without an area table the line below says it alone.
    bool found = true;
    const bool areasRead = asTheForecastReads(dir_, version_, startYear_, [&] {
        if (fnPattern(kStartPopulationId).empty()) fnInitTable();
        if (!C.reftypSaetze.empty()) return;
        areaTable = fnYearSeriesPath(FN_REFERENCE_ID);
        found = !areaTable.empty();
        if (!found) areaTable = fnInputPath("reftyp.csv");  // the first place looked at
        else RKREF();
    });
    if (!found || !areasRead || C.reftypSaetze.empty()) {
        C.reftypSaetze.clear();
        return "die Gebietstabelle " + visibleText(areaTable);
    }
    return {};
}

// A base year in table notation needs the model's sizes and its area table.
bool Join::readNotation() {
    std::string missing = loadModel();
    if (missing.empty()) missing = readAreaTable();
    if (!missing.empty()) return notationFault(missing);
    if (asTheForecastReads(dir_, version_, startYear_, [&] { readStartPopulation(ausgabeNull_, base_.cells); }))
        return true;
    stop(formatChecked("%s: Startbevölkerung nicht gelesen", visibleText(base_.path)));
    return false;
}

// Whether the area table that the forecast's search finds has the area
// table's columns (the region may be missing) in one of its data lines: a
// reference file that a result folder keeps under that name has fewer in
// every line, and one damaged line does not decide. A table that does not
// open or read counts as one, so that its reader names why.
bool holdsAreaTableColumns() {
    std::FILE* raw = nullptr;
    if (fnOpen(&raw, FN_REFERENCE_ID) != 0 || !raw) return true;
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{raw};
    CsvReader rd(raw, csvSeparator());
    rd.longComments = true;
    std::vector<std::string> fields;
    char buf[REFTYP_FIELD_BYTES + 1];
    for (;;) {
        const int rc = rd.nextLine(fields, buf, sizeof buf);
        if (rc == CsvReader::kEof) return false;
        if (rc < 0) return true;
        if (!rd.inComment && fields.size() >= static_cast<std::size_t>(NREFTYPCOL - 1)) return true;
    }
}

// A plain base year's areas are those of the start population: where the
// join holds an area table or the tool finds one where the forecast would
// (reftyp.csv or a year file of the area table), each must be in it, as the
// forecast's start population requires. A base year whose values hold an
// expression is then read as in table notation. Where that file may be a
// reference file that a result folder keeps, or the model does not load,
// the areas are not checked, with a warning saying why.
bool Join::prepareAreaCheck() {
    const bool expression = base_.notationAt.expression;
    if (C.reftypSaetze.empty()) {
        // The forecast's own series joins the start population its run read
        // and checked (the run releases its area tables before, also after a
        // failed period): only the tool, with its model loader, looks for
        // the area table of a plain base year.
        if (!expression && !loadModel_) return true;
        std::string areaTable;
        bool columns = true;
        asTheForecastReads(dir_, version_, startYear_, [&] {
            if (fnPattern(kStartPopulationId).empty()) fnInitTable();
            areaTable = fnYearSeriesPath(FN_REFERENCE_ID);
            if (!areaTable.empty() && !expression) columns = holdsAreaTableColumns();
        });
        if (areaTable.empty()) return true;
        // Unchecked areas: read line by line as without an area table.
        if (!columns) return areasNotChecked(visibleText(areaTable) + " hat in keiner Zeile die Spalten der Gebietstabelle");
        if (const std::string missing = loadModel(); !missing.empty()) return areasNotChecked("es fehlt " + missing);
        if (expression) return readExpressionsAsNotation();
        if (const std::string missing = readAreaTable(); !missing.empty()) {
            stop(formatChecked("%s: Gebiete nicht geprüft, es fehlt %s", visibleText(base_.path), missing));
            return false;
        }
    }
    if (expression) return readExpressionsAsNotation();
    base_.checkAreas = true;
    return true;
}

// The warning that the base year's areas were not checked, and why; the
// join goes on.
bool Join::areasNotChecked(const std::string& why) {
    printConsole(2, false, "zrgem: %s: Gebiete nicht geprüft, %s", visibleText(base_.path), why);
    return true;
}

// With the area table, a base year whose values hold an expression is read
// as in table notation and written as the forecast writes its population.
bool Join::readExpressionsAsNotation() {
    base_.plain = false;
    return readNotation();
}

// Names the first line and cell in table notation.
bool Join::notationFault(const std::string& what) {
    const ZrNotationAt& at = base_.notationAt;
    const std::string fault = formatChecked(
        "%s ist in Tabellenschreibweise geschrieben (Bereiche, Variablen, Anweisungen) und braucht zum Lesen %s",
        at.line ? "Zelle " + readFaultCell(at.cell) : std::string("die Tabelle"), what);
    if (at.line) stop(readFaultText(base_.path, at.line, at.text, fault));
    else stop(formatChecked("%s: %s", visibleText(base_.path), fault));
    return false;
}

// A plain base year is read like the other years; one in table notation
// gives the cells read before.
bool Join::readBaseYear(const std::string& file) {
    if (base_.path.empty()) return openFault(base_.lastTried, base_.error);
    if (!base_.shortcut.empty())
        printConsole(0, false, "%s -> %s", visibleText(base_.shortcut), visibleText(base_.path));
    if (base_.plain) return readLines(base_.path, file, base_.shown, true);
    printConsole(0, false, "< %s", visibleText(base_.shown));
    inputRecords_ += base_.cells.size();
    if (!copyMode_) return sumBaseYear(base_.cells);
    copyBaseYear(base_.cells);
    return true;
}

// One line per cell as the forecast writes its population files.
void Join::copyBaseYear(const StartCells& cells) {
    std::int64_t largest = 0;
    for (const auto& [cell, value] : cells) largest = std::max(largest, gemGKZ(cell[0]));
    IntColumn year, area, bg, gg, ag;
    year.setFormat(csvInt64Format(startYear_ - 1), 0LL);
    area.setFormat(csvInt64Format(largest), 0LL);
    bg.setFormat(csvInt64Format(C.NBG), 0LL);
    gg.setFormat(csvInt64Format(C.NGG), 0LL);
    ag.setFormat(csvInt64Format(C.NAG - 1), 0LL);
    char buf[512];
    for (const auto& [cell, value] : cells) {
        if (value == 0.0 && !ausgabeNull_) continue;
        for (const std::string* text : {&year.text(startYear_ - 1), &area.text(gemGKZ(cell[0])),
                                        &bg.text(cell[1] + 1), &gg.text(cell[2] + 1), &ag.text(cell[3])}) {
            buffer_ += *text;
            buffer_ += separator_;
        }
        const int n = formatter_(buf, sizeof buf, value);
        buffer_.append(buf, static_cast<std::size_t>(n > 0 ? n : 0));
        buffer_ += '\n';
        ++outputRecords_;
        if (buffer_.size() >= (1u << 16)) flushBuffer();
    }
}

// Each cell as a data line of the keys year, GKZ, BG, GG, AG.
bool Join::sumBaseYear(const StartCells& cells) {
    for (const auto& [cell, value] : cells) {
        const std::int64_t keys[kKeys] = {startYear_ - 1, gemGKZ(cell[0]), cell[1] + 1, cell[2] + 1, cell[3]};
        std::int64_t raw[kKeys] = {};
        ZrKey key{};
        bool dropped = false;
        for (int k = 0; k < kKeys; ++k)
            if (!keyField(k, keys[k], raw, key, dropped)) return false;
        if (dropped) ++dropped_;
        else addValue(value, raw, key);
    }
    return true;
}

// A year file line by line; file names it in the line messages, path in
// the errors. The base year's cells are the start population's: an empty
// key or value cell stops the read, where another year's reads as 0, its
// value may be an expression of numbers and its areas those of the area
// table when one is there.
template <bool kBase, bool kCopy>
bool Join::readYear(CsvReader& r, const std::string& path, const std::string& file) {
    r.longComments = true;
    char field[kFieldSize];
    LineKeys line;
    for (;;) {
        const int rc = r.nextField(field, sizeof field);
        if (rc == CsvReader::kEof) break;
        if (rc < 0) {
            lineFault(3, r, "", file, r.errorText(rc));
            return false;
        }
        if (r.inComment) continue;
        if (rc == '\n' && (r.fieldIndex < kValueField || csvLineCut(r, rc, kValueField + 1)))
            return shortLine(r, file, rc);
        if (!readCell<kBase, kCopy>(r, path, file, field, rc, line)) return false;
    }
    if (r.dataLines == 0) return noDataLine(path);
    inputRecords_ += r.dataLines;
    commentLines_ += r.commentLines;
    emptyLines_ += r.emptyLines;
    if (kCopy) outputRecords_ += r.dataLines;
    return true;
}

// One cell of a data line, read and checked alike in both modes (kCopy is
// the join's copyMode_): copy mode writes it as it stands (a base year's
// expression as its value), aggregation mode maps a key and sums the value.
// A key of plain digits passes the digit test, a value that is a number its
// check; the rest is read by readKey and readValue.
template <bool kBase, bool kCopy>
bool Join::readCell(CsvReader& r, const std::string& path, const std::string& file, char* field, int rc,
                    LineKeys& line) {
    const std::uint32_t i = r.fieldIndex;
    if (i < kValueField) {
        if (i == 0) line.dropped = line.complained = false;
        std::int64_t x;
        if (!fnPlainIndex(field, &x)) x = readKey(r, field, kBase);
        if constexpr (kBase)
            if (!areaChecked(r, i, field, x)) return false;
        if constexpr (!kCopy) return keyField(static_cast<int>(i), x, line.raw, line.key, line.dropped);
    } else if (i == kValueField) {
        // Copy mode writes a number as it stands: it only checks it.
        double v = 0;
        bool asWritten = kCopy ? isFiniteNumber(field) : readFiniteNumber(field, &v);
        if (!asWritten && !readValue(r, path, field, v, kBase, asWritten)) return false;
        if constexpr (!kCopy) {
            if (line.dropped) ++dropped_;
            else addValue(v, line.raw, line.key);
            return true;
        }
        if (!asWritten) {
            copyValue(v, rc);
            return true;
        }
    } else if constexpr (!kCopy) {
        // A seventh or later column, named once per line.
        if (!line.complained) lineFault(2, r, "", file, "mehr als 6 Datenspalten");
        line.complained = true;
        return true;
    }
    copyField(field, r.fieldLength, rc);
    return true;
}

bool Join::noDataLine(const std::string& path) {
    stop(formatChecked("%s: keine Datenzeile", visibleText(path)));
    return false;
}

// A data line that ends before its value column, short, or cut where its
// writer stopped (before it or with it empty).
bool Join::shortLine(CsvReader& r, const std::string& file, int rc) {
    constexpr std::uint32_t kColumns = kValueField + 1;
    lineFault(3, r, "", file,
              csvLineCut(r, rc, kColumns) ? csvCutReason(r, kColumns)
                                          : formatChecked("nur %u von %u Datenspalten", r.fieldIndex + 1, kColumns));
    return false;
}

// A key cell that is no plain number, read as the forecast reads an index
// of a table with one index in each cell (fnReadIndex).
std::int64_t Join::readKey(CsvReader& r, const char* field, bool baseYear) {
    const std::uint32_t i = r.fieldIndex;
    return fnReadIndex(field, static_cast<int>(i) + 1, kKeyColumns[i], baseYear, r);
}

// A value cell that is no decimal number: an empty one reads 0 with a
// warning, in the base year it stops the read (fnEmptyValue); a base year's
// expression is read as its value v, which copy mode writes (asWritten
// false); anything else stops the read.
bool Join::readValue(CsvReader& r, const std::string& path, const char* field, double& v, bool baseYear,
                     bool& asWritten) {
    v = 0;
    asWritten = true;
    if (isBlankText(field)) {
        fnEmptyValue(r, baseYear, kValueField + 1);
        return true;
    }
    asWritten = false;
    if (baseYear) return expressionValue(r, path, field, v);
    lineFault(3, r, "", path,
              formatChecked("Spalte %d: %s ist keine Zahl%s", kValueField + 1, readFaultCell(field),
                            decimalMarkHint(field)));
    return false;
}

// A base-year value that is no decimal number, read as the forecast reads
// its start population: an expression of numbers ("10-2" is 8); a
// hexadecimal number, text after the expression and a value that is no
// finite number stop the read, naming the cell, and so does a name the
// expression language does not know (its own error).
bool Join::expressionValue(CsvReader& r, const std::string& path, const char* field, double& v) {
    const auto fault = [&](const std::string& why) {
        lineFault(3, r, "", path, why);
        return false;
    };
    if (fnHexNumber(field)) return fault(formatChecked("Wertzelle %s: keine Dezimalzahl", readFaultCell(field)));
    ExprParser parser;
    exprInit(&parser, &r);
    const char* rest = exprCompile(&parser, field);
    if (!isBlankText(rest))
        return fault(formatChecked("%s in Zelle %s%s", DD::getKey("fn_long1"), readFaultCell(field),
                                   decimalMarkHint(field)));
    v = exprRun(&parser, nullptr, 0, 0);
    if (!std::isfinite(v))
        return fault(formatChecked("Ausdruck %s liefert Wert \"%g\"", readFaultCell(field), v));
    return true;
}

// An area of a plain base year must be in the area table (a code under its
// cut unit as the code cut), as in the forecast's start population.
bool Join::knownArea(CsvReader& r, const char* field, std::int64_t code) {
    base_.lastArea = code;
    const std::int64_t unit = C.cutUnit > 1 ? C.cutUnit : 1;
    if (findGKZ(code / unit)) return true;
    const std::string why =
        unit > 1 ? formatChecked("Gebietskennzeichen %lld nicht als %lld in REFTYP", static_cast<long long>(code),
                                 static_cast<long long>(code / unit))
                 : formatChecked("unbekanntes Gebietskennzeichen %lld", static_cast<long long>(code));
    lineFault(3, r, "", base_.path, why + " in Zelle " + readFaultCell(field));
    return false;
}

// The area cell (column 1) of a base year whose areas are checked, looked
// up where the line's area differs from the line before.
bool Join::areaChecked(CsvReader& r, std::uint32_t column, const char* field, std::int64_t code) {
    return column != 1 || !base_.checkAreas || code == base_.lastArea || knownArea(r, field, code);
}

// A value read from an expression, written as the sums are.
void Join::copyValue(double v, int rc) {
    char buf[512];
    const int n = formatter_(buf, sizeof buf, v);
    buffer_.append(buf, static_cast<std::size_t>(n > 0 ? n : 0));
    buffer_ += static_cast<char>(rc);
    if (buffer_.size() >= (1u << 16)) flushBuffer();
}

// The cell and its separator or line end in one append: the end goes where
// the cell's terminating zero stands.
void Join::copyField(char* field, std::size_t length, int rc) {
    field[length] = static_cast<char>(rc);
    buffer_.append(field, length + 1);
    if (buffer_.size() >= (1u << 16)) flushBuffer();
}

bool Join::keyField(int k, std::int64_t x, std::int64_t* raw, ZrKey& key, bool& dropped) {
    const KeyFunction& f = keys_[k];
    std::int64_t y = x;
    switch (f.kind) {
    case KeyKind::Identity: break;
    case KeyKind::Constant: y = f.n; break;
    case KeyKind::Divide: y = divide(x, f.n); break;
    case KeyKind::Cap: y = std::min(f.n, x); break;
    case KeyKind::Lookup: {
        const std::int64_t shortened = f.ref.cut ? x / f.ref.divisor : x;
        auto it = f.ref.values.find(shortened);
        if (it == f.ref.values.end()) {
            if (f.ref.cut)
                stop(formatChecked("missing key %lld (%lld / %lld) in %s", static_cast<long long>(shortened),
                             static_cast<long long>(x), static_cast<long long>(f.ref.divisor), visibleText(f.spec)));
            else
                stop(formatChecked("missing key %lld in %s", static_cast<long long>(x), visibleText(f.spec)));
            return false;
        }
        y = it->second;
        break;
    }
    }
    raw[k] = x;
    key[k] = y;
    if (y < 0) dropped = true;
    return true;
}

void Join::addValue(double v, const std::int64_t* raw, const ZrKey& key) {
    // Lines mostly arrive in key order: the last entry, or a new last one.
    if (lastEntry_ == result_.end() || lastEntry_->first != key) {
        if (result_.empty() || result_.rbegin()->first < key)
            lastEntry_ = result_.emplace_hint(result_.end(), key, 0.0);
        else
            lastEntry_ = result_.try_emplace(key, 0.0).first;
    }
    lastEntry_->second += v;
    for (int k = 0; k < kKeys; ++k) {
        const auto u = static_cast<std::uint64_t>(raw[k]);
        rawMin_[k] = std::min(rawMin_[k], u);
        rawMax_[k] = std::max(rawMax_[k], u);
    }
}

bool Join::writeResult() {
    if (result_.empty()) return true;
    std::string line = "< ";
    for (int k = 0; k < kKeys; ++k)
        line += formatChecked("[%llu..%llu]", static_cast<unsigned long long>(rawMin_[k]),
                              static_cast<unsigned long long>(rawMax_[k]));
    printConsole(0, false, "%s", line);

    // Along the last entry: the first and last key of each level below.
    const ZrKey& last = result_.rbegin()->first;
    ZrKey first{};
    for (int level = 0; level < kKeys; ++level) {
        ZrKey probe = last;
        for (int k = level; k < kKeys; ++k) probe[k] = INT64_MIN;
        first[level] = result_.lower_bound(probe)->first[level];
    }
    auto ll = [](std::int64_t v) { return static_cast<long long>(v); };
    printConsole(0, false, "> [%lld..%lld][%llu..%llu][%lld..%lld][%lld..%lld][%lld..%lld]", ll(first[0]),
                 ll(last[0]), static_cast<unsigned long long>(first[1]), static_cast<unsigned long long>(last[1]),
                 ll(first[2]), ll(last[2]), ll(first[3]), ll(last[3]), ll(first[4]), ll(last[4]));

    columns_[0].setFormat("%lld", 0LL);
    columns_[1].setFormat(csvUInt64Format(static_cast<std::uint64_t>(last[1])), 0ULL);
    for (int k = 2; k < kKeys; ++k) columns_[k].setFormat(csvInt64Format(last[k]), 0LL);
    for (const auto& [key, sum] : result_) {
        if (sum == 0.0 && !ausgabeNull_) continue;
        if (!writeEntry(key, sum)) return false;
    }
    return true;
}

// False for a sum beyond the range of a double, named by the line's keys.
bool Join::writeEntry(const ZrKey& key, double sum) {
    const std::size_t lineStart = buffer_.size();
    for (int k = 0; k < kKeys; ++k) {
        if (!keys_[k].written) continue;
        buffer_ += columns_[k].text(key[k]);
        buffer_ += separator_;
    }
    if (!std::isfinite(sum)) {
        std::string keys = buffer_.substr(lineStart);
        if (!keys.empty()) keys.resize(keys.size() - separator_.size());
        stop(formatChecked("%s: %s: Summe %g ist keine endliche Zahl", visibleText(outPath_), keys, sum));
        return false;
    }
    char buf[512];
    int n = formatter_(buf, sizeof buf, sum);
    buffer_.append(buf, static_cast<std::size_t>(n > 0 ? n : 0));
    buffer_ += '\n';
    ++outputRecords_;
    if (buffer_.size() >= (1u << 16)) flushBuffer();
    return true;
}

void Join::flushBuffer() {
    if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    buffer_.clear();
}

// The output complete replaces the earlier one.
bool Join::closeOutput() {
    flushBuffer();
    out_ = nullptr;
    if (output_.commit()) return true;
    printConsole(3, true, "zrgem write %s: %s", visibleText(outPath_), std::strerror(errno));
    return false;
}

void Join::summary() {
    std::string line = formatChecked("%zu %s + %zu %s", inputRecords_, DD::getKey("inputRecords"), commentLines_,
                                     DD::getKey("commentLines"));
    if (emptyLines_ > 0) line += formatChecked(" + %zu %s", emptyLines_, DD::getKey("emptyLine"));
    printConsole(0, false, "%s", line);
    if (dropped_ > 0) printConsole(0, false, "%zu %s", dropped_, DD::getKey("droppedRecords"));
    stopwatchLap(stopwatch_);
    printConsole(0, false, "%zu %s + %zu %s, %ss", outputRecords_, DD::getKey("outputRecords"), headerLines_,
                 DD::getKey("commentLines"), Pic::Get(stopwatchSeconds(stopwatch_), 3));
}

// The digits of a cut comment: 0 to kMaxCut, else -1.
int cutValue(const std::string& digits) {
    std::size_t i = digits.find_first_not_of('0');
    if (i == std::string::npos) return digits.empty() ? -1 : 0;
    if (digits.size() - i > 2) return -1;
    int c = std::atoi(digits.c_str() + i);
    return c <= kMaxCut ? c : -1;
}

}  // namespace

std::string zrSpecListFault(const std::vector<std::string>& specs) {
    if (specs.size() != kKeys) return formatChecked("%zu key specs, %d needed", specs.size(), kKeys);
    for (const std::string& s : specs) {
        std::int64_t n = 0;
        if (!s.empty() && s[0] == '/' && parseInteger(s.c_str() + 1, n) && n == 0)
            return "invalid key spec \"" + visibleInQuotes(s) + "\": division by 0";
    }
    return {};
}

namespace {

// Where the table first uses the notation.
void noteNotation(ZrNotationAt* at, CsvReader& r, const char* cell) {
    if (!at || at->line) return;
    at->line = r.lineNumber();
    at->text = r.currentLine();
    at->cell = cell;
}

// A cell in the notation makes the table one; *at names it.
ZrTable notationAt(ZrNotationAt* at, CsvReader& r, const char* cell) {
    if (at) *at = {};
    noteNotation(at, r, cell);
    return ZrTable::Notation;
}

bool nameStart(const char* text, const char* p) {
    return std::isalpha(static_cast<unsigned char>(*p)) &&
           (p == text || !(std::isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '_' || p[-1] == '.'));
}

}  // namespace

bool zrValueNeedsModel(const char* cell) {
    for (const char* p = cell; *p; ++p) {
        if (*p == '$') return true;
        if (!nameStart(cell, p)) continue;
        std::string name;
        for (; std::isalnum(static_cast<unsigned char>(*p)) || *p == '_'; ++p) name += *p;
        if (findBuiltin(name.c_str())) return true;
        --p;
    }
    return false;
}

ZrTable zrTableKind(std::FILE* f, ZrNotationAt* at) {
    CsvReader r(f, csvSeparator());
    r.longComments = true;  // only the first two bytes of a comment count
    char field[kFieldSize];
    bool statement = false, data = false;
    std::int64_t plain = 0;
    for (;;) {
        const int rc = r.nextField(field, sizeof field);
        if (rc == CsvReader::kEof) break;
        if (rc < 0) return ZrTable::Plain;  // a read error, which the read reports
        if (!r.inComment && csvLineCut(r, rc, kValueField + 1)) return ZrTable::Plain;  // likewise
        if (r.inComment) {
            const bool directive = field[0] && field[1] == '!';
            if (directive && !statement) {
                if (at && at->expression) *at = {};
                noteNotation(at, r, field);
            }
            statement = statement || directive;
        } else if (r.fieldIndex < kValueField && !fnPlainIndex(field, &plain) && fnIndexNotation(field)) {
            // Other key cells the line-by-line read judges by fnReadIndex.
            return notationAt(at, r, field);
        } else if (r.fieldIndex == kValueField && !isFiniteNumber(field) && !isBlankText(field)) {
            if (zrValueNeedsModel(field)) return notationAt(at, r, field);
            // A value read as an expression, the first one named.
            if (at && !at->line) {
                noteNotation(at, r, field);
                at->expression = true;
            }
            data = true;
        } else {
            data = true;
        }
    }
    if (!data) return ZrTable::NoData;
    return statement ? ZrTable::Notation : ZrTable::Plain;
}

namespace {

// A value cell of a reference file: a whole number.
bool referenceNumber(CsvReader& r, const std::string& path, std::uint32_t column, const char* field,
                     std::int64_t& n) {
    long long v = 0;
    if (readWholeInteger(field, INT64_MIN, INT64_MAX, &v)) {
        n = v;
        return true;
    }
    lineFault(3, r, "Referenzdatei ", path, formatChecked("Spalte %u: %s ist keine ganze Zahl", column, readFaultCell(field)));
    return false;
}

// The cut comment among the fields of a comment line; a later one replaces
// an earlier one. False after the line naming an invalid cut.
bool readCutComment(CsvReader& r, const std::string& path, const std::vector<std::string>& fields,
                    ZrReference& ref) {
    static const std::regex cutComment(R"(\bcut\(\s*(\d*)\s*\))");
    for (const std::string& field : fields) {
        std::smatch m;
        if (field.size() < 2 || field[1] != '!' || !std::regex_search(field.begin() + 1, field.end(), m, cutComment))
            continue;
        const int c = cutValue(m[1].str());
        if (c < 0) {
            lineFault(3, r, "Referenzdatei ", path, "ungültiges cut in " + readFaultCell(field));
            return false;
        }
        ref.cut = c;
        ref.divisor = 1;
        for (int i = 0; i < c; ++i) ref.divisor *= 10;
    }
    return true;
}

// The data lines of a reference file into ref (zrReadReference); a key
// cell is read as the forecast reads an index (fnReadIndex).
int readReference(CsvReader& r, const std::string& path, int keyColumn, int valueColumn, ZrReference& ref) {
    char field[kFieldSize];
    std::vector<std::string> fields;
    const std::size_t need = static_cast<std::size_t>(std::max(keyColumn, valueColumn));
    // Lines of bare separators and blanks are blank lines, left out of the running number.
    std::int64_t blankLines = 0;
    for (;;) {
        const int rc = r.nextLine(fields, field, sizeof field);
        if (rc == CsvReader::kEof) break;
        if (rc < 0) {
            lineFault(3, r, "Referenzdatei ", path, r.errorText(rc));
            return 1;
        }
        if (r.inComment) {
            if (!readCutComment(r, path, fields, ref)) return 1;
            continue;
        }
        if (csvLineCut(r, rc, static_cast<std::uint32_t>(need))) {
            lineFault(3, r, "Referenzdatei ", path, csvCutReason(r, static_cast<std::uint32_t>(need)));
            return 1;
        }
        if (std::all_of(fields.begin(), fields.end(), [](const std::string& x) { return x.empty(); })) {
            ++blankLines;
            continue;
        }
        std::int64_t key = 0, value = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::uint32_t column = static_cast<std::uint32_t>(i) + 1;
            if (column == static_cast<std::uint32_t>(keyColumn))
                key = fnReadIndex(fields[i].c_str(), keyColumn, nullptr, false, r);
            if (column == static_cast<std::uint32_t>(valueColumn) &&
                !referenceNumber(r, path, column, fields[i].c_str(), value))
                return 1;
        }
        if (fields.size() < need) {
            lineFault(3, r, "Referenzdatei ", path,
                      formatChecked("Spalte %d oder %d fehlt (%zu Felder)", keyColumn, valueColumn, fields.size()));
            return 1;
        }
        if (valueColumn == 0) value = static_cast<std::int64_t>(r.dataLines) + 1 - blankLines;
        ref.values[key] = value;
    }
    return 0;
}

}  // namespace

int zrReadReference(std::FILE* f, const std::string& path, int keyColumn, int valueColumn, ZrReference& ref) {
    CsvReader r(f, csvSeparator());
    // The faults that the forecast's index reading reports name the file as the join's stops do.
    r.source = kStopPrefix + ("Referenzdatei " + path);
    try {
        return readReference(r, path, keyColumn, valueColumn, ref);
    } catch (const std::runtime_error&) {
        return 1;  // a key cell's error, reported by the index reading
    }
}

int zrgem(const std::string& name, const std::vector<std::string>& specs, const std::string& dir,
          const std::string& version, int startYear, int withBaseYear, int endYear, int ausgabeNull,
          const std::string& floatFormat, const ZrModelLoader& loadModel) {
    Join join(name, specs, dir, version, startYear, withBaseYear, endYear, ausgabeNull, floatFormat, loadModel);
    return join.run();
}
