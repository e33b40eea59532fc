// The end of a forecast run: unused area codes, charts, flow file.
#include "kernel/endrun.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/appini.h"
#include "base/format.h"
#include "base/os.h"
#include "base/visible.h"
#include "data/fnopen.h"
#include "data/gstrom.h"
#include "kernel/vorcor.h"
#include "model/modell.h"
#include "model/switches.h"
#include "report/csv.h"
#include "report/dict.h"
#include "report/gnuplot.h"
#include "report/message.h"
#include "report/protocol.h"

namespace {

const char kFillLine[] = "set style fill transparent solid 0.8 border lt -1";
const char kEckwertComment[] = "# Eckwerte Geburten-/Sterberaten\\n\"";

std::string runFolder() { return C.datenVerzeichnis + C.version; }

// A setting inside a single-quoted gnuplot string.
std::string quoted(const std::string& text) { return plotEscapeSingle(text); }

// The protocol folder, where the charts go.
std::string chartFolder() { return runFolder() + "/prot/"; }

// The chart's PNG in the protocol folder as gnuplot opens it, byte for byte;
// openChart has made sure that gnuplot can be told it.
std::string pngPath(const std::string& name) {
    std::string path;
    plotPathSingle(chartFolder() + name + ".png", &path);
    return path;
}

template <class... A>
void put(std::FILE* plot, const char* fmt, const A&... a) {
    std::fputs(formatChecked(fmt, a...).c_str(), plot);
}

// Whether gnuplot can be told the protocol folder: a folder whose name no
// gnuplot command holds (one with a line feed) draws no chart, with one
// warning naming it.
bool chartFolderUsable() {
    std::string path;
    if (plotPathSingle(chartFolder(), &path)) return true;
    if (firstReport("charts " + chartFolder()))
        message(MSG_WARNING, "%s: gnuplot cannot be told a folder whose name holds a line end, no chart drawn",
                visibleText(chartFolder()));
    return false;
}

// The gnuplot stream of a channel; null after the warning.
std::FILE* openChart(const char* channel) {
    if (!chartFolderUsable()) return nullptr;
    std::FILE* plot = plotOpen(getProtFile(), C.AUSGABE_PROTOKOLL, appDir(), channel);
    if (!plot) message(MSG_WARNING, "could not launch gnuplot");
    return plot;
}

void closeChart(std::FILE* plot, const char* channel) {
    plotClose(getProtFile(), C.AUSGABE_PROTOKOLL, plot, appDir(), channel);
}

// The four settings lines that open most scripts.
void putSettings(std::FILE* plot, bool fill) {
    put(plot, "%s\n%s\n%s\n", plotDecimalSign(), plotDatafileSeparator(), plotTerminal());
    if (fill) put(plot, "%s\n", kFillLine);
}

// Where the input search finds a control-total table: the data directory,
// else the parent of a variant model.
std::string controlTotalFile(const char* name) { return fnInputPath((std::string(name) + ".csv").c_str()); }

// The label of the aggregation level DIFF_G.
std::string aggregationLabel() {
    return DD::getKey(formatChecked("rk1agg_fmt1%03d", std::min(C.DIFF_G, 13)).c_str());
}

void reportUnusedCodes() {
    std::string codes;
    for (const auto& [code, uses] : C.gkzBenutzt)
        if (uses == 0) codes += " " + std::to_string(code);
    if (!codes.empty()) {
        protRaw("%s:\n", codes);
        message(MSG_WARNING, "Unbenutzte Gebietskennzeichen aus \"reftyp.csv\"");
    }
    C.gkzBenutzt.clear();
}

bool wholeInt(const char* text, long long* value) {
    errno = 0;
    char* end = nullptr;
    *value = std::strtoll(text, &end, 10);
    return end != text && errno != ERANGE;
}

// One "agg*.csv" file: series by label, each stacked on the ones after it.
class AggChart {
public:
    AggChart(std::string file, int number) : file_(std::move(file)), number_(number), path_(runFolder() + "/" + file_) {}

    void run() {
        if (!read() || periods_.empty()) return;  // no year to draw
        stack();
        std::FILE* plot = openChart("agg");
        if (!plot) return;
        putScript(plot);
        closeChart(plot, "agg");
        protLine(1, "@zrplot; %s", visibleText(C.datenVerzeichnis + C.version + "/" + file_));
        protLine(1, "<img alt=\"@zrplot; %s\" src=\"agg%03d.png\">\n", aggregationLabel(), number_);
    }

private:
    using Years = std::map<int, double>;

    bool read() {
        std::FILE* f = std::fopen(path_.c_str(), "r");
        if (!f) {
            message(MSG_WARNING, "%s: %s\n", visibleText(path_), std::strerror(errno));
            return false;
        }
        CsvReader reader(f, csvSeparator());
        reader.longComments = true;
        std::vector<std::string> fields;
        char buf[1024];
        std::size_t records = 0;
        int rc;
        while ((rc = reader.nextLine(fields, buf, sizeof buf)) == 10) {
            if (reader.inComment || fields.size() < 6) continue;
            addLine(fields);
            ++records;
        }
        // A read fault would leave the rest of the file out of the chart.
        if (rc != CsvReader::kEof) {
            csvReportFault(MSG_ERROR, path_, reader, rc);
            return false;
        }
        std::fclose(f);
        protLine(1, "&lt; %s, %zu records", visibleText(path_), records);
        return true;
    }

    void addLine(const std::vector<std::string>& fields) {
        long long year = 0, gg = 0;
        wholeInt(fields[0].c_str(), &year);
        wholeInt(fields[3].c_str(), &gg);
        std::string label = fields[1];
        if (C.DIFF_BG != 0 && C.NBG >= 2) label += csvSeparator() + fields[2];
        const std::size_t series = index_.emplace(label, index_.size()).first->second;
        if (series >= labels_.size()) labels_.push_back(label);
        maxGG_ = std::max<long long>(maxGG_, gg);
        if (year != 0) periods_.insert(static_cast<int>(year));
        values_[series][static_cast<int>(gg - 1)][static_cast<int>(year)] += std::strtod(fields[5].c_str(), nullptr);
    }

    // Each series becomes the sum of itself and all series after it.
    void stack() {
        for (std::size_t s = labels_.size(); s-- > 1;)
            for (const auto& [g, years] : values_[s])
                for (const auto& [y, v] : years) values_[s - 1][g][y] += v;
    }

    std::string title() const {
        std::string t = formatChecked("%s %s %s", DD::getKey("zrplot"), DD::getKey("rk1agg_AGG_G"), aggregationLabel());
        if (C.DIFF_BG != 0 && C.NBG >= 2) t += formatChecked(", %s", DD::getKey("tkindi_fert_BG"));
        if (C.DIFF_GG != 0 && C.NGG >= 2) t += formatChecked(", %s", DD::getKey("tkindi_fert_GG"));
        if (t.size() > 132) t.resize(132);
        return t;
    }

    void putScript(std::FILE* plot) {
        put(plot, "# aggregierte Bevölkerung\n");
        putSettings(plot, false);
        put(plot,
            "set output '%s'\nset title '%s'\nset xrange [*:*]\nset yrange [*:*]\nset key outside\n"
            "set bmargin 2.4\nset xtics 1 rotate by 90 offset 0,-1.8,0 autofreq 1,1\n#set xlabel 'Jahr'\nset grid\n",
            pngPath(formatChecked("agg%03d", number_)), plotTitle(title()));
        if (maxGG_ < 2) put(plot, "set ylabel '%s'\n", plotTitle(DD::getKey("inhabitant")));
        else put(plot, "set ylabel '%s | %s'\n", plotTitle(DD::getKey("male")), plotTitle(DD::getKey("female")));
        putPlotLine(plot);
        putData(plot);
    }

    void putPlotLine(std::FILE* plot) {
        put(plot, "plot");
        bool first = true;
        std::size_t lineType = labels_.size();
        for (std::size_t s = 0; s < labels_.size(); ++s, --lineType) {
            for (const auto& entry : values_[s]) {
                put(plot, "%c '-' using 0:2:3:xtic(1) title '%s", first ? ' ' : ',', plotTitle(labels_[s]));
                if (maxGG_ >= 2) put(plot, "%s%d", quoted(csvSeparator()), entry.first + 1);
                put(plot, "' with filledcurves lt %zu fillstyle transparent solid 0.75", lineType);
                first = false;
            }
        }
        if (maxGG_ >= 2) put(plot, ", 0 notitle lt -1");
        put(plot, "\n");
    }

    // The periods of the file in order, one point each (periods of months
    // such as 202506 are no numbers on a year axis); a period missing in a
    // series counts 0.
    void putData(std::FILE* plot) {
        const char* sep = csvSeparator();
        for (std::size_t s = 0; s < labels_.size(); ++s) {
            bool firstGG = true;
            for (const auto& [g, years] : values_[s]) {
                const double sign = maxGG_ >= 2 && firstGG ? -1.0 : 1.0;
                for (int y : periods_) {
                    const double upper = valueAt(s, g, y);
                    const double lower = valueAt(s + 1, g, y);
                    // + 0.0: a negated 0 is written as 0
                    put(plot, "%d%s%.15g%s%.15g\n", y, sep, sign * upper + 0.0, sep, sign * lower + 0.0);
                }
                put(plot, "e\n");
                firstGG = false;
            }
        }
    }

    double valueAt(std::size_t s, int g, int year) const {
        auto si = values_.find(s);
        if (si == values_.end()) return 0;
        auto gi = si->second.find(g);
        if (gi == si->second.end()) return 0;
        auto yi = gi->second.find(year);
        return yi == gi->second.end() ? 0 : yi->second;
    }

    const std::string file_;
    const int number_;
    const std::string path_;
    std::map<std::string, std::size_t> index_;
    std::vector<std::string> labels_;
    std::map<std::size_t, std::map<int, Years>> values_;
    long long maxGG_ = 0;
    std::set<int> periods_;
};

// One "bewgemagg*.csv" file: one chart per value column, groups side by side.
class MovementChart {
public:
    MovementChart(std::string file, int number)
        : file_(std::move(file)), number_(number), path_(runFolder() + "/" + file_) {}

    void run() {
        protLine(1, "@zrplot; %s", visibleText(C.datenVerzeichnis + C.version + "/" + file_));
        if (!read() || !anyColumnDrawn()) return;
        std::FILE* plot = openChart("bewgemagg");
        if (!plot) return;
        put(plot, "# aggregierte Bewegungen\"\n");
        putSettings(plot, true);
        put(plot,
            "set xrange [*:*]\nset yrange [0:*]\nset grid ytics\nset key invert outside\nset style data histogram\n"
            "set style histogram rowstacked\nset boxwidth 0.9 relative\nset bmargin 2.4\n"
            "set xtics 1 nomirror scale 0 rotate by 90 offset 0,-1.8,0 autofreq 1,1\n");
        if (names_.size() < columns_ + 2) {
            names_.assign(2, "");
            for (std::size_t k = 0; k < columns_; ++k) names_.push_back(std::to_string(k));
        }
        for (unsigned c = 1; c + 2 <= columns_; ++c) putColumn(plot, c);
        closeChart(plot, "bewgemagg");
    }

private:
    using Groups = std::map<long long, std::map<long long, double>>;

    // False after the message: a warning when the file cannot be opened, an
    // error when it cannot be read whole.
    bool read() {
        std::FILE* f = std::fopen(path_.c_str(), "r");
        if (!f) {
            message(MSG_WARNING, "%s: %s\n", visibleText(path_), std::strerror(errno));
            return false;
        }
        CsvReader reader(f, csvSeparator());
        std::vector<std::string> fields;
        char buf[1024];
        int rc;
        bool named = false;
        while ((rc = reader.nextLine(fields, buf, sizeof buf)) == 10) {
            if (reader.inComment) {
                if (!named && !fields.empty() && fields[0].substr(1) == DD::getKey("year")) {
                    named = true;
                    names_ = fields;
                    names_[0] = fields[0].substr(1);
                }
                continue;
            }
            if (fields.size() < 2) continue;
            long long year = 0, group = 0;
            wholeInt(fields[0].c_str(), &year);
            wholeInt(fields[1].c_str(), &group);
            for (std::size_t k = 2; k < fields.size(); ++k)
                values_[k - 1][group][year] += std::strtod(fields[k].c_str(), nullptr);
            columns_ = std::max(columns_, fields.size() - 2);
        }
        if (rc != CsvReader::kEof) {
            csvReportFault(MSG_ERROR, path_, reader, rc);
            return false;
        }
        std::fclose(f);
        return true;
    }

    // A column is drawn unless its values add up to 0 (or it has none).
    bool drawn(unsigned c) const {
        const auto column = values_.find(c);
        if (column == values_.end()) return false;
        double sum = 0;
        for (const auto& [group, years] : column->second)
            for (const auto& [year, v] : years) sum += v;
        return sum != 0;
    }

    bool anyColumnDrawn() const {
        for (unsigned c = 1; c + 2 <= columns_; ++c)
            if (drawn(c)) return true;
        return false;
    }

    void putColumn(std::FILE* plot, unsigned c) {
        if (!drawn(c)) return;
        const Groups& groups = values_[c];
        put(plot, "set output '%s'\nset title '%s %s %s'\nset ylabel '%s'\n",
            pngPath(formatChecked("bewgemagg%03d%02u", number_, c)), plotTitle(DD::getKey("zrplot")),
            plotTitle(DD::getKey("rk1agg_AGG_G")), plotTitle(aggregationLabel()), plotTitle(names_[c + 1]));
        bool first = true;
        for (const auto& entry : groups) {
            const auto group = static_cast<unsigned>(entry.first);
            put(plot, first ? "plot '-' using 2:xtic(1) title '%u'" : ", '-' using 2 title '%u'", group);
            first = false;
        }
        put(plot, "\n");
        for (const auto& [group, years] : groups) {
            for (const auto& [year, v] : years) put(plot, "%u%s%.15g\n", static_cast<unsigned>(year), csvSeparator(), v);
            put(plot, "e\n");
        }
        protLine(1, "<img alt=\"@zrplot;\" src=\"bewgemagg%03d%02d.png\">\n", number_, static_cast<int>(c));
    }

    const std::string file_;
    const int number_;
    const std::string path_;
    std::map<std::size_t, Groups> values_;
    std::vector<std::string> names_;
    std::size_t columns_ = 0;
};

// A control-total table's rows as an inline data block of a plot ("-"),
// ended by "e": read as the forecast reads its inputs, so that a FIFO or a
// pipe gives the bytes kept of it and gnuplot never waits for a writer.
// Every line ends in "\n" (CR-only and CRLF files alike); a UTF-8 BOM is
// dropped. Empty, with a warning, when the table cannot be read.
std::string inlineTable(const char* name) {
    const std::string path = controlTotalFile(name);
    std::FILE* f = os::openInput(path);
    std::string text;
    const int err = f ? os::readUpToNul(f, text) : errno;
    if (f) std::fclose(f);
    if (err != 0) {
        message(MSG_WARNING, "%s: %s\n", visibleText(path), os::inputErrorText(err));
        return {};
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    std::string rows;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
        rows.append(text, at, end - at).push_back('\n');
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return rows + "e\n";
}

void plotEckwerteClustered() {
    const std::string births = inlineTable("eckgeb"), deaths = inlineTable("eckstrb");
    if (births.empty() || deaths.empty()) return;
    std::FILE* plot = openChart("eckgebstrb");
    if (!plot) return;
    put(plot, "%s\n", kEckwertComment);
    putSettings(plot, true);
    put(plot,
        "set output '%s'\nset key tmargin\nset yrange [0:*]\nset grid ytics\nset bmargin 2.4\n"
        "set xtics 1 nomirror scale 0 rotate by 90 offset 0.2,-1.8,0 autofreq 1,1\nset boxwidth 0.9 relative\n"
        "set style data histogram\nset style histogram clustered gap 1\n"
        "plot '-' using 2:xticlabels(1) title 'Geburteneckwert', '-' using 2 title 'Sterbefalleckwert'\n%s%s",
        pngPath("eckgebstrb"), births, deaths);
    closeChart(plot, "eckgebstrb");
    protLine(1, "<img alt=\"%s+%s\" src=\"eckgebstrb.png\">\n", "Geburteneckwert", "Sterbefalleckwert");
}

}  // namespace

const char* plotDecimalSign() {
    static const std::string line = formatChecked("set decimalsign locale '%s'", quoted(csvLocale()));
    return line.c_str();
}

const char* plotDatafileSeparator() {
    static const std::string line = formatChecked("set datafile separator '%s'", quoted(csvSeparator()));
    return line.c_str();
}

const char* plotTerminal() {
    static std::string line;
    line = formatChecked(
        "set term pngcairo color solid font 'Arial,8' size 22.6cm, 16.94cm background rgb '%s'",
        quoted(plotBackground));
    return line.c_str();
}

void plotEckwert(const char* name, const char* label) {
    const std::string rows = inlineTable(name);
    if (rows.empty()) return;
    std::FILE* plot = openChart(name);
    if (!plot) return;
    put(plot, "%s\n", kEckwertComment);
    putSettings(plot, true);
    put(plot,
        "set output '%s'\nset title '%s'\nset yrange [0:*]\n#set xlabel 'Jahr'\nset ylabel '%s'\nset grid ytics\n"
        "set bmargin 2.4\nset xtics 1 nomirror scale 0 rotate by 90 offset 0.2,-1.8,0 autofreq 1,1\n"
        "set style data histogram\nplot '-' using 2:xticlabels(1) notitle\n%s",
        pngPath(name), plotTitle(controlTotalFile(name)), plotTitle(label), rows);
    closeChart(plot, name);
    protLine(1, "<img alt=\"%s\" src=\"%s.png\">\n", label, name);
}

void plotEckwerte() {
    if (C.PLOT_DATEN <= 1) return;
    protHeading(3, nullptr, "@tksmooth_input;");
    const bool g = methodeG() != 0, s = methodeS() != 0;
    if (g && s) {
        plotEckwerteClustered();
    } else {
        if (g) plotEckwert("eckgeb", "Geburteneckwert");
        if (s) plotEckwert("eckstrb", "Sterbefalleckwert");
    }
    plotZGZ();
}

// No chart without a year of the series (an empty forecast).
void plotZGZ() {
    if (std::FILE* plot = C.zgzSeries.empty() ? nullptr : openChart("fruc")) {
        put(plot, "# Zusammengefasste Geburtenziffer\n");
        putSettings(plot, true);
        put(plot,
            "set yrange [0:*]\nset grid ytics\nset bmargin 2.4\n"
            "set xtics 1 nomirror scale 0 rotate by 90 offset 0,-1.8,0 autofreq 1,1\nset boxwidth 0.9 absolute\n"
            "set style data histogram\nset style histogram cluster gap 1\n");
        for (int b = 1; b <= C.NBG; ++b) {
            put(plot, "set output '%s'\nset title '%s %s %d'\nplot", pngPath(formatChecked("fruc%02d", b)),
                plotTitle(DD::getKey("tkindi_fert_ZGZ")), plotTitle(DD::getKey("tkindi_fert_BG")), b);
            for (int k = 1; k <= C.NTYG; ++k)
                put(plot, "%s", k == 1 ? " '-' using 2:xtic(1) notitle" : ", '' using 2 notitle");
            put(plot, "\n");
            for (int k = 1; k <= C.NTYG; ++k) {
                for (auto& [year, types] : C.zgzSeries)
                    put(plot, "%d%s%.15g\n", year, csvSeparator(), types[k][b]);
                put(plot, "e\n");
            }
            protLine(1, "<img alt=\"ZGZ BG %d\" src=\"fruc%02d.png\">\n", b, b);
        }
        closeChart(plot, "fruc");
    }
    C.zgzSeries.clear();
}

namespace {

// A chart of each run file of pattern, numbered in name order; a run folder
// that cannot be listed draws none and says why.
template <class Chart>
void plotRunFiles(const char* pattern) {
    int number = 0;
    const int listed = os::forEachFile(runFolder().c_str(), pattern, [&number](const char*, const char* name) {
        Chart(name, ++number).run();
        return 0;
    });
    const int err = errno;
    if (listed < 0)
        message(MSG_WARNING, "%s: kein Diagramm der Dateien %s: %s", visibleText(runFolder()), pattern, std::strerror(err));
}

}  // namespace

void plotAggregates() { plotRunFiles<AggChart>("agg*.csv"); }

void plotMovements() { plotRunFiles<MovementChart>("bewgemagg*.csv"); }

void removeRunFile(const char* name) { std::remove((runFolder() + "/" + name + ".csv").c_str()); }

void closeGstrom(Vorcor* kernel, std::FILE*& file, const char* name) {
    const int mode = C.AUSGABE_BINNEN_MATRIX;
    if (mode < 2 || !file) return;
    const std::string path = runFolder() + "/" + name + ".csv";
    const bool bad = std::ferror(file) != 0;
    errno = 0;
    if (std::fclose(file) != 0 || bad) {
        file = nullptr;  // the stream is gone either way; the combined file stays
        message(MSG_ERROR, "gclose %s: %s", visibleText(path), std::strerror(errno ? errno : EIO));
        return;
    }
    file = nullptr;
    const GstromFormats formats{kernel->bgFormat, kernel->ggFormat, kernel->agFormat};
    const bool kept = mode > 4;  // 2 to 4 delete the combined file after the split
    bool whole = true;           // ... when every split read it to its end
    const std::size_t written = kernel->gstromRecords;
    if (mode == 2 || mode == 4 || mode == 6) whole = splitGstrom(formats, name, 5, 0, 2, "_weg", kept, written);
    if (whole && (mode == 3 || mode == 4 || mode == 6))
        whole = splitGstrom(formats, name, 5, 2, 0, "_zu", kept, written);
    if (!kept && whole) removeRunFile(name);
}

void releaseAreaTable() {
    std::vector<int>().swap(C.raCodes);
    std::vector<ReftypSatz>().swap(C.reftypSaetze);
}

namespace {

// The last period's area table, whose types the flow split takes, goes with
// the end of the run, also where a step of it fails.
struct AreaTableRelease {
    AreaTableRelease() = default;
    AreaTableRelease(const AreaTableRelease&) = delete;
    AreaTableRelease& operator=(const AreaTableRelease&) = delete;
    ~AreaTableRelease() { releaseAreaTable(); }
};

}  // namespace

void cleanUpPrognose(Vorcor* kernel) {
    const AreaTableRelease areaTable;
    reportUnusedCodes();
    if (C.PLOT_DATEN != 0 || C.PYRAMIDE != 0) protHeading(2, "@summary;", "@summary;");
    // A chart that fails ends the run after the steps below, so the flow
    // file is still closed and split.
    std::exception_ptr chartFault;
    try {
        plotEckwerte();
        C.zgzSeries.clear();
        if (C.PLOT_DATEN != 0 && C.DIFF_G > 0) {
            protHeading(3, nullptr, "@outputData;");
            plotAggregates();
            plotMovements();
        }
    } catch (...) {
        chartFault = std::current_exception();
        C.zgzSeries.clear();
    }
    if (C.ABEWGEM != 0) clearNXXF4(C.BGEM);
    if (C.PYRAMIDE != 0 && protOutputListed("pyramid.csv")) {
        // The animation "pyramid.gif" is not drawn here, so no image links it;
        // a run without a period wrote no pyramid.
        protRaw("%s <a href=\"../pyramid.csv\">pyramid.csv</a><br>\n", DD::getKey("pyramidAnim"));
    }
    C.gemGKZListe.clear();
    closeGstrom(kernel, kernel->gstrom, "gstrom");
    if (chartFault) std::rethrow_exception(chartFault);
}
