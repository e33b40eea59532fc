// Splits the flow file "gstrom.csv" into "gstrom_weg.csv" and "gstrom_zu.csv" by area type.
#include "data/gstrom.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/appini.h"
#include "base/os.h"
#include "base/format.h"
#include "base/numfmt.h"
#include "base/visible.h"
#include "data/fnopen.h"
#include "data/fntable.h"
#include "data/reftyp.h"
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

// Whole-field integers; false for an empty field, trailing text or overflow.
bool parseInt64(const char* text, std::int64_t* value) {
    long long v = 0;
    if (!readWholeInteger(text, INT64_MIN, INT64_MAX, &v)) return false;
    *value = v;
    return true;
}

bool parseInt(const char* text, int* value) {
    long long v = 0;
    if (!readWholeInteger(text, INT32_MIN, INT32_MAX, &v)) return false;
    *value = static_cast<int>(v);
    return true;
}

const char* orDefault(const std::string& fmt) { return fmt.empty() ? "%d" : fmt.c_str(); }

// The label of column in the area table's comment lines ("" without
// them). The file is read to its end, so that a read fault of it or a last
// line cut before the column stops the split.
std::string columnLabel(int column) {
    std::string label;
    std::FILE* raw = nullptr;
    if (fnOpen(&raw, FN_REFERENCE_ID) != 0 || !raw) return label;
    FilePtr file(raw);
    // The year search notes which file it found: 1 for "reftyp.csv".
    const int found = fnNumber(FN_REFERENCE_ID);
    const std::string fileName = found == 1 ? std::string("reftyp.csv") : formatChecked("reft%d.csv", found);

    CsvReader reader(file.get(), csvSeparator());
    char buf[REFTYP_FIELD_BYTES + 1];
    const unsigned valueField = column >= 3 ? static_cast<unsigned>(column - 1) : 0;
    // A line cut where its writer stopped lacks the cell of its area's value.
    const unsigned needed = column >= 3 ? valueField + 1 : 1;
    int r;
    while ((r = reader.nextField(buf, sizeof buf)) > 0) {
        if (!reader.inComment) {
            if (csvLineCut(reader, r, needed))
                reportReadFault(MSG_ERROR, fileName, reader.lineNumber(), reader.currentLine(),
                                csvCutReason(reader, needed));
            continue;
        }
        if (column == 1 && reader.fieldIndex == 0) label = "Untersuchungsgebiet";
        else if (column == 2 && reader.fieldIndex == 0) label = "Gebiet";
        else if (column >= 3 && reader.fieldIndex == valueField)
            label = buf[0] == csvCommentChar()[0] ? buf + 1 : buf;
    }
    if (r < CsvReader::kEof) {
        file.release();  // the report closes it
        csvReportFault(MSG_ERROR, fileName, reader, r);
    }
    return label;
}

}  // namespace

AreaList readAreaList(int column) {
    AreaList list;
    protPrint(1, "&lt; Spalte %d", column);
    if (column < 1 || column > NREFTYPCOL) {
        message(MSG_ERROR, "reftyp Spalte %d: die Gebietstabelle hat die Spalten 1 bis %d", column, NREFTYPCOL);
        return list;
    }
    list.label = columnLabel(column);
    // Codes and values as the run read the table: a range line gives each
    // of its areas, each cell was named once there.
    for (const ReftypSatz& rec : C.reftypSaetze)
        list.values[rec.GKZ] = column == 1 ? 1 : column == 2 ? rec.GKZ : reftypColumnValue(rec, column);
    return list;
}

std::size_t writeValueLines(const GstromFormats& formats, std::FILE* out, const std::string& path,
                            const GstromRecords& records, int year) {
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
        csvPuts(line.c_str(), out, path.c_str());
        ++n;
    }
    return n;
}

namespace {

// One split of the flow file: its fields line by line into records per year,
// each year written when the next one begins.
class GstromSplit {
public:
    GstromSplit(const GstromFormats& formats, const char* name, int column, int mapOrigin, int mapDestination,
                const char* suffix, bool inputKept, std::size_t written)
        : formats_(formats), name_(name), column_(column), mapOrigin_(mapOrigin), mapDestination_(mapDestination),
          suffix_(suffix), inputKept_(inputKept), written_(written), runDir_(C.datenVerzeichnis + C.version + "/"),
          outName_(std::string(name) + suffix + ".csv"), outPath_(runDir_ + outName_) {}

    // True when the flow file was read to its end.
    bool run() {
        const std::string inPath = runDir_ + name_ + ".csv";
        FilePtr in(std::fopen(inPath.c_str(), "r"));
        if (!in) {
            message(3, "open %s %s", inPath, std::strerror(errno));
            return false;
        }
        CsvReader reader(in.get(), csvSeparator());
        reader.source = name_ + std::string(".csv");
        areas_ = readAreaList(column_ < 0 ? -column_ : column_);
        int r;
        while ((r = reader.nextField(buf_, sizeof buf_)) > 0) {
            // The run's writer ends every line: one without its line end was
            // cut, also in its last field.
            if (r == '\n' && reader.lastChar < 0 && !reader.inComment) return cutLine(reader);
            if (reader.inComment) headerLabel(reader.fieldIndex);
            else if (!dataField(reader)) return false;
        }
        if (r != CsvReader::kEof) {
            // The reader closes the flow file as it reports.
            in.release();
            csvReportFault(MSG_ERROR, reader.source, reader, r);
            return false;
        }
        total_ += writeValueLines(formats_, out_, outPath_, records_, currentYear_);
        in.reset();
        if (!wholeFile(reader)) return false;
        inputRead(reader);
        return commitOutput();
    }

private:
    // Comment fields 2 and 3 name the origin and destination columns; a
    // mapped side is labelled with the reference column instead.
    void headerLabel(unsigned i) {
        if (i != 1 && i != 2) return;
        const bool mapped = i == 1 ? mapOrigin_ != 0 : mapDestination_ != 0;
        std::string& label = i == 1 ? originLabel_ : destinationLabel_;
        label = mapped && !areas_.label.empty()
                    ? std::string(DD::getKey(i == 1 ? "source" : "target")) + " " + areas_.label
                    : std::string(buf_);
        labels_[i] = label.c_str();
    }

    // One field of a data line; the seventh completes the record. The flow
    // file is the run's own: a field that is not wholly a number of its
    // kind (an integer, a finite number) stops the split, and so does an
    // output file that could not be opened; false then.
    bool dataField(CsvReader& reader) {
        const unsigned i = reader.fieldIndex;
        bool ok = true;
        double number = 0.0;
        switch (i) {
        case 0: ok = parseInt(buf_, &rec_.year); break;
        case 1: ok = parseInt64(buf_, &rec_.origin); break;
        case 2: ok = parseInt64(buf_, &rec_.destination); break;
        case 3: ok = parseInt(buf_, &rec_.bg); break;
        case 4: ok = parseInt(buf_, &rec_.gg); break;
        case 5: ok = parseInt(buf_, &rec_.ag); break;
        case kNumberField: ok = readFiniteNumber(buf_, &number); break;
        default: break;
        }
        if (!ok) {
            lineFault(reader, formatChecked("field %u: %s is not %s%s", i + 1, readFaultCell(buf_),
                                            i == kNumberField ? "a finite number" : "an integer",
                                            i == kNumberField ? decimalMarkHint(buf_) : std::string()));
            return false;
        }
        if (i != kNumberField) return true;
        ++read_;
        if (rec_.year != currentYear_ && !nextYear()) return false;
        GstromKey key{mapOrigin_ ? areas_[rec_.origin] : rec_.origin,
                      mapDestination_ ? areas_[rec_.destination] : rec_.destination, rec_.bg, rec_.gg, rec_.ag};
        records_[key] += number;
        return true;
    }

    // A new year: the output opens with its header at the first, and the
    // records of the year before are written.
    bool nextYear() {
        if (!out_) {
            errno = 0;
            out_ = output_.open(outPath_);
            if (!out_) {
                message(3, "open %s %s", outPath_, std::strerror(errno ? errno : EIO));
                return false;
            }
            protOutputFile(outName_.c_str());
            csvWriteHeader(out_, "forecast", labels_, DD::getKey("gstrom"), outPath_.c_str());
            total_ += 1;
        }
        total_ += writeValueLines(formats_, out_, outPath_, records_, currentYear_);
        records_.clear();
        currentYear_ = rec_.year;
        return true;
    }

    void inputRead(const CsvReader& reader) {
        const std::size_t count =
            static_cast<std::size_t>(reader.dataLines + reader.commentLines + reader.emptyLines) + 1;
        if (inputKept_) protLine(1, "&lt; <a href=\"../%s.csv\">%s.csv</a>, %zu records", name_, name_, count);
        else protLine(1, "&lt; %s.csv, %zu records", name_, count);
    }

    // A fault of the line the reader is at, in the one wording of a read
    // fault; the split output is not written, an earlier one stays.
    void lineFault(CsvReader& reader, const std::string& reason) {
        reportReadFault(MSG_ERROR, reader.source, reader.lineNumber(), reader.currentLine(), reason);
    }

    // The last line ended without its line end: its writer stopped there.
    bool cutLine(CsvReader& reader) {
        lineFault(reader, csvCutReason(reader, kNumberField + 1));
        return false;
    }

    // A flow file read to its end may still have lost its end: fewer records
    // than the run wrote (an empty file, one cut at a line end). The error
    // names file and line; false then.
    bool wholeFile(CsvReader& reader) {
        if (read_ >= written_) return true;
        lineFault(reader, formatChecked("the file ends after %zu of the %zu flow records the run wrote", read_,
                                        written_));
        return false;
    }

    // The split output, whole, replaces an earlier one; the protocol names it.
    bool commitOutput() {
        if (!out_) return true;
        protLine(1, "&gt; <a href=\"../%s%s.csv\">%s%s.csv</a>, %d: %s, %zu records", name_, suffix_, name_,
                 suffix_, column_, areas_.label, total_);
        out_ = nullptr;
        if (!output_.commit()) throw OutputError(outPath_, errno ? errno : EIO);
        return true;
    }

    static constexpr unsigned kNumberField = 6;  // persons, after year, origin, destination, BG, GG, AG

    const GstromFormats& formats_;
    const char* name_;
    const int column_, mapOrigin_, mapDestination_;
    const char* suffix_;
    const bool inputKept_;
    const std::size_t written_;  // flow records the run wrote
    const std::string runDir_, outName_, outPath_;
    char buf_[256];
    std::string originLabel_ = "@GKZq;", destinationLabel_ = "@GKZz;";
    const char* labels_[8] = {"@year;", originLabel_.c_str(), destinationLabel_.c_str(), "@BG;", "@GG;",
                              "@AG;", "@number;", nullptr};
    AreaList areas_;
    // The output, written beside an earlier one and put in its place only
    // when whole: a split that fails leaves the earlier one as it was.
    os::Replacement output_;
    std::FILE* out_ = nullptr;
    int currentYear_ = -1;
    GstromRecords records_;
    std::size_t total_ = 0;
    std::size_t read_ = 0;  // records read
    struct {
        int year = 0, bg = 0, gg = 0, ag = 0;
        std::int64_t origin = 0, destination = 0;
    } rec_;
};

}  // namespace

bool splitGstrom(const GstromFormats& formats, const char* name, int column, int mapOrigin,
                 int mapDestination, const char* suffix, bool inputKept, std::size_t written) {
    if (column == 0) return true;
    return GstromSplit(formats, name, column, mapOrigin, mapDestination, suffix, inputKept, written).run();
}
