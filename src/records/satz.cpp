// Statistics record layouts, integer fields, report years of file names and the record reader.
#include "records/satz.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <regex>
#include <stdexcept>

#include "base/format.h"
#include "base/os.h"
#include "base/text.h"
#include "base/visible.h"
#include "report/html.h"

const SatzFeld dstSatzLayout[kDstSatzFelder] = {
    {"R01", 1, 8, 'I'},
    {"R03U1", 9, 5, 'I'},
    {"R03U2", 14, 4, 'I'},
    {"R03U3", 18, 2, 'I'},
    {"RN1", 20, 4, 'I'},
    {"R02", 24, 7, 'I'},
    {"W01", 31, 1, 'S'},
    {"W02", 32, 8, 'I'},
    {"W03", 40, 8, 'I'},
    {"W11", 48, 8, 'I'},
    {"W12", 56, 8, 'I'},
    {"W13", 64, 1, 'S'},
    {"W14", 65, 1, 'S'},
    {"W31", 66, 11, 'I'},
    {"RQZ", 77, 7, 'I'},
    {"W32", 84, 1, 'S'},
    {"W40", 85, 3, 'S'},
    {"W41", 88, 8, 'I'},
    {"W42", 96, 4, 'I'},
    {"W43", 100, 1, 'S'},
    {"W44", 101, 8, 'I'},
    {"P01", 109, 8, 'I'},
    {"P02", 117, 1, 'S'},
    {"P09", 118, 2, 'S'},
    {"P10", 120, 3, 'S'},
    {"P03", 123, 1, 'S'},
    {"P04", 124, 8, 'I'},
    {"P05", 132, 3, 'S'},
    {"P06", 135, 8, 'I'},
    {"P07", 143, 3, 'S'},
    {"P08", 146, 2, 'S'},
    {"KERNHH", 148, 4, 'I'},
    {"KERNG", 152, 1, 'S'},
    {"KERNK", 153, 1, 'S'},
    {"KERNE", 154, 1, 'S'},
    {"FAMNA1", 155, 4, 'I'},
    {"FRFNA1", 159, 4, 'I'},
    {"GEBNA1", 163, 4, 'I'},
    {"AW17H", 167, 12, 'I'},
    {"KERNS", 179, 1, 'S'},
    {"ANSTE", 180, 1, 'S'},
    {"ANSTI", 181, 1, 'S'},
    {"PKOR", 182, 1, 'I'},
    {"HHNR", 183, 4, 'I'},
    {"HZUO", 187, 2, 'I'},
    {"HPAAR", 189, 1, 'S'},
    {"HELT", 190, 1, 'S'},
    {"HVOR", 191, 1, 'S'},
    {"HNACH", 192, 1, 'S'},
    {"HGESC", 193, 1, 'S'},
    {"HGENZ", 194, 1, 'S'},
    {"W04", 195, 1, 'S'},
    {"W05", 196, 1, 'S'},
    {"W06", 197, 1, 'S'},
    {"W45", 198, 8, 'I'},
    {"PWAHL", 206, 1, 'I'},
    {"AW11", 207, 12, 'I'},
    {"AW12", 219, 1, 'S'},
    {"AW13", 220, 1, 'S'},
    {"AW14", 221, 1, 'S'},
    {"AW15", 222, 1, 'S'},
    {"AW16", 223, 4, 'I'},
    {"Z02", 227, 8, 'I'},
    {"AW17", 235, 12, 'I'},
    {"AW18", 247, 4, 'I'},
    {"A01", 251, 3, 'I'},
    {"A02", 254, 2, 'S'},
    {"A03", 256, 1, 'S'},
    {"A04", 257, 2, 'S'},
    {"A05", 259, 1, 'S'},
    {"A06", 260, 2, 'I'},
    {"A07", 262, 2, 'I'},
    {"NRZ", 264, 4, 'I'},
    {"PDO", 268, 1, 'S'},
    {"HDO", 269, 1, 'S'},
    {"R02U2", 270, 1, 'I'},
    {"M1", 271, 1, 'S'},
    {"M2", 272, 1, 'S'},
    {"P11", 273, 8, 'I'},
    {"P12", 281, 40, 'I'},
    {"RQZU2", 321, 1, 'I'},
    {"M03", 322, 3, 'I'},
    {"M04", 325, 1, 'S'},
    {"M05", 326, 1, 'I'},
    {"A07X", 327, 2, 'I'},
    {"A05M", 329, 1, 'S'},
    {"P02MR", 330, 1, 'S'},
    {"P03MR", 331, 2, 'S'},
    {"P08MR", 333, 4, 'S'},
    {"FIL337", 337, 5, 'I'},
    {"Z01BIS", 342, 8, 'I'},
    {"DS350", 350, 1, 'I'},
};

const SatzFeld dstBewSatzLayout[kDstBewSatzFelder] = {
    {"R01", 1, 8, 'I'},
    {"R03U1", 9, 5, 'I'},
    {"R03U2", 14, 4, 'I'},
    {"R03U3", 18, 2, 'I'},
    {"RN1", 20, 4, 'I'},
    {"R02", 24, 7, 'I'},
    {"W01", 31, 1, 'S'},
    {"W02", 32, 8, 'I'},
    {"W03", 40, 8, 'I'},
    {"W11", 48, 8, 'I'},
    {"W12", 56, 8, 'I'},
    {"W13", 64, 1, 'S'},
    {"W14", 65, 1, 'S'},
    {"W31", 66, 11, 'I'},
    {"RQZ", 77, 7, 'I'},
    {"W32", 84, 1, 'S'},
    {"W40", 85, 3, 'S'},
    {"W41", 88, 8, 'I'},
    {"W42", 96, 4, 'I'},
    {"W43", 100, 1, 'S'},
    {"W44", 101, 8, 'I'},
    {"P01", 109, 8, 'I'},
    {"P02", 117, 1, 'S'},
    {"P09", 118, 2, 'S'},
    {"P10", 120, 3, 'S'},
    {"P03", 123, 1, 'S'},
    {"P04", 124, 8, 'I'},
    {"P05", 132, 3, 'S'},
    {"P06", 135, 8, 'I'},
    {"P07", 143, 3, 'S'},
    {"P08", 146, 2, 'S'},
    {"Z01", 148, 8, 'I'},
    {"Z02", 156, 8, 'I'},
    {"B01", 164, 6, 'I'},
    {"B03", 170, 1, 'S'},
    {"B04", 171, 1, 'S'},
    {"B05", 172, 2, 'S'},
    {"B06", 174, 1, 'S'},
    {"B07", 175, 1, 'S'},
    {"B08", 176, 6, 'I'},
    {"L02", 182, 1, 'S'},
    {"G01", 183, 2, 'I'},
    {"G02", 185, 3, 'S'},
    {"G03", 188, 1, 'S'},
    {"EA", 189, 2, 'S'},
    {"AW17", 191, 12, 'I'},
    {"AW19", 203, 7, 'I'},
    {"FIL210", 210, 1, 'I'},
    {"W05", 211, 1, 'S'},
    {"W06", 212, 1, 'S'},
    {"AW11", 213, 12, 'I'},
    {"AW12", 225, 1, 'S'},
    {"A01", 226, 3, 'I'},
    {"AW15", 229, 1, 'S'},
    {"G04", 230, 2, 'I'},
    {"G05", 232, 1, 'I'},
    {"G06", 233, 2, 'I'},
    {"G07", 235, 3, 'S'},
    {"AW18", 238, 4, 'I'},
    {"P03QZ", 242, 1, 'S'},
    {"P05QZ", 243, 3, 'S'},
    {"P08QZ", 246, 2, 'S'},
    {"R02U2", 248, 1, 'I'},
    {"RQZU2", 249, 1, 'I'},
    {"NEUB", 250, 1, 'I'},
    {"AW20", 251, 4, 'I'},
    {"P08MR", 255, 4, 'S'},
    {"G01J", 259, 8, 'I'},
    {"ANST", 267, 1, 'S'},
    {"M03", 268, 3, 'S'},
    {"M01", 271, 1, 'S'},
    {"FIL272", 272, 1, 'I'},
    {"P11", 273, 8, 'I'},
    {"P12", 281, 40, 'I'},
    {"FIL321", 321, 1, 'I'},
    {"P02MR", 322, 1, 'S'},
    {"P03MR", 323, 2, 'S'},
    {"W41UMR", 325, 1, 'S'},
    {"Z01VON", 326, 8, 'I'},
    {"Z01BIS", 334, 8, 'I'},
    {"Z02BIS", 342, 8, 'I'},
    {"DSW", 350, 1, 'I'},
};

const SatzFeld* satzFeldNamens(const SatzFeld* layout, int count, const char* name) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(layout[i].name, name) == 0) return &layout[i];
    return nullptr;
}

namespace {

const SatzFeld& feldOderFehler(const SatzFeld* layout, int count, const char* name) {
    const SatzFeld* f = satzFeldNamens(layout, count, name);
    if (!f) throw std::logic_error(std::string("no record field ") + name);
    return *f;
}

// Digits after an optional '-'; a value beyond T's range reads 0.
template <class T>
T ganzzahlAusText(const char* p, const char* end) {
    using U = std::make_unsigned_t<T>;
    bool negativ = p < end && *p == '-';
    if (negativ) ++p;
    const U grenze = negativ ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max());
    U wert = 0;
    bool ziffer = false;
    bool ueberlauf = false;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        ziffer = true;
        U d = U(*p - '0');
        if (ueberlauf || wert > (grenze - d) / 10) ueberlauf = true;
        else wert = wert * 10 + d;
    }
    if (!ziffer || ueberlauf) return 0;
    return negativ ? T(U(0) - wert) : T(wert);
}

}  // namespace

const SatzFeld& dstFeld(const char* name) { return feldOderFehler(dstSatzLayout, kDstSatzFelder, name); }
const SatzFeld& dstBewFeld(const char* name) {
    return feldOderFehler(dstBewSatzLayout, kDstBewSatzFelder, name);
}

int32_t intAusText(const char* begin, const char* end) { return ganzzahlAusText<int32_t>(begin, end); }
int64_t int64AusText(const char* begin, const char* end) { return ganzzahlAusText<int64_t>(begin, end); }

std::string berichtsjahrAusDateiname(const char* dir, const char* fileName, int& berichtsjahr,
                                     char* path, std::size_t pathSize) {
    static const std::regex jahrMuster("\\D\\d\\d\\d\\d\\D", std::regex::ECMAScript);
    std::cmatch m;
    if (std::regex_search(fileName, m, jahrMuster))
        berichtsjahr = -std::atoi(m.str().c_str() + 1);
    std::string voll = std::string(dir) + "/" + fileName;
    // Shown visibly and padded, then escaped, so that the name keeps its column.
    std::string name = htmlEscape(formatChecked("%22s", visibleText(fileName)));
    if (os::resolveLink(voll.c_str(), path, pathSize) == 0)
        return "&lt;" + name + " -&gt; " + htmlEscape(visibleText(path));
    copyCut(path, pathSize, voll);
    return "&lt;" + name;
}

std::string byteGroesse(std::size_t n) {
    if (n >= (std::size_t{1} << 20) && n % (std::size_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
    if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " Bytes";
}

SatzLeser::SatzLeser(std::FILE* f, std::size_t block)
    : file_(f), fd_(f ? fileno(f) : -1), block_(block ? block : 1) {}

SatzLeser::~SatzLeser() {
    std::free(puffer_);
    std::free(buf_);
}

std::string SatzLeser::fehlerAn(const std::string& datei) const {
    return formatChecked("%s, Zeile %llu: %s", visibleText(datei), static_cast<unsigned long long>(fehlerZeile_),
                         fehlerText());
}

void SatzLeser::halt(const char* text, uint64_t zeile) {
    fehler_ = text;
    fehlerZeile_ = zeile;
}

// The stream's error at the line being read.
void SatzLeser::leseFehler() {
    fehlerTextLesen_ = formatChecked("Lesefehler: %s", std::strerror(streamErrno_ != 0 ? streamErrno_ : EIO));
    halt(fehlerTextLesen_.c_str(), zeile_ + 1);
}

// Once, before the first line: the marks at the stream's start, looked at
// in the first bytes read.
void SatzLeser::anfangLesen() {
    angefangen_ = true;
    // Read on only while the bytes so far may begin a mark, so that a pipe
    // gives a short first line as soon as it came.
    auto markeMoeglich = [this] {
        const auto* b = reinterpret_cast<const unsigned char*>(puffer_);
        if (ende_ == 0) return true;
        if (b[0] == 0xEF) return ende_ == 1 || (ende_ == 2 && b[1] == 0xBB);
        return ende_ == 1 && (b[0] == 0xFF || b[0] == 0xFE);
    };
    while (!streamEnde_ && markeMoeglich()) fuellen();
    const auto* b = reinterpret_cast<const unsigned char*>(puffer_);
    if (ende_ >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        anfang_ = 3;
        return;
    }
    utf16_ = ende_ >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF));
    if (utf16_) halt(kSatzUtf16Fehler, 1);
}

// Reads the next block behind the bytes not given out yet, which move to
// the buffer's start first; a line that fills the buffer makes it grow.
void SatzLeser::fuellen() {
    if (anfang_ > 0) {
        std::memmove(puffer_, puffer_ + anfang_, ende_ - anfang_);
        ende_ -= anfang_;
        lfBis_ = lfBis_ > anfang_ ? lfBis_ - anfang_ : 0;
        crBis_ = crBis_ > anfang_ ? crBis_ - anfang_ : 0;
        anfang_ = 0;
    }
    if (ende_ == pufferCap_) {
        // At most a line of the limit, its line end and a block.
        const std::size_t neu = pufferCap_ == 0 ? block_ : std::min(2 * pufferCap_, os::inputLimit() + 2 + block_);
        char* groesser = static_cast<char*>(std::realloc(puffer_, std::max(neu, ende_ + 1)));
        if (!groesser) throw std::bad_alloc();
        puffer_ = groesser;
        pufferCap_ = std::max(neu, ende_ + 1);
    }
    ende_ += lies(puffer_ + ende_, std::min(block_, pufferCap_ - ende_));
}

// One read of at most n bytes into ziel: from a descriptor what it holds
// (a pipe's bytes as they come), else as many as the stream gives. Sets
// streamEnde_ once the stream ends or fails (streamErrno_).
std::size_t SatzLeser::lies(char* ziel, std::size_t n) {
    if (fd_ < 0) {
        errno = 0;
        const std::size_t k = std::fread(ziel, 1, n, file_);
        if (k < n) {
            streamEnde_ = true;
            if (std::ferror(file_)) streamErrno_ = errno != 0 ? errno : EIO;
        }
        return k;
    }
    for (;;) {
        const ssize_t k = ::read(fd_, ziel, n);
        if (k > 0) return static_cast<std::size_t>(k);
        if (k < 0 && errno == EINTR) continue;
        streamEnde_ = true;
        if (k < 0) streamErrno_ = errno != 0 ? errno : EIO;
        return 0;
    }
}

// After a line ended by a CR that was the last byte read: an LF that comes
// next belongs to that line end.
void SatzLeser::lfNachCr() {
    crOffen_ = false;
    if (anfang_ == ende_ && !streamEnde_) fuellen();
    if (anfang_ < ende_ && puffer_[anfang_] == '\n') ++anfang_;
}

// The place of the next byte c from anfang_ on, ende_ for none read yet.
// bis keeps what is known, so that no byte is searched twice.
inline std::size_t SatzLeser::naechstes(std::size_t& bis, char c) {
    if (bis < anfang_) bis = anfang_;
    if (bis < ende_ && puffer_[bis] != c) {
        const void* p = std::memchr(puffer_ + bis + 1, c, ende_ - bis - 1);
        bis = p ? static_cast<std::size_t>(static_cast<const char*>(p) - puffer_) : ende_;
    }
    return bis;
}

// Finds the end of the line at anfang_: ende where its text ends, weiter
// where the next line begins (ende for a line that ends with the stream).
// LF, CR LF and a lone CR end a line; a CR that is the last byte read ends
// its line at once, and an LF read next is skipped (lfNachCr). False at the
// stream's end and at a fault: a read error before the line's end, a line
// past the limit.
bool SatzLeser::zeileFinden(std::size_t& ende, std::size_t& weiter) {
    const std::size_t grenze = os::inputLimit();
    for (;;) {
        ende = std::min(naechstes(lfBis_, '\n'), naechstes(crBis_, '\r'));
        if (ende < ende_) {
            weiter = ende + 1;
            if (puffer_[ende] == '\r') {
                if (weiter < ende_) weiter += puffer_[weiter] == '\n';
                else crOffen_ = !streamEnde_;
            }
            break;
        }
        if (ende - anfang_ > grenze) break;
        if (streamEnde_) {
            weiter = ende;
            if (streamErrno_ != 0) leseFehler();
            else if (ende > anfang_) break;
            return false;
        }
        fuellen();
    }
    if (ende - anfang_ > grenze) {
        fehlerTextLesen_ = formatChecked("Zeile l\xc3\xa4nger als %s, die Grenze einer Zeile", byteGroesse(grenze));
        halt(fehlerTextLesen_.c_str(), zeile_ + 1);
        return false;
    }
    return true;
}

// The line [anfang_, ende) as a record: in place, its zero written over
// its line end, when it is long enough and the buffer holds that byte;
// else copied and padded.
const char* SatzLeser::satzAus(std::size_t ende, std::size_t weiter) {
    char* zeile = puffer_ + anfang_;
    const std::size_t len = ende - anfang_;
    if (len != 0 && std::memchr(zeile, 0, len)) {
        halt("NUL-Byte in der Zeile", zeile_ + 1);
        return nullptr;
    }
    ++zeile_;
    laenge_ = len;
    ohneEnde_ = weiter == ende;
    anfang_ = weiter;
    if (len >= static_cast<std::size_t>(kSatzLaenge) && ende < pufferCap_) {
        zeile[len] = 0;
        return zeile;
    }
    const std::size_t satz = std::max<std::size_t>(len, kSatzLaenge);
    if (cap_ < satz + 1) {
        platz(satz + 1);
        belegt_ = kSatzLaenge;
    }
    if (len != 0) std::memcpy(buf_, zeile, len);
    // Blanks stay from the record before: only what it wrote past len is blanked.
    if (belegt_ > len) std::memset(buf_ + len, ' ', belegt_ - len);
    belegt_ = std::min<std::size_t>(len, kSatzLaenge);
    buf_[satz] = 0;
    return buf_;
}

void SatzLeser::platz(std::size_t n) {
    if (cap_ >= n) return;
    char* grosser = static_cast<char*>(std::realloc(buf_, n));
    if (!grosser) throw std::bad_alloc();
    buf_ = grosser;
    cap_ = n;
}

const char* SatzLeser::naechster() {
    if (!file_ || fehler_) return nullptr;
    if (!angefangen_) anfangLesen();
    if (fehler_) return nullptr;
    if (crOffen_) lfNachCr();
    std::size_t ende = 0, weiter = 0;
    if (!zeileFinden(ende, weiter)) return nullptr;
    return satzAus(ende, weiter);
}
