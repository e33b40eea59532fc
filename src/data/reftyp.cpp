// RKREF: reads and checks the area reference table "reftyp.csv" into C.
#include "data/reftyp.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "base/appini.h"
#include "base/format.h"
#include "base/text.h"
#include "data/fnindex.h"
#include "data/fnopen.h"
#include "data/fntable.h"
#include "expr/compiler.h"
#include "expr/exprmsg.h"
#include "expr/variables.h"
#include "model/area.h"
#include "model/modell.h"
#include "report/html.h"
#include "report/protocol.h"
#include "report/prottab.h"

int zaehleWert(std::vector<int>& counts, int* field, int v) {
    if (counts.size() < static_cast<std::size_t>(v) + 1) counts.resize(static_cast<std::size_t>(v) + 1, 0);
    ++counts[static_cast<std::size_t>(v)];
    *field = v - 1;
    return v;
}

namespace {

// Columns of the file and slots of Reader::cells: code, name, the ten type
// columns, then the region (whose field moves right for aggregation levels
// above DIFFG_REGION).
constexpr int kCodeCol = 0;
constexpr int kNameCol = 1;
constexpr int kFirstTypeCol = 2;
constexpr int kTypeCount = 10;
constexpr int kAgf = 8;  // TYAGF among the type columns
constexpr int kRegionCol = kFirstTypeCol + kTypeCount;
// Fields every data line needs: code, name and the ten types.
constexpr int kRequiredFields = kFirstTypeCol + kTypeCount;

const char* const shortNames[NREFTYPCOL] = {"GKZ", "Name", "G",   "S",   "B",  "ZZA", "QWA",
                                            "NEE", "REA",  "WBG", "AGF", "HH", "RA"};
const char* const textKeys[NREFTYPCOL] = {"GKZ",   "GNAME", "TYG",   "TYS",   "TYB",   "TYZZA", "TYQWA",
                                          "TYNEE", "TYREA", "TYWBG", "TYAGF", "TYHH",  "AGG"};
int ReftypSatz::* const typeFields[kTypeCount] = {
    &ReftypSatz::TYG,   &ReftypSatz::TYS,   &ReftypSatz::TYB,   &ReftypSatz::TYZZA, &ReftypSatz::TYQWA,
    &ReftypSatz::TYNEE, &ReftypSatz::TYREA, &ReftypSatz::TYWBG, &ReftypSatz::TYAGF, &ReftypSatz::TYHH};
int Modell::* const typeCounts[kTypeCount] = {&Modell::NTYG,   &Modell::NTYS,   &Modell::NTYB,
                                              &Modell::NTYZZA, &Modell::NTYQWA, &Modell::NTYNEE,
                                              &Modell::NTYREA, &Modell::NTYWBG, &Modell::NTYAGF,
                                              &Modell::NTYHH};

struct Cell {
    std::int64_t from = 0, to = 0, count = 0;
};

using Wide = __int128;

// The reader's state across reads: the seed of the cycling types, fixed at
// the first read of the run so that every period's read gives the same types.
struct ReftypState {
    bool seedChosen = false;
    std::uint32_t runSeed = 4711;
};
ReftypState S;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

// The reference table's own expand copy; closed quietly when a read ends
// with an error.
struct CopySlot {
    std::FILE* f = nullptr;
    ~CopySlot() {
        try {
            fnCloseCopy(f);
        } catch (...) {
        }
    }
};

std::string quoteName(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

struct Reader {
    const char* texts[NREFTYPCOL] = {};
    Cell cells[NREFTYPCOL];
    std::int64_t offsets[NREFTYPCOL] = {};
    std::vector<int> counts[NREFTYPCOL];
    std::map<std::int64_t, int> regions;
    std::string name;
    std::vector<int> recordLines;  // file line of each record
    int expectedFields = 0;        // of the column-name line, else of the first data line
    int regionField = kRegionCol;  // field of the region at the aggregation level
    bool dataSeen = false;
    std::mt19937 gen;
    CsvReader* rd = nullptr;
    CopySlot copy;

    int line() const { return static_cast<int>(rd->lineNumber()); }

    // Fields a whole line has: up to its region where the table has one.
    std::uint32_t neededFields() const {
        return static_cast<std::uint32_t>(expectedFields > regionField ? regionField + 1 : kRequiredFields);
    }

    void emptyRange(int col) {
        const Cell& c = cells[col];
        rk1refMeldung(3, FN_REFERENCE_ID, "reftyp Spalte %d: %s = %lld..%lld: leerer Bereich", col + 1, texts[col],
                      static_cast<long long>(c.from), static_cast<long long>(c.to));
    }

    void drawOffsets() {
        const Cell& c = cells[kCodeCol];
        if (c.to < c.from) emptyRange(kCodeCol);
        const Wide m = static_cast<Wide>(c.to) - c.from + 1;
        for (std::int64_t& o : offsets) o = static_cast<std::int64_t>(static_cast<Wide>(gen()) % m);
    }

    // from + ((offset - 1 + k) mod (to - from + 1)), remainder of truncating division.
    Wide cycle(int col, std::int64_t k) {
        const Cell& c = cells[col];
        if (c.to < c.from) emptyRange(col);
        const Wide m = static_cast<Wide>(c.to) - c.from + 1;
        return c.from + (static_cast<Wide>(offsets[col]) - 1 + k) % m;
    }

    // The file as messages show it.
    std::string file() const { return visibleText(rd->source); }

    // A cell as its line wrote it: from, "..to", "*count".
    std::string cellText(int col) const {
        const Cell& c = cells[col];
        std::string t = std::to_string(c.from);
        if (c.to != c.from) t += ".." + std::to_string(c.to);
        if (c.count != 1) t += "*" + std::to_string(c.count);
        return t;
    }

    // A line with fewer than the twelve columns: the cells it lacks as a
    // table, and a warning; the line is used.
    void shortLine(int fields) {
        protRaw("<table><tr><th>Spalte</th><th>Name</th><th>Wert</th></tr>\n");
        for (int col = 0; col < kRequiredFields; ++col) {
            protRaw("<tr><td class=\"r\">%d</td><td>%s</td>", col + 1, texts[col]);
            if (col >= fields) protRaw("<td class=\"error\"></td>");
            else if (col == kNameCol) protRaw("<td>%s</td>", name);
            else protRaw("<td class=\"r\">%s</td>", cellText(col));
            protRaw("</tr>\n");
        }
        protRaw("</table>");
        lineFault(MSG_WARNING, formatChecked("enthält nur %d Spalten statt mindestens %d", fields, kRequiredFields));
    }

    // A fault of the line being read, in the one wording of a read fault.
    void lineFault(int level, const std::string& reason) const {
        reportReadFault(level, rd->source, rd->lineNumber(), rd->currentLine(), reason);
    }

    // A line with fewer columns than the others keeps the cells of the line
    // before for the columns it lacks: said once per run, also on the console.
    void fewerColumns(int fields) {
        if (C.JAHR != C.STARTJAHR) return;
        std::string reason = formatChecked("%d Spalten statt %d", fields, expectedFields);
        std::string kept;
        for (int f = fields; f < expectedFields; ++f) {
            const int col = f < kRequiredFields ? f : f == regionField ? kRegionCol : -1;
            if (col < 0) continue;
            kept += (kept.empty() ? "" : ", ") + std::string(shortNames[col]) + "=" + cellText(col);
        }
        if (!kept.empty()) reason += "; wie in der Zeile davor: " + kept;
        const std::string line = rd->currentLine();
        reportReadFault(MSG_WARNING, rd->source, rd->lineNumber(), line, reason);
        printConsole(MSG_WARNING, false, "%s", readFaultText(rd->source, rd->lineNumber(), line, reason));
    }

    void endLine(int fields) {
        // Code and name belong to the line itself.
        if (fields <= kNameCol) lineFault(MSG_ERROR, "nur das Gebietskennzeichen, ohne Name und Typen");
        if (fields < kRequiredFields) shortLine(fields);
        if (!dataSeen && expectedFields == 0) expectedFields = fields;
        dataSeen = true;
        if (fields < expectedFields) fewerColumns(fields);
        const Cell& code = cells[kCodeCol];
        if (code.to < code.from) return coversNothing();
        const Wide n = static_cast<Wide>(code.to) - code.from + 1;
        if (n + static_cast<Wide>(C.reftypSaetze.size()) > static_cast<Wide>(REFTYP_MAX_AREAS))
            rk1refMeldung(3, FN_REFERENCE_ID, "reftyp: %s %lld..%lld: mehr als %zu Gebiete", texts[kCodeCol],
                          static_cast<long long>(code.from), static_cast<long long>(code.to), REFTYP_MAX_AREAS);
        for (std::int64_t k = code.from;; ++k) {
            addRecord(k);
            if (k == code.to) break;
        }
    }

    void addRecord(std::int64_t k) {
        ReftypSatz rec;
        const Cell& code = cells[kCodeCol];
        if (__builtin_mul_overflow(code.count, k, &rec.GKZ))
            rk1refMeldung(3, FN_REFERENCE_ID, "reftyp: %s %lld*%lld zu groß", texts[kCodeCol],
                          static_cast<long long>(k), static_cast<long long>(code.count));
        C.gkzMax = std::max(C.gkzMax, rec.GKZ);
        C.gkzBenutzt.try_emplace(rec.GKZ, 0);  // uses of earlier periods count

        rec.name = name;
        if (std::size_t pos = rec.name.find('$'); pos != std::string::npos)
            rec.name.replace(pos, 1, std::to_string(rec.GKZ));

        for (int j = 0; j < kTypeCount; ++j) {
            const int col = j + kFirstTypeCol;
            const Wide v = cycle(col, k);
            if (j == kAgf) {
                if (v != 0 && v != 1)
                    rk1refMeldung(3, FN_REFERENCE_ID, "@rk1ref_fmt1100;", texts[col], static_cast<long long>(v), 0LL, 1LL);
                zaehleWert(counts[col], &(rec.*typeFields[j]), static_cast<int>(v) + 1);
            } else {
                if (v < 0 || v > REFTYP_MAX_VALUE)
                    rk1refMeldung(3, FN_REFERENCE_ID, "@rk1ref_fmt1100;", texts[col], static_cast<long long>(v), 0LL,
                                  REFTYP_MAX_VALUE);
                zaehleWert(counts[col], &(rec.*typeFields[j]), static_cast<int>(v));
            }
        }

        const Cell& reg = cells[kRegionCol];
        Wide value;
        if (reg.to < reg.from) {
            value = reg.to;
        } else {
            value = cycle(kRegionCol, k);
            if (value < 0)
                rk1refMeldung(3, FN_REFERENCE_ID, "@rk1ref_fmt1100;", texts[kRegionCol], static_cast<long long>(value),
                              0LL, static_cast<long long>(INT_MAX));
        }
        const Wide region = static_cast<Wide>(reg.count) * value;
        if (region < INT_MIN || region > INT_MAX)
            rk1refMeldung(3, FN_REFERENCE_ID, "@rk1ref_fmt1100;", texts[kRegionCol], static_cast<long long>(value),
                          0LL, static_cast<long long>(INT_MAX));
        rec.RA = static_cast<int>(region);
        ++regions[rec.RA];

        if (C.listLevel != 0 && code.from < code.to)
            protPrint(1, "&gt;      %lld;%s;%d;%d;%d;%d;%d;%d;%d;%d;%d;%d;%d\n", static_cast<long long>(rec.GKZ),
                      rec.name, rec.TYG + 1, rec.TYS + 1, rec.TYB + 1, rec.TYZZA + 1, rec.TYQWA + 1, rec.TYNEE + 1,
                      rec.TYREA + 1, rec.TYWBG + 1, rec.TYAGF, rec.TYHH + 1, rec.RA);

        if (isIndexExpanded()) C.expandCopy = 1;
        if (fnCopyWanted()) {
            if (!copy.f) copy.f = fnOpenInput(FN_REFERENCE_ID);
            if (copy.f) {
                const std::string sep = csvSeparator();
                const char s = sep[0];
                std::string row = formatChecked("%lld%c\"%s\"%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d%c%d\n",
                                                static_cast<long long>(rec.GKZ), s, quoteName(rec.name), s,
                                                rec.TYG + 1, s, rec.TYS + 1, s, rec.TYB + 1, s, rec.TYZZA + 1, s,
                                                rec.TYQWA + 1, s, rec.TYNEE + 1, s, rec.TYREA + 1, s, rec.TYWBG + 1,
                                                s, rec.TYAGF, s, rec.TYHH + 1, s, rec.RA);
                std::fputs(row.c_str(), copy.f);
            }
        } else {
            fnCloseCopy(copy.f);
        }
        C.reftypSaetze.push_back(std::move(rec));
        recordLines.push_back(line());
    }

    // An empty cell would read as 0, a code or type that the line does not
    // write. Where the file ends in it, the line was cut: said at its end.
    [[gnu::noinline, gnu::cold]] void emptyCell(int col, int r) const {
        if (csvLineCut(*rd, r, neededFields())) return;
        fnCellFault(false, fnReadAsZero(fnEmptyCell(static_cast<int>(rd->fieldIndex) + 1, shortNames[col])));
    }

    // A code range that covers no area: the line stores nothing.
    [[gnu::noinline, gnu::cold]] void coversNothing() const {
        const Cell& c = cells[kCodeCol];
        fnCellFault(false, formatChecked("Spalte 1 (%s) umfasst keinen Index (%lld..%lld): nichts gespeichert",
                                         shortNames[kCodeCol], static_cast<long long>(c.from),
                                         static_cast<long long>(c.to)));
    }

    // r: the reader's result after the field.
    void parseCell(int col, const char* field, int r) {
        Cell& c = cells[col];
        if (!std::isdigit(static_cast<unsigned char>(*field)) && isBlankText(field)) emptyCell(col, r);
        fnParseIndex(field, &c.from, &c.to, &c.count, *rd);
        // A random draw would give a negative code, type or region.
        if (c.from < 0)
            rk1refMeldung(3, FN_REFERENCE_ID, "reftyp Spalte %d: %s = %s: irand ist hier nicht erlaubt", col + 1,
                          texts[col], visibleText(field));
    }
};

// Caption of the reference table: the aggregation level and what it groups by.
std::string levelCaption(const Reader& R) {
    std::string what;
    const int g = C.DIFF_G;
    // The type levels name the columns kFirstTypeCol .. in their order.
    static_assert(DIFFG_FIRST_TYPE - 1 == kFirstTypeCol && DIFFG_LAST_TYPE - 1 == kRegionCol - 1);
    if (g <= DIFFG_NONE) what = DD::getKey("no");
    else if (g == DIFFG_TOTAL) what = DD::getKey("area");
    else if (g == DIFFG_AREA) what = formatChecked("GKZ %s", DD::getKey("GKZ"));
    else if (g <= DIFFG_LAST_TYPE) what = formatChecked("%s%s: %s", shortNames[g - 1], "", R.texts[g - 1]);
    else what = formatChecked("%s%s: %s", shortNames[kRegionCol], formatChecked("(%d)", g - DIFFG_LAST_TYPE),
                              DD::getKey("AGG"));
    char buf[121];
    copyCut(buf, sizeof buf, formatChecked("%s %d: %s", DD::getKey("diffAGG"), g, what));
    return buf;
}

// The records as a protocol table, with the counts in a last row.
void referenceTable(const Reader& R) {
    const char* title = DD::getKey("REF");
    std::FILE* f = protTabOpen(protTabFile, title, "REF", WT_UNKNOWN, 0);
    if (!f || C.AUSGABE_EINZELWERTE == 0) {
        protTabClose(f);
        return;
    }
    const bool csv = C.MATRIX_AUSGABEFORMAT == 1;
    const std::string caption = levelCaption(R);
    protTabKopf(f, WT_RATE, title, "REF", 1, NREFTYPCOL, caption.c_str(), 0);
    protTr(f, true);
    protTh(f, " class=l", true, "%s", "");
    for (int col = 0; col < NREFTYPCOL; ++col) {
        const bool sep = col + 1 < NREFTYPCOL;
        if (csv) protTh(f, " class=l", sep, "%s", shortNames[col]);
        else protThTip(f, " class=l", sep, (std::string(shortNames[col]) + ":" + textKeys[col]).c_str());
    }
    protTrEnd(f);
    const std::string codeFormat = csvInt64Format(C.gkzMax);
    const bool html = prottab_detail::escapes(f);
    long long row = 0;
    int minAgf = C.reftypSaetze.empty() ? 0 : 1;
    for (const ReftypSatz& rec : C.reftypSaetze) {
        minAgf = std::min(minAgf, rec.TYAGF);
        protTr(f, false);
        protTh(f, "", true, "%lld", ++row);
        protZelleFmt(f, false, rec.GKZ, true, codeFormat.c_str());
        if (html) protTh(f, " class=l", true, "%s", Html(htmlLineBreaks(htmlEscape(rec.name))));
        else protTh(f, " class=l", true, "%s", rec.name);
        for (int j = 0; j < kTypeCount; ++j) protZelleInt(f, false, rec.*typeFields[j] + (j == kAgf ? 0 : 1), true);
        // regionList made every RA a position in the region list.
        assert(rec.RA >= 0 && static_cast<std::size_t>(rec.RA) < C.raCodes.size());
        protZelleInt(f, false, C.raCodes[static_cast<std::size_t>(rec.RA)], false);
        protTrEnd(f);
    }
    protTr(f, false);
    protTh(f, " colspan=2", true, "%s", DD::getKey("number"));
    const int sums[] = {C.NGZ,    C.NTYG,   C.NTYS,   C.NTYB,          C.NTYZZA, C.NTYQWA, C.NTYNEE,
                        C.NTYREA, C.NTYWBG, C.NTYAGF - minAgf, C.NTYHH,  C.NRA};
    for (std::size_t i = 0; i < std::size(sums); ++i) protZelleInt(f, false, sums[i], i + 1 < std::size(sums));
    protTrEnd(f);
    protTabClose(f);
}

// Every read starts from empty records and counts, the run's seed and the
// reader settings of a fresh table.
void startRead(Reader& R) {
    C.reftypSaetze.clear();
    C.raCodes.clear();
    for (int Modell::* n : typeCounts) C.*n = 0;
    C.cutUnit = 1;
    if (!S.seedChosen) {
        S.runSeed = (C.GRND & 2) ? static_cast<std::uint32_t>(std::time(nullptr)) : 4711u;
        S.seedChosen = true;
    }
    R.gen.seed(S.runSeed);
    C.expandOption = 1;
    C.expandCopy = 0;
    C.listLevel = 0;
}

// A "#!" line runs its directive and goes into the expand copy.
void commentField(Reader& R, const char* field, int r) {
    fnRunDirective(field);
    if (fnCopyWanted()) {
        if (!R.copy.f) R.copy.f = fnOpenInput(FN_REFERENCE_ID);
        if (R.copy.f) std::fputs(formatChecked("%s%c", field, static_cast<char>(r)).c_str(), R.copy.f);
    }
}

// The first comment line before the data that names at least the required
// columns (no directive) gives the number of columns every line should have.
void columnNames(Reader& R, int fields) {
    if (R.dataSeen || R.expectedFields != 0 || fields < kRequiredFields) return;
    const std::string line = R.rd->currentLine();
    if (line.size() > 1 && line[1] == '!') return;
    R.expectedFields = fields;
}

// One field of a data line into its cell; the region comes from a later
// field for aggregation levels above the region level.
void dataField(Reader& R, int fi, const char* field, int r) {
    if (fi == kCodeCol) {
        R.parseCell(kCodeCol, field, r);
        if (!(C.GRND & 1)) R.drawOffsets();
    } else if (fi == kNameCol) {
        R.name = field;
    } else if (fi < kRequiredFields) {
        R.parseCell(fi, field, r);
    } else if (fi == R.regionField) {
        R.parseCell(kRegionCol, field, r);
    }
}

// Every line of the file; each data line becomes one record per area of its
// code range. Ends with the reader's last result, kEof after a clean read.
int readLines(Reader& R, char* field, std::size_t size) {
    CsvReader& rd = *R.rd;
    R.regionField = kRegionCol + std::max(0, C.DIFF_G - DIFFG_REGION);
    for (;;) {
        const int r = rd.nextField(field, size);
        if (r < 0) return r;
        const int fi = static_cast<int>(rd.fieldIndex);
        if (C.listLevel != 0) {
            if (fi == 0) protPrint(1, "%5d: ", R.line());
            protPrint(1, "%s%c", field, static_cast<char>(r));
        }
        if (rd.inComment) {
            commentField(R, field, r);
            if (r == '\n') columnNames(R, fi + 1);
            continue;
        }
        dataField(R, fi, field, r);
        if (r != '\n') continue;
        // The end of the file before the line's columns, its region among
        // them where the table has one: its writer stopped.
        if (csvLineCut(rd, r, R.neededFields())) R.lineFault(MSG_ERROR, csvCutReason(rd, R.neededFields()));
        R.endLine(fi + 1);
    }
}

// A read that did not end cleanly at the end of the file is an error; the
// report closes the file.
void checkEnd(const Reader& R, std::unique_ptr<std::FILE, FileCloser>& file, int r) {
    std::FILE* raw = file.get();
    if (r != CsvReader::kEof) {
        file.release();
        csvReportFault(MSG_ERROR, R.rd->source, *R.rd, r);
        return;
    }
    if (C.listLevel != 0) protPrint(1, "</pre>");
    if (std::ferror(raw) || !std::feof(raw)) message(3, "%s: %s", R.file(), std::strerror(errno ? errno : EIO));
}

// The start year fixes the number of areas; later years must keep it unless
// areas are cut finer.
void checkAreaCount(const Reader& R) {
    const std::size_t n = C.reftypSaetze.size();
    if (C.JAHR == C.STARTJAHR) {
        C.NGZ = static_cast<int>(n);
    } else if (n != static_cast<std::size_t>(C.NGZ) && C.cutUnit == 1) {
        message(3, "@rk1ref_fmt2200;", static_cast<int>(R.rd->dataLines));
    }
}

// The sorted list of region codes; each record's RA becomes its position there.
void regionList(const Reader& R) {
    C.NRA = static_cast<int>(R.regions.size());
    for (const auto& [code, n] : R.regions) C.raCodes.push_back(static_cast<int>(code));
    std::sort(C.raCodes.begin(), C.raCodes.end());
    for (ReftypSatz& rec : C.reftypSaetze)
        rec.RA = static_cast<int>(std::lower_bound(C.raCodes.begin(), C.raCodes.end(), rec.RA) - C.raCodes.begin());
    if (!C.raCodes.empty()) C.raMax = C.raCodes.back();
}

// Smallest (0 or 1) and largest value of each type column.
void columnRanges(const Reader& R) {
    if (C.reftypSaetze.empty()) return;
    for (int j = 0; j < kTypeCount; ++j) {
        const std::vector<int>& cnt = R.counts[j + kFirstTypeCol];
        C.reftypMin.*typeFields[j] = cnt.empty() || cnt[0] == 0 ? 1 : 0;
        C.reftypMax.*typeFields[j] = static_cast<int>(cnt.size()) - 1;
    }
}

// A type value between 1 and the largest that no area has is an error.
void checkGaps(const Reader& R) {
    for (int j = 0; j < kTypeCount; ++j) {
        if (j == kAgf) continue;
        const int col = j + kFirstTypeCol;
        const std::vector<int>& cnt = R.counts[col];
        for (std::size_t v = 1; v < cnt.size(); ++v) {
            if (cnt[v] != 0) continue;
            protPrint(2, "reftyp Spalte %d: %s enthält:\n", col + 1, R.texts[col]);
            for (std::size_t b = 0; b < cnt.size(); ++b)
                if (cnt[b] > 0) protPrint(2, "%d: %d mal, ", static_cast<int>(b), cnt[b]);
            rk1refMeldung(3, 0, "@rk1ref_fmt1500;", col + 1, R.texts[col], static_cast<int>(v));
            break;
        }
    }
}

// Codes strictly ascending; the type counts from the column ranges.
void checkOrderAndCount(const Reader& R) {
    const std::vector<ReftypSatz>& recs = C.reftypSaetze;
    if (recs.empty()) {
        // No area, no forecast: said here, before a table with an area code
        // is named for it.
        protLine(1, "reftyp %s", DD::getKey("fn_empty"));
        if (R.rd->dataLines == 0)
            message(MSG_ERROR, "%s ohne Datenzeile (leer oder nur Kommentare): kein Gebiet", R.file());
        else
            message(MSG_ERROR, "%s: kein Gebiet", R.file());
        return;
    }
    for (std::size_t i = 1; i < recs.size(); ++i)
        if (recs[i].GKZ <= recs[i - 1].GKZ) {
            rk1refMeldung(3, 0, "@rk1ref_fmt1900; (@row; %d)", static_cast<long long>(recs[i - 1].GKZ),
                          static_cast<long long>(recs[i].GKZ), R.recordLines[i]);
            break;
        }
    for (int j = 0; j < kTypeCount; ++j)
        C.*typeCounts[j] = C.reftypMax.*typeFields[j] - C.reftypMin.*typeFields[j] + 1;
    C.NTYBv = C.NTYBn = C.NTYB;
}

// The protocol table of the records; text tables are shown as HTML here.
void protocolTable(const Reader& R) {
    if (!protLevel(2)) return;
    const int format = C.MATRIX_AUSGABEFORMAT;
    if (format == 2) C.MATRIX_AUSGABEFORMAT = 0;
    try {
        referenceTable(R);
    } catch (...) {
        C.MATRIX_AUSGABEFORMAT = format;
        throw;
    }
    C.MATRIX_AUSGABEFORMAT = format;
}

// A 0 in the file is one more type after the largest value.
void zeroAsLastType() {
    for (ReftypSatz& rec : C.reftypSaetze)
        for (int j = 0; j < kTypeCount; ++j)
            if (rec.*typeFields[j] == -1) rec.*typeFields[j] = C.reftypMax.*typeFields[j];
}

// Every TYZZA type must lie within one TYB type.
void checkZzaRefinesTyb() {
    std::map<int, std::set<int>> tybOfZza;
    for (const ReftypSatz& rec : C.reftypSaetze) tybOfZza[rec.TYZZA].insert(rec.TYB);
    bool spread = false;
    for (const auto& [z, tybs] : tybOfZza) {
        if (tybs.size() < 2) continue;
        std::string list;
        for (int b : tybs) list += " " + std::to_string(b + 1);
        message(2, "TYZZA %zu kommt bei TYB %s vor", static_cast<std::size_t>(z) + 1, list);
        spread = true;
    }
    if (spread)
        message(3, "REFTYP Spalte 6 TYZZA (Typ Außenzuzug) ist nicht Verfeinerung von Spalte 5 TYB "
                   "(Typ Binnenwanderung)");
}

}  // namespace

void resetReftypState() { S = ReftypState{}; }

long long reftypColumnValue(const ReftypSatz& rec, int col) {
    const int j = col - 1 - kFirstTypeCol;
    assert(j >= 0 && j <= kTypeCount);
    if (j == kTypeCount) return C.raCodes.at(static_cast<std::size_t>(rec.RA));
    int ReftypSatz::* const field = typeFields[j];
    if (j == kAgf) return rec.*field;
    // zeroAsLastType made a 0 the type after the largest written.
    if (C.reftypMin.*field == 0 && rec.*field == C.reftypMax.*field) return 0;
    return rec.*field + 1;
}

void RKREF() {
    TraceScope trace("RKREF");
    C.gkzMax = 0;
    Reader R;
    for (int i = 0; i < NREFTYPCOL; ++i) R.texts[i] = DD::getKey(textKeys[i]);
    protPrint(1, "%s reftyp", DD::getKey("reading"));

    std::FILE* raw = nullptr;
    if (fnOpen(&raw, FN_REFERENCE_ID) != 0 || !raw) return;
    std::unique_ptr<std::FILE, FileCloser> file(raw);
    resetIndexExpanded();
    startRead(R);

    CsvReader rd(raw, csvSeparator());
    char name[FN_NAME_SIZE];
    fnCsvName(name, FN_REFERENCE_ID);
    rd.source = name;
    FnReaderScope scope(&rd);
    ExprReaderScope exprScope;  // "#!" lines point the expression messages at rd
    R.rd = &rd;
    char field[REFTYP_FIELD_BYTES + 1];
    const int r = readLines(R, field, sizeof field);
    checkEnd(R, file, r);
    fnCloseCopy(R.copy.f);

    checkAreaCount(R);
    regionList(R);
    file.reset();
    columnRanges(R);
    checkGaps(R);
    checkOrderAndCount(R);
    protocolTable(R);
    zeroAsLastType();
    checkZzaRefinesTyb();

    clearUserVariables();
    exprClearStrings();
}
