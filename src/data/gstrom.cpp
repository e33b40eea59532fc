// Splits the flow file "gstrom.csv" into "gstrom_weg.csv" and "gstrom_zu.csv" by area type.
#include "data/gstrom.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/appini.h"
#include "base/format.h"
#include "data/fnopen.h"
#include "data/fntable.h"
#include "expr/variables.h"
#include "model/modell.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/message.h"
#include "report/protocol.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Whole-field integer; false for an empty field, trailing text or overflow.
bool parseInt64(const char* text, std::int64_t* value) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    *value = v;
    return true;
}

bool parseInt(const char* text, int* value) {
    std::int64_t v;
    if (!parseInt64(text, &v) || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

bool parseDouble(const char* text, double* value) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0') return false;
    *value = v;
    return true;
}

const char* orDefault(const std::string& fmt) { return fmt.empty() ? "%d" : fmt.c_str(); }

// The leading integer of a cell, as atoi reads it but in 64 bits (0 when
// there is none); *plain tells whether the cell held nothing else.
std::int64_t leadingInt64(const char* text, bool* plain) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    *plain = end != text && *end == '\0' && errno != ERANGE;
    return end == text ? 0 : v;
}

}  // namespace

AreaList readAreaList(int column) {
    AreaList list;
    protPrint(1, "&lt; Spalte %d", column);
    std::FILE* raw = nullptr;
    if (fnOpen(&raw, FN_REFERENCE_ID) != 0 || !raw) return list;
    FilePtr file(raw);
    resetIndexExpanded();
    // The year search notes which file it found: 1 for "reftyp.csv".
    const int found = fnNumber(FN_REFERENCE_ID);
    const std::string fileName = found == 1 ? std::string("reftyp.csv") : formatChecked("reft%d.csv", found);

    CsvReader reader(file.get(), csvSeparator());
    char buf[1024];
    const unsigned valueField = column >= 3 ? static_cast<unsigned>(column - 1) : 0;
    std::int64_t code = 0;
    int r;
    while ((r = reader.nextField(buf, sizeof buf)) > 0) {
        if (reader.inComment) {
            if (column == 1 && reader.fieldIndex == 0) list.label = "Untersuchungsgebiet";
            else if (column == 2 && reader.fieldIndex == 0) list.label = "Gebiet";
            else if (column >= 3 && reader.fieldIndex == valueField)
                list.label = buf[0] == csvCommentChar()[0] ? buf + 1 : buf;
            continue;
        }
        // Cells are read like atoi, in 64 bits; a cell that holds more than
        // an integer (a range, an expression) is reported.
        const bool codeCell = reader.fieldIndex == 0;
        if (!codeCell && (column < 3 || reader.fieldIndex != valueField)) continue;
        bool plain;
        const std::int64_t v = leadingInt64(buf, &plain);
        if (!plain)
            message(2, "%s: %zu: '%s' is not an integer; read as %lld", fileName,
                    static_cast<std::size_t>(reader.lineNumber()), static_cast<const char*>(buf),
                    static_cast<long long>(v));
        if (codeCell) {
            code = v;
            if (column == 1) list.values[code] = 1;
            else if (column == 2) list.values[code] = code;
        } else {
            list.values[code] = v;
        }
    }
    if (r < CsvReader::kEof)
        message(3, "%zu: %s: %s", static_cast<std::size_t>(reader.lineNumber()), static_cast<const char*>(buf),
                reader.errorText(r));
    return list;
}

std::size_t writeValueLines(const GstromFormats& formats, std::FILE* out, const GstromRecords& records,
                            int year) {
    if (!out || records.empty()) return 0;
    const GstromKey& last = records.rbegin()->first;
    const std::string originFormat = csvInt64Format(last.origin);
    const std::string destinationFormat = csvInt64Format(last.destination);
    const std::string sep = csvSeparator();
    std::size_t n = 0;
    std::string line;
    for (const auto& [key, number] : records) {
        line = formatChecked("%d", year);
        line += sep + formatChecked(originFormat.c_str(), key.origin);
        line += sep + formatChecked(destinationFormat.c_str(), key.destination);
        line += sep + formatChecked(orDefault(formats.bg), key.bg);
        line += sep + formatChecked(orDefault(formats.gg), key.gg);
        line += sep + formatChecked(orDefault(formats.age), key.ag);
        line += sep + formatChecked("%.15g", number) + "\n";
        csvPuts(line.c_str(), out);
        ++n;
    }
    return n;
}

void splitGstrom(const GstromFormats& formats, const char* name, int column, int mapOrigin,
                 int mapDestination, const char* suffix) {
    if (column == 0) return;
    const std::string runDir = C.datenVerzeichnis + C.version + "/";
    const std::string inPath = runDir + name + ".csv";
    FilePtr in(std::fopen(inPath.c_str(), "r"));
    if (!in) {
        message(3, "open %s %s", inPath, std::strerror(errno));
        return;
    }

    CsvReader reader(in.get(), csvSeparator());
    char buf[256];
    std::string originLabel = "@GKZq;", destinationLabel = "@GKZz;";
    const char* labels[] = {"@year;", originLabel.c_str(), destinationLabel.c_str(), "@BG;", "@GG;",
                            "@AG;", "@number;", nullptr};
    AreaList areas = readAreaList(column < 0 ? -column : column);

    const std::string outName = std::string(name) + suffix + ".csv";
    const std::string outPath = runDir + outName;
    FilePtr out;  // closed unchecked only when an error unwinds
    int currentYear = -1;
    GstromRecords records;
    std::size_t total = 0;

    struct {
        int year = 0, bg = 0, gg = 0, ag = 0;
        std::int64_t origin = 0, destination = 0;
        bool bad = false;
    } rec;

    int r;
    while ((r = reader.nextField(buf, sizeof buf)) > 0) {
        const unsigned i = reader.fieldIndex;
        if (reader.inComment) {
            if (i == 1 || i == 2) {
                const bool mapped = i == 1 ? mapOrigin != 0 : mapDestination != 0;
                std::string label = mapped && !areas.label.empty()
                                        ? std::string(DD::getKey(i == 1 ? "source" : "target")) + " " + areas.label
                                        : std::string(buf);
                (i == 1 ? originLabel : destinationLabel) = label;
                labels[i] = (i == 1 ? originLabel : destinationLabel).c_str();
            }
            continue;
        }
        if (i == 0) rec.bad = false;
        bool ok = true;
        switch (i) {
        case 0: ok = parseInt(buf, &rec.year); break;
        case 1: ok = parseInt64(buf, &rec.origin); break;
        case 2: ok = parseInt64(buf, &rec.destination); break;
        case 3: ok = parseInt(buf, &rec.bg); break;
        case 4: ok = parseInt(buf, &rec.gg); break;
        case 5: ok = parseInt(buf, &rec.ag); break;
        default: break;
        }
        if (!ok && !rec.bad) {
            rec.bad = true;
            message(2, "%s.csv: %zu: field %u: '%s' is not an integer; line skipped", name,
                    static_cast<std::size_t>(reader.lineNumber()), i + 1, static_cast<const char*>(buf));
        }
        if (i != 6 || rec.bad) continue;
        double number;
        if (!parseDouble(buf, &number)) {
            message(2, "%s.csv: %zu: field 7: '%s' is not a number; line skipped", name,
                    static_cast<std::size_t>(reader.lineNumber()), static_cast<const char*>(buf));
            continue;
        }
        if (rec.year != currentYear) {
            if (!out) {
                out.reset(std::fopen(outPath.c_str(), "w"));
                if (!out) {
                    message(3, "open %s %s", outPath, std::strerror(errno));
                    return;
                }
                protOutputFile(outName.c_str());
                csvWriteHeader(out.get(), "forecast", labels, DD::getKey("gstrom"));
                total += 1;
            }
            total += writeValueLines(formats, out.get(), records, currentYear);
            records.clear();
            currentYear = rec.year;
        }
        GstromKey key{mapOrigin ? areas[rec.origin] : rec.origin,
                      mapDestination ? areas[rec.destination] : rec.destination, rec.bg, rec.gg, rec.ag};
        records[key] += number;
    }
    total += writeValueLines(formats, out.get(), records, currentYear);

    if (r == CsvReader::kEof) {
        const std::size_t count =
            static_cast<std::size_t>(reader.dataLines + reader.commentLines + reader.emptyLines) + 1;
        protLine(1, "&lt; <a href=\"../%s.csv\">%s.csv</a>, %zu records", name, name, count);
    } else {
        message(2, "&lt; %s.csv: %s\n", name, reader.errorText(r));
    }
    in.reset();
    if (out) {
        protLine(1, "&gt; <a href=\"../%s%s.csv\">%s%s.csv</a>, %d: %s, %zu records", name, suffix, name, suffix,
                 column, areas.label, total);
        csvClose(out.release(), outPath.c_str());
    }
}
