// Statistics record layouts, integer fields, report years of file names and the record reader.
#include "records/satz.h"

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
    // Padded first, then escaped, so that the name keeps its column.
    std::string name = htmlEscape(formatChecked("%22s", fileName));
    if (os::resolveLink(voll.c_str(), path, pathSize) == 0)
        return "&lt;" + name + " -&gt; " + htmlEscape(path);
    copyCut(path, pathSize, voll);
    return "&lt;" + name;
}

std::string byteGroesse(std::size_t n) {
    if (n >= (std::size_t{1} << 20) && n % (std::size_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
    if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " Bytes";
}

SatzLeser::~SatzLeser() { std::free(buf_); }

std::string SatzLeser::fehlerAn(const std::string& datei) const {
    return formatChecked("%s, Zeile %llu: %s", datei, static_cast<unsigned long long>(fehlerZeile_), fehlerText());
}

void SatzLeser::halt(const char* text, uint64_t zeile) {
    fehler_ = text;
    fehlerZeile_ = zeile;
}

// The stream's error (errno of the failed read) at the line being read.
void SatzLeser::leseFehler() {
    const int e = errno;
    fehlerTextLesen_ = formatChecked("Lesefehler: %s", std::strerror(e != 0 ? e : EIO));
    halt(fehlerTextLesen_.c_str(), zeile_ + 1);
}

// Once, before the first line: the marks at the stream's start.
void SatzLeser::anfangLesen() {
    angefangen_ = true;
    errno = 0;
    const int bom = skipUtf8Bom(file_);
    if (bom < 0) {
        leseFehler();
        return;
    }
    utf16_ = bom == 0 && startsWithUtf16Bom(file_);
    if (utf16_) halt(kSatzUtf16Fehler, 1);
}

// The next line without its end into buf_: from the lines after a lone CR
// that the last getline brought, else from the stream. False at the end of
// the stream and at a read error, which also ends a line that getline gives.
bool SatzLeser::zeileLesen(std::size_t& len) {
    if (restAb_ < rest_.size()) {
        const char* p = rest_.data() + restAb_;
        const std::size_t bleibt = rest_.size() - restAb_;
        const void* cr = std::memchr(p, '\r', bleibt);
        len = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - p) : bleibt;
        ohneEnde_ = !cr && restOhneEnde_;
        platz(len + 1);
        std::memcpy(buf_, p, len);
        restAb_ += cr ? len + 1 : len;
        return true;
    }
    errno = 0;
    const std::size_t n = zeileHolen();
    if (fehler_) return false;
    if (n == 0 || buf_[n - 1] != '\n') {
        if (std::ferror(file_)) {
            leseFehler();
            return false;
        }
        if (n == 0) return false;
    }
    len = n;
    ohneEnde_ = buf_[len - 1] != '\n';
    if (!ohneEnde_) --len;
    restOhneEnde_ = ohneEnde_;
    // A CR before the LF or at the end of the file ends the line as well; any
    // other CR is a line end of its own, the rest kept for the next calls.
    if (const void* cr = std::memchr(buf_, '\r', len)) {
        const std::size_t k = static_cast<std::size_t>(static_cast<const char*>(cr) - buf_);
        rest_.assign(buf_ + k + 1, len - k - 1);
        restAb_ = 0;
        len = k;
        ohneEnde_ = false;
    }
    return true;
}

// Bytes of the next line of the stream, its LF kept, into buf_ (0 at the
// stream's end or a read error), as getline, but a line of more than
// os::inputLimit() bytes before its LF stops the reading, so that an endless line is no
// endless buffer.
std::size_t SatzLeser::zeileHolen() {
    const std::size_t grenze = os::inputLimit();
    std::size_t n = 0;
    flockfile(file_);
    for (int c; (c = getc_unlocked(file_)) != EOF;) {
        if (n == grenze && c != '\n') {
            fehlerTextLesen_ = formatChecked("Zeile l\xc3\xa4nger als %s, die Grenze einer Zeile", byteGroesse(grenze));
            halt(fehlerTextLesen_.c_str(), zeile_ + 1);
            break;
        }
        if (n + 1 >= cap_) platz(std::min(std::max<std::size_t>(2 * cap_, 512), grenze + 2));
        buf_[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    funlockfile(file_);
    return n;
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
    std::size_t len = 0;
    if (!zeileLesen(len)) return nullptr;
    if (std::memchr(buf_, 0, len)) {
        halt("NUL-Byte in der Zeile", zeile_ + 1);
        return nullptr;
    }
    ++zeile_;
    laenge_ = len;
    if (len < kSatzLaenge) {
        platz(kSatzLaenge + 1);
        std::memset(buf_ + len, ' ', kSatzLaenge - len);
        buf_[kSatzLaenge] = 0;
    } else {
        buf_[len] = 0;
    }
    return buf_;
}
