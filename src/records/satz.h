// Fixed-width statistics records: the stock and movement layouts, integer
// fields, the report year of a file name and the record reader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// One field of a fixed-width layout.
struct SatzFeld {
    const char* name;
    int32_t position;  // column of the first character, from 1
    int32_t length;
    char type;         // 'I' integer, 'S' text (descriptive only)
};

// Characters of a record; every field of both layouts lies within them.
constexpr int kSatzLaenge = 350;

constexpr int kDstSatzFelder = 92;
constexpr int kDstBewSatzFelder = 82;
extern const SatzFeld dstSatzLayout[kDstSatzFelder];     // stock record
extern const SatzFeld dstBewSatzLayout[kDstBewSatzFelder];  // movement record
// The household tool's name of the stock layout (the same table).
inline constexpr const SatzFeld* hhSatzLayout = dstSatzLayout;

// The field called name in a layout; null when there is none.
const SatzFeld* satzFeldNamens(const SatzFeld* layout, int count, const char* name);
// Field of the stock or movement layout by name; throws std::logic_error for a
// name the layout lacks (a programming error).
const SatzFeld& dstFeld(const char* name);
const SatzFeld& dstBewFeld(const char* name);

// Integer of the characters [begin, end): an optional leading '-', then digits
// up to the first non-digit. No digit, or a value beyond the range, gives 0.
int32_t intAusText(const char* begin, const char* end);
int64_t int64AusText(const char* begin, const char* end);
// One field of a record read by the rules of intAusText.
inline int32_t satzFeldInt(const SatzFeld& f, const char* satz) {
    return intAusText(satz + f.position - 1, satz + f.position - 1 + f.length);
}

inline bool imBereich(int lo, int x, int hi) { return lo <= x && x <= hi; }
inline int bgAusWert(int wert) { return wert != 0 ? 2 : 1; }

// Report year of a statistics file: the first "\D\d\d\d\d\D" of fileName sets
// berichtsjahr to minus that year (else it stays as the caller set it). path
// (pathSize bytes) receives dir + "/" + fileName, or the target of a resolved
// shortcut. Returns the protocol text naming the file (HTML, escaped).
std::string berichtsjahrAusDateiname(const char* dir, const char* fileName, int& berichtsjahr,
                                     char* path, std::size_t pathSize);

// A size in the largest unit that shows it whole ("64 KiB", "256 MiB", "100 Bytes").
std::string byteGroesse(std::size_t n);

// The fault of a record file that SatzLeser::utf16() tells, for messages.
inline constexpr const char* kSatzUtf16Fehler = "UTF-16-Datei (Byte-Order-Mark), erwartet UTF-8";

// Bytes a SatzLeser reads from its stream at a time.
inline constexpr std::size_t kSatzBlock = std::size_t{64} << 10;

// Reads records, one per text line, from a stream the caller owns. The line
// end (LF, CR LF or a lone CR) is not part of the record; a line of any
// length up to os::inputLimit() is one record, a longer one a fault; a short
// line is padded with blanks to kSatzLaenge, so that a field beyond its end
// reads 0. No record depends on an earlier line.
// A UTF-8 byte-order mark before the first record is skipped; a stream that
// starts with a UTF-16 mark gives no record (utf16()). Both are peeked, never
// sought, so that a pipe reads as a file. A read error, a NUL byte or a line
// past the limit stops the reading at its line; the line it hit is no record.
// The stream is read in blocks of up to block bytes, through its descriptor
// when it has one (nothing may have been read from the stream before): a
// pipe gives what it holds, so a line is given out as soon as its line end
// came. The lines are found in the blocks, one at a time, each byte searched
// once.
class SatzLeser {
public:
    explicit SatzLeser(std::FILE* f, std::size_t block = kSatzBlock);
    ~SatzLeser();
    SatzLeser(const SatzLeser&) = delete;
    SatzLeser& operator=(const SatzLeser&) = delete;

    // The next record (at least kSatzLaenge characters, zero-terminated), or
    // null at the end of the stream or at a fault (fehlerText()). It stays
    // valid until the next call.
    const char* naechster();
    // Characters of the last record's line, without the line end.
    std::size_t laenge() const { return laenge_; }
    // Line number of the last record, from 1.
    uint64_t zeile() const { return zeile_; }
    // True when the last record's line ended with the stream, without a line end.
    bool ohneZeilenende() const { return ohneEnde_; }
    // True when the last record broke off where its writer stopped: no line
    // end and fewer characters than a record.
    bool abgebrochen() const { return ohneEnde_ && laenge_ < static_cast<std::size_t>(kSatzLaenge); }
    // True when the reading stopped before the stream's end: a read error,
    // a NUL byte in a line or a line past the limit (not a UTF-16 mark).
    bool lesefehler() const { return fehler_ != nullptr && !utf16_; }
    // True when the stream starts with a UTF-16 byte-order mark.
    bool utf16() const { return utf16_; }
    // Why the reading stopped before the stream's end ("" for none), and the
    // line it stopped at, from 1 (0 for none).
    const char* fehlerText() const { return fehler_ ? fehler_ : ""; }
    uint64_t fehlerZeile() const { return fehlerZeile_; }
    // "<datei>, Zeile <fehlerZeile()>: <fehlerText()>", the fault at its place,
    // datei shown visibly.
    std::string fehlerAn(const std::string& datei) const;

private:
    void anfangLesen();
    void fuellen();
    std::size_t lies(char* ziel, std::size_t n);
    void lfNachCr();
    std::size_t naechstes(std::size_t& bis, char c);
    bool zeileFinden(std::size_t& ende, std::size_t& weiter);
    const char* satzAus(std::size_t ende, std::size_t weiter);
    void platz(std::size_t n);
    void halt(const char* text, uint64_t zeile);
    void leseFehler();

    std::FILE* file_;
    int fd_;                   // the stream's descriptor; -1 for none (memory, cookie)
    std::size_t block_;
    char* puffer_ = nullptr;   // bytes read; [anfang_, ende_) not given out yet
    std::size_t pufferCap_ = 0;
    std::size_t anfang_ = 0;
    std::size_t ende_ = 0;
    // [anfang_, lfBis_) holds no LF, [anfang_, crBis_) no CR; each is ende_
    // or the place of the next one.
    std::size_t lfBis_ = 0;
    std::size_t crBis_ = 0;
    bool crOffen_ = false;     // the last line ended in a CR that was the last byte read
    bool streamEnde_ = false;  // the stream gave its last byte, or failed (streamErrno_)
    int streamErrno_ = 0;
    char* buf_ = nullptr;      // a record copied and padded
    std::size_t cap_ = 0;
    std::size_t belegt_ = 0;   // bytes of buf_'s record that may be other than blanks
    std::size_t laenge_ = 0;
    uint64_t zeile_ = 0;
    bool angefangen_ = false;
    bool ohneEnde_ = false;    // of the line given out last
    bool utf16_ = false;
    const char* fehler_ = nullptr;
    uint64_t fehlerZeile_ = 0;
    std::string fehlerTextLesen_;  // the read error with its system text, the bound of a line
};
