// Output tables of the statistics-record tool: file head, per-year tables, raw templates.
#include "tools/dsttabellen.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/appini.h"
#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "report/dict.h"
#include "tools/dstmak.h"
#include "tools/dstprot.h"

std::string makroDateiname(const std::string& makroDir, const char* name, int year) {
    return makroDir + "/" + name + "_" + std::to_string(year) + ".csv";
}

// Returns the number of lines written: one per comment plus the banner line, so two comments give
// 3. With comments switched off nothing is written and the result is 0.
int dstCsvBanner(std::FILE* f, const char* titleKey, const std::vector<std::string>& comments) {
    if (csvKommentar() == 0) return 0;
    int lines = 0;
    for (const auto& c : comments) {
        std::string text = asciiFlag == 0 ? utf2ascii(c.c_str()) : c;
        std::fputs((csvCommentChar() + text + "\n").c_str(), f);
        ++lines;
    }
    // The null test keeps a missing titleKey away from the dictionary lookup; the title is then
    // empty.
    std::string banner = formatChecked("%sVORANT %s %s: %s\n", csvCommentChar(), titleKey ? DD::getKey(titleKey) : "",
                                       releaseName(), os::timeStamp());
    std::fputs(banner.c_str(), f);
    return lines + 1;
}

// Mode 0 writes no line. Modes 1 and 2 show the dictionary text of each column, falling back to
// the key itself when there is none; higher modes write the keys unchanged.
void csvSpaltennamenZeile(std::FILE* f, const std::vector<std::string>& columns) {
    int mode = csvSpaltenname();
    if (mode == 0) return;
    std::string line;
    for (size_t i = 0; i < columns.size(); ++i) {
        std::string text = columns[i];
        if (mode <= 2) {
            text = DD::getKeyOr(columns[i].c_str(), columns[i].c_str());
            if (asciiFlag == 0) text = utf2ascii(text.c_str());
        }
        // The comment character goes inside the quotes of the first cell only. With "#" and ";"
        // the columns A and B become "#A";"B".
        if (i == 0) line += std::string("\"") + csvCommentChar() + text + "\"";
        else line += std::string(csvSeparator()) + "\"" + text + "\"";
    }
    line += "\n";
    std::fputs(line.c_str(), f);
}

void dstCsvKopf(std::FILE* f, const char* titleKey, const std::vector<std::string>& columns,
                std::vector<std::string> comments) {
    // The byte-order mark is valid only at the very start of a file, so this head has to be
    // written before any other output to f.
    writeUtf8Bom(f);
    // Odd modes put the column names above the banner, even ones below it. Mode 0 also takes the
    // even branch, where only the banner can appear.
    if (csvSpaltenname() % 2 == 1) {
        csvSpaltennamenZeile(f, columns);
        dstCsvBanner(f, titleKey, comments);
    } else {
        dstCsvBanner(f, titleKey, comments);
        csvSpaltennamenZeile(f, columns);
    }
}

std::string jahrFormat() { return std::string("%d") + csvSeparator(); }
std::string alterAnzahlFormat() { return std::string("%03d") + csvSeparator() + "%d\n"; }

// Pads to the digit count of maxKey: for 250, log10 is about 2.4, cut to 2, plus 1 gives "%03d".
// Zero is handled apart because its logarithm is minus infinity. A minus sign is not counted in
// the width.
std::string schluesselFormat(int maxKey) {
    int w = maxKey == 0 ? 1 : static_cast<int>(std::log10(std::fabs(static_cast<double>(maxKey)))) + 1;
    return "%0" + std::to_string(w) + "d";
}

// Maps are sorted, so the last entry holds the largest key. The inner width comes from the map
// under that last outer key: {3:{4}, 11:{5}} with ";" gives "%02d;%01d;". Widths are minimums, so
// a longer key is still printed whole.
std::string schluesselFormate2(const MakroZaehler3& m) {
    // std::prev on the end of an empty map is undefined, hence the early return.
    if (m.empty()) return {};
    auto letzter = std::prev(m.end());
    int innen = letzter->second.empty() ? 0 : std::prev(letzter->second.end())->first;
    return schluesselFormat(letzter->first) + csvSeparator() + schluesselFormat(innen) + csvSeparator();
}

// Puts the outermost key's format in front and leaves the remaining two levels to
// schluesselFormate2, following the last entry downwards.
std::string schluesselFormate3(const MakroZaehler4& m) {
    if (m.empty()) return {};
    auto letzter = std::prev(m.end());
    return schluesselFormat(letzter->first) + csvSeparator() + schluesselFormate2(letzter->second);
}

std::string schluesselFormate4(const MakroZaehler5& m) {
    if (m.empty()) return {};
    auto letzter = std::prev(m.end());
    return schluesselFormat(letzter->first) + csvSeparator() + schluesselFormate3(letzter->second);
}

// protPutText expects finished markup, so the name is escaped here and the marker is already
// written as an entity. The sum is added only when there are records.
void makroProtZeile(Dstmak& tool, const char* name, int year, int records, int sum) {
    std::string text = formatChecked("%s %12s_%d.csv %d records", records > 0 ? "&gt;" : "-",
                                     htmlEscape(name), year, records);
    if (records > 0) text += formatChecked(", Summe %d", sum);
    protPutText(tool.prot.get(), 0, text + "\n");
}

namespace {

// Rows of a count map, written through the row head and tail formats.
struct ZeilenSchreiber {
    std::FILE* f;
    std::string kopf, schwanz;
    int zeilen = 0;
    long long summe = 0;

    // Writes one row per age. The number of keys passed must match the key conversions in kopf,
    // which also takes the year first. With ";", year 2020, keys 11 and 5, age 7 and count 42 give
    // "2020;11;5;007;42".
    template <class... K>
    void zeile(const MakroZaehler2& alter, int jahr, K... keys) {
        for (const auto& [a, n] : alter) {
            std::string s = formatChecked(kopf.c_str(), jahr, keys...) + formatChecked(schwanz.c_str(), a, n);
            std::fputs(s.c_str(), f);
            ++zeilen;
            summe += n;
        }
    }
};

// Shared frame of the three per-year writers: it handles the file, head, closing and protocol
// line, while walk supplies the loops over the key levels and calls zeile for each innermost map.
template <class M, class Walk>
void schreibeTabelle(Dstmak& tool, const char* name, int year, const M& m, const std::string& keyFormats,
                     const char* titleKey, const std::vector<std::string>& columns,
                     const std::vector<std::string>& comments, Walk walk) {
    std::string path = makroDateiname(tool.makroDir, name, year);
    if (m.empty()) {
        // A table left by an earlier run would otherwise look like a result of this one. The
        // return value is ignored, since there may be no such file.
        std::remove(path.c_str());
        makroProtZeile(tool, name, year, 0, 0);
        return;
    }
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        // Has to follow the failed fopen directly, because it reads errno, which a later library
        // call may change.
        tmpPutErrno(name);
        exitCode = 1;
        return;
    }
    ZeilenSchreiber z{f, jahrFormat() + keyFormats, alterAnzahlFormat()};
    dstCsvKopf(f, titleKey, columns, comments);
    walk(z);
    // An incomplete file is reported by dstSchliesse itself, so the line with record count and sum
    // appears only for a complete one.
    if (dstSchliesse(tool.prot.get(), f, path))
        makroProtZeile(tool, name, year, z.zeilen, static_cast<int>(z.summe));
}

}  // namespace

// The nested loops run in ascending key order, so the rows come out sorted by k1, k2 and then age.
void writeMakroTabelle3(Dstmak& tool, const char* name, int year, const MakroZaehler3& m,
                        const char* titleKey, const std::vector<std::string>& columns,
                        const std::vector<std::string>& comments) {
    schreibeTabelle(tool, name, year, m, schluesselFormate2(m), titleKey, columns, comments, [&](ZeilenSchreiber& z) {
        for (const auto& [k1, m2] : m)
            for (const auto& [k2, alter] : m2) z.zeile(alter, year, k1, k2);
    });
}

void writeMakroTabelle4(Dstmak& tool, const char* name, int year, const MakroZaehler4& m,
                        const char* titleKey, const std::vector<std::string>& columns,
                        const std::vector<std::string>& comments) {
    schreibeTabelle(tool, name, year, m, schluesselFormate3(m), titleKey, columns, comments, [&](ZeilenSchreiber& z) {
        for (const auto& [k1, m3] : m)
            for (const auto& [k2, m2] : m3)
                for (const auto& [k3, alter] : m2) z.zeile(alter, year, k1, k2, k3);
    });
}

// Four key levels lie above the age map here; schluesselFormate4 supplies one conversion for each,
// in the same order as k1 to k4.
void writeMakroTabelle5(Dstmak& tool, const char* name, int year, const MakroZaehler5& m,
                        const char* titleKey, const std::vector<std::string>& columns,
                        const std::vector<std::string>& comments) {
    schreibeTabelle(tool, name, year, m, schluesselFormate4(m), titleKey, columns, comments, [&](ZeilenSchreiber& z) {
        for (const auto& [k1, m4] : m)
            for (const auto& [k2, m3] : m4)
                for (const auto& [k3, m2] : m3)
                    for (const auto& [k4, alter] : m2) z.zeile(alter, year, k1, k2, k3, k4);
    });
}

void writeRohTabelle(Dstmak& tool, const char* name, const RohTabelle& m, int width, const char* titleKey,
                     const std::vector<std::string>& columns) {
    // Unlike the per-year tables, an empty map leaves an existing file untouched and writes no
    // protocol line.
    if (m.empty()) return;
    std::string path = tool.makroDir + "/" + name + "_roh.csv";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        tmpPutErrno(name);
        exitCode = 1;
        return;
    }
    dstCsvKopf(f, titleKey, columns, {});
    // Width 8 gives "%08lld". Width -8 gives "%0-8lld", where the minus flag overrides the zero
    // flag, so the key is left-aligned and filled with blanks.
    std::string format = "%0" + std::to_string(width) + "lld" + csvSeparator() + "%d\n";
    int zeilen = 0;
    for (const auto& [key, werte] : m) {
        // A key without values still gets its row, with 0 as the value. The cast matches the "lld"
        // conversion whatever type int64_t is on the platform.
        std::fputs(formatChecked(format.c_str(), static_cast<long long>(key), werte.empty() ? 0 : werte[0]).c_str(), f);
        ++zeilen;
    }
    // Html() keeps protPut from escaping the entity a second time; the name is passed plainly and
    // gets escaped there.
    if (dstSchliesse(tool.prot.get(), f, path))
        protPut(tool.prot.get(), 0, "%s %13s_roh.csv %d records\n", Html(zeilen > 0 ? "&gt;" : "-"), name, zeilen);
}
