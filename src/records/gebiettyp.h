// Area keys from the regional code of a statistics record (mapping specs such
// as "5", "7e" or "#3158"), and the table from area key to area type.
#pragma once
#include <memory>
#include <string>
#include <vector>

// 0 for a spec the household tool accepts (one digit, or "#" and digits), else 5.
int pruefeR02Spec(const char* spec);
// Full check of a spec: empty; a digit 0..8 optionally followed by e or i; or
// "#" and at most 8 of e, i and the digits 1..8 (each digit once).
bool checkAbbildungR02(const std::string& spec);
// Area key of r02 (7 characters), ziffer8 (1) and ext (2 characters or null)
// for a spec that checkAbbildungR02 accepts. A blank counts as 0 in r02 and
// ziffer8 and as 9 in ext; a listed e or i without ext counts as a blank
// extension character (9).
int abbildungR02(const std::string& spec, const char* r02, const char* ziffer8, const char* ext);
// Digits of the keys a mapping gives; it must pass checkAbbildungR02 first.
int abbildungR02Stellen(const std::string& spec);

class GebietTypTabelle {
public:
    // The largest type a reference file may give: the household tool sizes
    // every per-type array by maxTyp.
    static constexpr int kMaxTyp = 999;

    struct Eintrag {
        int schluessel;
        int typ;
    };

    // Reads a reference file: key in the first field, type in field typCol
    // (0: the number of the data line). Stops at the first error and keeps the
    // entries read so far; a key or type outside int (code 7), a type above
    // kMaxTyp (code 8), a key or type that is no whole number (code 9) and a
    // line without its type field or with it empty or blank (code 10) are
    // errors too. A file that is there but cannot be read, or a folder, is
    // code 11 with the system's reason as fehlerFeld; only one that is not
    // there is code 1. An empty path gives an empty table with quelle -1.
    GebietTypTabelle(const char* path, const char* separator, const char* spec, int typCol);
    // An empty table for a spec: maxTyp 1, fehler from pruefeR02Spec.
    explicit GebietTypTabelle(const char* spec);

    // Appends an entry (code 3 when key is not above the last one, appended
    // all the same); returns the entry count.
    int hinzufuegen(int key, int typ);
    // Position of the entry with that key; -1 when there is none.
    int finde(int key) const;
    int abbildung(const char* r02, const char* ziffer8) const {
        return abbildungR02(spec_, r02, ziffer8, nullptr);
    }
    int anzahl() const { return static_cast<int>(eintraege_.size()); }
    int maxTyp() const { return maxTyp_; }
    int schluesselAn(int entry) const { return eintraege_[static_cast<size_t>(entry)].schluessel; }
    // Type of an entry as read; below 1 means no type.
    int typAn(int entry) const { return eintraege_[static_cast<size_t>(entry)].typ; }
    int fehler() const { return fehler_; }
    const char* fehlerText() const;
    int quelle() const { return quelle_; }
    // Line of the file at which reading stopped with an error (0 for none),
    // and the field it stopped at (codes 3, 4, 7, 8 and 9), the reader's
    // text of its error (code 6) or the system's reason (code 11).
    int zeile() const { return zeile_; }
    const std::string& fehlerFeld() const { return fehlerFeld_; }
    // The text of that line as the file holds it (CsvReader::currentLine).
    const std::string& fehlerZeile() const { return fehlerZeile_; }
    // Data lines of the file read (also those without the type field).
    int datenzeilen() const { return datenzeilen_; }
    const std::string& spec() const { return spec_; }

private:
    void lese(const char* path, const char* separator, int typCol);

    int maxTyp_ = 0;
    std::vector<Eintrag> eintraege_;
    int fehler_ = 0;
    std::string spec_;
    int quelle_ = 0;
    int datenzeilen_ = 0;
    int zeile_ = 0;
    std::string fehlerFeld_;
    std::string fehlerZeile_;
};

// Text of an error code 0..11 of GebietTypTabelle.
const char* gebietTypFehlerText(int code);

// The area type table of dir + name + ".csv" read with csvSeparator(); a spec
// beginning with "0" gives the one entry (1, 1) without reading a file.
std::unique_ptr<GebietTypTabelle> readReftyp(const char* dir, const char* name, const char* spec, int typCol);
