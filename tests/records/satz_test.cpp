#include "records/satz.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/os.h"

#include "../bounded.h"
#include "../feed.h"
#include "../testutil.h"

namespace {

struct IntCase {
    const char* text;
    int32_t expected;
};

TEST(IntAusText, ReadsSignAndDigitsUpToTheFirstOther) {
    const IntCase cases[] = {
        {"  12", 0},          {"12 3", 12},          {"-", 0},
        {"-0042", -42},       {"", 0},               {"2147483647", 2147483647},
        {"2147483648", 0},    {"-2147483648", INT32_MIN}, {"-2147483649", 0},
        {"99999999999", 0},   {"7x", 7},             {"+5", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(intAusText(c.text, c.text + std::strlen(c.text)), c.expected) << '"' << c.text << '"';
}

TEST(IntAusText, SixtyFourBitTwinAtItsLimits) {
    const struct {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", 0},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", 0},
        {"2147483648", 2147483648LL},
        {"-0042", -42},
    };
    for (const auto& c : cases)
        EXPECT_EQ(int64AusText(c.text, c.text + std::strlen(c.text)), c.expected) << c.text;
}

TEST(IntAusText, RangeEndsTheNumber) {
    const char* t = "123456";
    EXPECT_EQ(intAusText(t, t + 3), 123);
    EXPECT_EQ(intAusText(t + 3, t + 3), 0);
}

// Both layouts run without gap from column 1 to 350.
TEST(SatzLayout, FieldsCoverTheRecordWithoutGap) {
    const struct {
        const SatzFeld* layout;
        int count;
        int expectedCount;
    } layouts[] = {{dstSatzLayout, kDstSatzFelder, 92}, {dstBewSatzLayout, kDstBewSatzFelder, 82}};
    for (const auto& l : layouts) {
        EXPECT_EQ(l.count, l.expectedCount);
        int next = 1;
        for (int i = 0; i < l.count; ++i) {
            EXPECT_EQ(l.layout[i].position, next) << l.layout[i].name;
            EXPECT_GT(l.layout[i].length, 0) << l.layout[i].name;
            EXPECT_TRUE(l.layout[i].type == 'I' || l.layout[i].type == 'S') << l.layout[i].name;
            next = l.layout[i].position + l.layout[i].length;
        }
        EXPECT_EQ(next, kSatzLaenge + 1);
    }
    EXPECT_EQ(hhSatzLayout, dstSatzLayout);
}

TEST(SatzLayout, FieldsByName) {
    EXPECT_EQ(dstFeld("Z02").position, 227);
    EXPECT_EQ(dstBewFeld("Z02").position, 156);
    EXPECT_EQ(dstBewFeld("NEUB").length, 1);
    EXPECT_THROW(dstFeld("NEUB"), std::logic_error);
}

TEST(Berichtsjahr, FromTheFileName) {
    const struct {
        const char* name;
        int expected;
    } cases[] = {
        {"dstbest2019.txt", -2019},
        {"dstbest_2019_12.txt", -2019},
        {"2019dstbest.txt", -1},
        {"dstbest20190.txt", -1},
    };
    for (const auto& c : cases) {
        int jahr = -1;
        char path[1024];
        std::string text = berichtsjahrAusDateiname("/d", c.name, jahr, path, sizeof path);
        EXPECT_EQ(jahr, c.expected) << c.name;
        EXPECT_EQ(std::string(path), std::string("/d/") + c.name);
        EXPECT_EQ(text, "&lt;" + std::string(22 - std::strlen(c.name), ' ') + c.name);
    }
    int jahr = -1;
    char path[1024];
    EXPECT_EQ(berichtsjahrAusDateiname("/d", "dst<b>.txt", jahr, path, sizeof path),
              "&lt;" + std::string(12, ' ') + "dst&lt;b&gt;.txt");
}

// Lines of a file as the reader gives them.
class SatzLeserTest : public ::testing::Test {
protected:
    std::FILE* open(const std::string& content) {
        auto p = testutil::testDir() / "dst.txt";
        std::ofstream(p, std::ios::binary) << content;
        f = std::fopen(p.c_str(), "rb");
        return f;
    }
    void TearDown() override {
        if (f) std::fclose(f);
    }
    void lineBeyondTheLimitStops();
    std::FILE* f = nullptr;
};

std::string satz(const std::string& head, size_t length = kSatzLaenge) {
    std::string s = head;
    s.resize(length, '0');
    return s;
}

TEST_F(SatzLeserTest, ShortLineReadsBlanksAndNothingOfEarlierLines) {
    const SatzFeld& a01 = dstFeld("A01");
    std::string lang = satz("");
    lang.replace(250, 3, "042");
    SatzLeser rd(open(lang + "\n" + "12345678\n"));
    const char* r = rd.naechster();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(satzFeldInt(a01, r), 42);
    r = rd.naechster();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rd.laenge(), 8u);
    EXPECT_EQ(rd.zeile(), 2u);
    EXPECT_EQ(satzFeldInt(dstFeld("R01"), r), 12345678);
    EXPECT_EQ(satzFeldInt(a01, r), 0);
    EXPECT_EQ(std::string(r + 8, kSatzLaenge - 8), std::string(kSatzLaenge - 8, ' '));
    EXPECT_EQ(rd.naechster(), nullptr);
    EXPECT_FALSE(rd.lesefehler());
    EXPECT_EQ(rd.fehlerZeile(), 0u);
    EXPECT_STREQ(rd.fehlerText(), "");
}

TEST_F(SatzLeserTest, CrlfAndLastLineWithoutLineEnd) {
    std::string s = satz("", kSatzLaenge - 1) + "7";
    SatzLeser rd(open(s + "\r\n" + s));
    for (int i = 0; i < 2; ++i) {
        const char* r = rd.naechster();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(rd.laenge(), static_cast<size_t>(kSatzLaenge));
        EXPECT_EQ(satzFeldInt(dstFeld("DS350"), r), 7);
    }
    EXPECT_EQ(rd.naechster(), nullptr);
}

// A lone CR ends a record as LF does, also among lines with LF ends.
TEST_F(SatzLeserTest, LoneCrEndsARecord) {
    const std::string s = satz("", kSatzLaenge - 1) + "7";
    SatzLeser rd(open(s + "\r12345678\r" + s + "\n" + "87654321\r\r" + s + "\r\n" + s + "\r"));
    const std::size_t lengths[] = {kSatzLaenge, 8, kSatzLaenge, 8, 0, kSatzLaenge, kSatzLaenge};
    for (std::size_t want : lengths) {
        SCOPED_TRACE(rd.zeile() + 1);
        const char* r = rd.naechster();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(rd.laenge(), want);
        EXPECT_EQ(satzFeldInt(dstFeld("DS350"), r), want == kSatzLaenge ? 7 : 0);
        if (want == 8) {
            EXPECT_EQ(std::string(r, 8), rd.zeile() == 2 ? "12345678" : "87654321");
        }
    }
    EXPECT_EQ(rd.naechster(), nullptr);
    EXPECT_EQ(rd.zeile(), 7u);
}

// A line that ends with the stream has no line end; one ended by LF, CR LF
// or a lone CR, also a last one, has. Without it, a line short of a record
// broke off; a whole record did not.
TEST_F(SatzLeserTest, LineWithoutLineEndIsTold) {
    const std::string s = satz("1"), kurz = satz("1", kSatzLaenge - 1);
    // Per line: without a line end, broken off.
    using Zeilen = std::vector<std::pair<bool, bool>>;
    for (const auto& [text, zeilen] : std::vector<std::pair<std::string, Zeilen>>{
             {"1\n2\r\n3\r4", {{false, false}, {false, false}, {false, false}, {true, true}}},
             {"1\r2\n3\r", {{false, false}, {false, false}, {false, false}}},
             {"1\r2", {{false, false}, {true, true}}},
             {kurz + "\n" + s, {{false, false}, {true, false}}},
             {s + "\r" + kurz, {{false, false}, {true, true}}},
         }) {
        SCOPED_TRACE(text);
        SatzLeser rd(open(text));
        for (const auto& [ohne, abgebrochen] : zeilen) {
            ASSERT_NE(rd.naechster(), nullptr);
            EXPECT_EQ(rd.ohneZeilenende(), ohne) << rd.zeile();
            EXPECT_EQ(rd.abgebrochen(), abgebrochen) << rd.zeile();
        }
        EXPECT_EQ(rd.naechster(), nullptr);
    }
}

TEST_F(SatzLeserTest, LongLineIsOneRecord) {
    std::string lang = satz("11111111", 3000);
    SatzLeser rd(open(lang + "\n" + satz("22222222") + "\n"));
    ASSERT_NE(rd.naechster(), nullptr);
    EXPECT_EQ(rd.laenge(), 3000u);
    const char* r = rd.naechster();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(satzFeldInt(dstFeld("R01"), r), 22222222);
    EXPECT_EQ(rd.naechster(), nullptr);
    EXPECT_EQ(rd.zeile(), 2u);
}

// A line is held up to the limit of an input (lowered to 64 KiB here): a
// line of that many characters is a record, a longer one stops the reading
// at its line, and an endless FIFO without a line feed ends there too. In a
// child of bounded CPU time, so that a reader without the limit fails fast.
TEST_F(SatzLeserTest, LineBeyondTheLimitStops) {
    testutil::runBounded(std::chrono::seconds(20), [this] { lineBeyondTheLimitStops(); });
}

void SatzLeserTest::lineBeyondTheLimitStops() {
    const std::size_t limit = os::setInputLimit(64 << 10);
    const std::string grenze = "Zeile l\xc3\xa4nger als 64 KiB, die Grenze einer Zeile";
    {
        SatzLeser rd(open(satz("11111111", 64 << 10) + "\n" + satz("22222222", (64 << 10) + 1) + "\n"));
        ASSERT_NE(rd.naechster(), nullptr);
        EXPECT_EQ(rd.laenge(), std::size_t{64} << 10);
        EXPECT_EQ(rd.naechster(), nullptr);
        EXPECT_TRUE(rd.lesefehler());
        EXPECT_EQ(rd.fehlerAn("d/dst.txt"), "d/dst.txt, Zeile 2: " + grenze);
    }
    const auto fifo = testutil::testDir() / "endlos.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string bytes : {"x", "\x1b&\"<"}) {
        testutil::Feeder endlos(fifo.string(), bytes, 0, testutil::Feed::Endlessly);
        std::FILE* in = std::fopen(fifo.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        {
            SatzLeser rd(in);
            EXPECT_EQ(rd.naechster(), nullptr);
            EXPECT_TRUE(rd.lesefehler());
            EXPECT_EQ(rd.fehlerAn("d/dst.txt"), "d/dst.txt, Zeile 1: " + grenze);
        }
        std::fclose(in);
        endlos.join();
    }
    os::setInputLimit(limit);
}

// A stream of bytes that fails with EIO once they are read, as a disk that
// breaks mid-file.
std::FILE* brichtNach(const std::string& bytes) {
    struct Quelle {
        std::string bytes;
        std::size_t an = 0;
    };
    cookie_io_functions_t io{};
    io.read = [](void* c, char* buf, std::size_t n) -> ssize_t {
        auto* q = static_cast<Quelle*>(c);
        if (q->an >= q->bytes.size()) {
            errno = EIO;
            return -1;
        }
        n = std::min(n, q->bytes.size() - q->an);
        std::memcpy(buf, q->bytes.data() + q->an, n);
        q->an += n;
        return static_cast<ssize_t>(n);
    };
    io.close = [](void* c) {
        delete static_cast<Quelle*>(c);
        return 0;
    };
    return fopencookie(new Quelle{bytes}, "r", io);
}

// A NUL byte or a read error stops the reading at its line: the records
// before it are given, the line it hit is none, and the fault is told with
// that line, never taken for the end of the stream.
TEST(SatzLeserFehler, StopsAtTheLineOfTheFault) {
    const std::string s = satz("11111111"), t = satz("22222222");
    const std::string nul(1, '\0'), eio = std::string("Lesefehler: ") + std::strerror(EIO);
    const struct {
        const char* name;
        std::string bytes;
        bool bricht;  // the stream fails after the bytes
        std::size_t saetze;
        uint64_t zeile;
        std::string text;
    } faelle[] = {
        {"NUL byte", s + "\n" + t.substr(0, 30) + nul + t.substr(30) + "\n" + s + "\n", false, 1, 2,
         "NUL-Byte in der Zeile"},
        {"NUL byte after a lone CR", s + "\r" + t + "\r1" + nul + "\n" + s + "\n", false, 2, 3, "NUL-Byte in der Zeile"},
        {"NUL byte in the last line", s + "\n" + nul, false, 1, 2, "NUL-Byte in der Zeile"},
        {"read error within a line", s + "\n" + t + "\n" + t.substr(0, 100), true, 2, 3, eio},
        {"read error at a line's start", s + "\r\n", true, 1, 2, eio},
        {"read error before the first byte", "", true, 0, 1, eio},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        std::FILE* in = f.bricht ? brichtNach(f.bytes) : fmemopen(const_cast<char*>(f.bytes.data()), f.bytes.size(), "r");
        ASSERT_NE(in, nullptr);
        SatzLeser rd(in);
        std::size_t saetze = 0;
        while (rd.naechster()) ++saetze;
        EXPECT_EQ(saetze, f.saetze);
        EXPECT_TRUE(rd.lesefehler());
        EXPECT_EQ(rd.fehlerZeile(), f.zeile);
        EXPECT_EQ(rd.fehlerText(), f.text);
        EXPECT_EQ(rd.fehlerAn("d/dst.txt"), "d/dst.txt, Zeile " + std::to_string(f.zeile) + ": " + f.text);
        // The file's name written out: a control byte, a byte that is no UTF-8.
        EXPECT_EQ(rd.fehlerAn("d/\x1b[31m\xff.txt"),
                  "d/\\x1b[31m\\xff.txt, Zeile " + std::to_string(f.zeile) + ": " + f.text);
        EXPECT_EQ(rd.naechster(), nullptr);
        std::fclose(in);
    }
}

// What a reader of the rules gives for a stream: its records (text, ended
// without a line end), then the fault and its line. The rules, byte by byte:
// a UTF-8 mark at the start skipped, a UTF-16 mark refused; LF, CR LF and a
// lone CR end a line; a line longer than the limit, then a read error before
// a line's end, then a NUL byte in a line stop at that line.
struct Gelesen {
    std::vector<std::pair<std::string, bool>> saetze;
    uint64_t fehlerZeile = 0;
    std::string fehlerText;
    bool utf16 = false;
    bool operator==(const Gelesen&) const = default;
};

void PrintTo(const Gelesen& g, std::ostream* os) {
    for (const auto& [text, ohneEnde] : g.saetze) *os << testing::PrintToString(text) << (ohneEnde ? "$ " : " ");
    *os << "| " << g.fehlerZeile << " " << g.fehlerText << (g.utf16 ? " utf16" : "");
}

Gelesen nachRegeln(const std::string& b, bool bricht, std::size_t grenze) {
    Gelesen g;
    std::size_t i = 0;
    if (b.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    else if (b.compare(0, 2, "\xFF\xFE") == 0 || b.compare(0, 2, "\xFE\xFF") == 0) {
        g.utf16 = true;
        g.fehlerZeile = 1;
        g.fehlerText = kSatzUtf16Fehler;
        return g;
    }
    for (;;) {
        std::size_t j = i;
        while (j < b.size() && b[j] != '\n' && b[j] != '\r') ++j;
        const bool ende = j < b.size();
        const std::string text = b.substr(i, j - i);
        const uint64_t zeile = g.saetze.size() + 1;
        if (text.size() > grenze) g.fehlerText = "Zeile l\xc3\xa4nger als " + byteGroesse(grenze) + ", die Grenze einer Zeile";
        else if (!ende && bricht) g.fehlerText = std::string("Lesefehler: ") + std::strerror(EIO);
        else if (!ende && text.empty()) return g;
        else if (text.find('\0') != std::string::npos) g.fehlerText = "NUL-Byte in der Zeile";
        if (!g.fehlerText.empty()) {
            g.fehlerZeile = zeile;
            return g;
        }
        g.saetze.emplace_back(text, !ende);
        if (!ende) return g;
        i = j + 1;
        if (b[j] == '\r' && i < b.size() && b[i] == '\n') ++i;
    }
}

// The stream: one that fails after the bytes, one in memory (no
// descriptor), or a file in memory read through its descriptor.
enum class Quelle { Bricht, Speicher, Datei };

std::FILE* oeffne(const std::string& b, Quelle q) {
    if (q == Quelle::Bricht) return brichtNach(b);
    if (q == Quelle::Speicher) return fmemopen(const_cast<char*>(b.data()), b.size(), "r");
    const int fd = memfd_create("bloecke", MFD_CLOEXEC);
    if (fd < 0 || write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size()) || lseek(fd, 0, SEEK_SET) != 0)
        return nullptr;
    return fdopen(fd, "rb");
}

Gelesen mitLeser(const std::string& b, Quelle q, std::size_t block) {
    std::FILE* in = oeffne(b, q);
    Gelesen g;
    EXPECT_NE(in, nullptr);
    if (!in) return g;
    {
        SatzLeser rd(in, block);
        while (const char* r = rd.naechster()) {
            const std::size_t n = rd.laenge();
            // Padded with blanks to the record, zero-terminated.
            if (n < kSatzLaenge) {
                EXPECT_EQ(std::string(r + n, r + kSatzLaenge), std::string(kSatzLaenge - n, ' '));
            }
            EXPECT_EQ(r[std::max<std::size_t>(n, kSatzLaenge)], '\0');
            EXPECT_EQ(rd.zeile(), g.saetze.size() + 1);
            g.saetze.emplace_back(std::string(r, n), rd.ohneZeilenende());
        }
        g.fehlerZeile = rd.fehlerZeile();
        g.fehlerText = rd.fehlerText();
        g.utf16 = rd.utf16();
        EXPECT_EQ(rd.lesefehler(), g.fehlerZeile != 0 && !g.utf16);
        EXPECT_EQ(rd.naechster(), nullptr);
    }
    std::fclose(in);
    return g;
}

// Read in blocks, a stream gives what the rules give, wherever a block ends:
// lines across a block's edge, a CR as a block's last byte before its LF or
// another line, runs of lone CRs and of mixed ends, a NUL byte, a mark, a
// line at and past the limit, a last line cut by the stream's end or by a
// read error. Every block size from one byte up, a few about a record, and
// the reader's own; from memory, and from a file through its descriptor. In
// a child of bounded CPU time, so that a reader without the limit fails fast.
void bloeckeWieDieRegeln();

TEST(SatzLeserBloecke, GivesWhatTheRulesGiveAtEveryBlockEdge) {
    testutil::runBounded(std::chrono::seconds(30), bloeckeWieDieRegeln);
}

void bloeckeWieDieRegeln() {
    const std::string s = satz("11111111"), t = satz("22222222", kSatzLaenge - 1) + "\r";
    const std::string nul(1, '\0');
    std::vector<std::string> faelle = {
        std::string(40, '\r'),
        s + "\r" + s + "\r\r\r" + s.substr(0, 30) + "\r" + s,
        "\r\n\r\r\n\n\r" + s + "\n\r\r\n" + s + "\r\r",
        "ab\rcd\ref\r\ngh\n\rij\r",
        "",
        s + "\n" + s + "\r\n" + s + "\r" + s,
        s + "\r\n" + t + "\n" + s.substr(0, 100),
        t + t + "\r\r\n\n" + s,
        "\xEF\xBB\xBF" + s + "\r",
        "\xEF\xBB\xBF",
        "\xEF\xBB",
        "\xFF\xFE" + s,
        s + "\n" + s.substr(0, 200) + nul + "\n" + s + "\n",
        s + "\r" + nul,
        satz("3", kSatzLaenge + 40) + "\r\n" + s.substr(0, 20) + "\r",
    };
    // Short random lines of every kind of end, past a lowered limit too.
    std::mt19937 zufall(93);
    for (int n = 0; n < 300; ++n) {
        std::string b;
        const std::size_t laenge = zufall() % 60;
        for (std::size_t i = 0; i < laenge; ++i) b += "ab\n\r\n\r1x"[zufall() % 8];
        if (zufall() % 10 == 0) b.insert(zufall() % (b.size() + 1), nul);
        if (zufall() % 10 == 0) b.insert(0, "\xEF\xBB\xBF");
        faelle.push_back(b);
    }
    const std::size_t limit = os::inputLimit();
    for (const std::size_t grenze : {limit, std::size_t{12}}) {
        os::setInputLimit(grenze);
        for (const std::string& b : faelle) {
            for (const Quelle q : {Quelle::Speicher, Quelle::Bricht, Quelle::Datei}) {
                const bool bricht = q == Quelle::Bricht;
                const Gelesen soll = nachRegeln(b, bricht, grenze);
                for (std::size_t block : {1, 2, 3, 4, 5, 7, 8, 13, 349, 350, 351, 352, 353, 701, 4096}) {
                    SCOPED_TRACE(testing::Message() << testing::PrintToString(b) << (bricht ? " + EIO" : "")
                                                    << (q == Quelle::Datei ? " from a file" : "") << ", block "
                                                    << block << ", limit " << grenze);
                    EXPECT_EQ(mitLeser(b, q, block), soll);
                }
                EXPECT_EQ(mitLeser(b, q, kSatzBlock), soll);
            }
        }
    }
    os::setInputLimit(limit);
}

// The marks at the start of a stream, read from a pipe that brings its first
// bytes one at a time: a UTF-8 mark is skipped, a UTF-16 mark gives no record.
TEST(SatzLeserAnfang, ByteOrderMarksOfAPipe) {
    const std::string bom = "\xEF\xBB\xBF", a = "12345678", b = "87654321";
    const struct {
        std::string bytes;
        std::vector<std::string> keys;  // R01 of each record
        bool utf16;
    } faelle[] = {
        {bom + a + "\n" + b + "\n", {a, b}, false},
        {a + "\n" + b + "\n", {a, b}, false},
        {bom, {}, false},
        {a + "\n" + bom + b + "\n", {a, bom + "87654"}, false},  // only the start is looked at
        {"\xEF\xBB" + a, {"\xEF\xBB" "123456"}, false},
        {"\xFF\xFE" "1\0" "2\0\n\0", {}, true},
        {"\xFE\xFF" "\0" "1\0" "2\0\n", {}, true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(testing::PrintToString(f.bytes));
        int fd[2];
        ASSERT_EQ(pipe(fd), 0);
        testutil::Feeder feeder(fd[1], f.bytes);
        std::FILE* in = fdopen(fd[0], "rb");
        ASSERT_NE(in, nullptr);
        SatzLeser rd(in);
        std::vector<std::string> keys;
        while (const char* r = rd.naechster()) keys.emplace_back(r, 8);
        EXPECT_EQ(keys, f.keys);
        EXPECT_EQ(rd.utf16(), f.utf16);
        EXPECT_FALSE(rd.lesefehler());
        EXPECT_EQ(rd.fehlerZeile(), f.utf16 ? 1u : 0u);
        feeder.join();
        std::fclose(in);
    }
}

// Signals that interrupted a read (SIGUSR1, caught without SA_RESTART).
std::atomic<int> unterbrechungen = 0;

// Writes pieces into a FIFO for a reader of this process: each once the
// reader has answered the one before and, for a reader thread given, after
// a signal interrupted the read it waits in and it waits in a read again.
// Going out of scope it stops waiting and ends, so that a failed assertion
// of the reader ends the test, not the program.
class RohrSchreiber {
public:
    RohrSchreiber(std::string fifo, std::vector<std::string> stuecke, pid_t leser)
        : fifo_(std::move(fifo)), stuecke_(std::move(stuecke)), leser_(leser),
          thread_([this] { schreiben(); }) {}
    ~RohrSchreiber() {
        {
            std::lock_guard<std::mutex> lock(m_);
            vorbei_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    RohrSchreiber(const RohrSchreiber&) = delete;
    RohrSchreiber& operator=(const RohrSchreiber&) = delete;
    // The reader has the record of the next piece.
    void antwort() {
        std::lock_guard<std::mutex> lock(m_);
        ++beantwortet_;
        cv_.notify_all();
    }

private:
    // Waits until bis() holds, told by antwort, or when nachsehen, looking
    // again every millisecond; false once the reading is over. Waiting for
    // an answer spends no CPU time, so that a reader that waits for more
    // bytes meanwhile is told as hung.
    template <class F>
    bool warten(F bis, bool nachsehen = false) {
        std::unique_lock<std::mutex> lock(m_);
        while (!vorbei_ && !bis()) {
            if (nachsehen) cv_.wait_for(lock, std::chrono::milliseconds(1));
            else cv_.wait(lock);
        }
        return !vorbei_;
    }
    bool liestRohr() const { return testutil::hang::fifoWait(getpid(), leser_).reading; }
    // A signal to the reader, which waits in a read, once the handler ran.
    bool unterbrechen() {
        if (!warten([this] { return liestRohr(); }, true)) return false;
        const int vorher = unterbrechungen;
        tgkill(getpid(), leser_, SIGUSR1);
        return warten([&] { return unterbrechungen > vorher && liestRohr(); }, true);
    }
    void schreiben() {
        int fd = -1;
        // Opened once the reader opens it, so that it never waits for one.
        warten([&] { return (fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, true);
        for (std::size_t i = 0; fd >= 0 && i < stuecke_.size(); ++i) {
            if (leser_ && !unterbrechen()) break;
            if (write(fd, stuecke_[i].data(), stuecke_[i].size()) != static_cast<ssize_t>(stuecke_[i].size())) break;
            if (!warten([&] { return beantwortet_ > i; })) break;
        }
        if (fd >= 0) close(fd);
    }

    std::string fifo_;
    std::vector<std::string> stuecke_;
    pid_t leser_;  // the reader thread to interrupt; 0 for none
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t beantwortet_ = 0;
    bool vorbei_ = false;
    std::thread thread_;
};

// A FIFO is read as its bytes come: a record is given as soon as its line
// end came, while the writer keeps its end open and waits for the answer; a
// first line shorter than a byte-order mark is given without waiting for
// more, once its bytes can begin no mark; a CR read last ends its line at
// once, and an LF that comes after it belongs to it. A read that a signal
// interrupts (caught without SA_RESTART) is read again. In a child watched
// for a hang: a reader that waits for more bytes while the writer waits for
// it hangs there.
TEST(SatzLeserRohr, GivesEachRecordAsItComes) {
    const auto fifo = testutil::testDir() / "rohr.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string s = satz("11111111"), t = satz("22222222");
    const struct {
        const char* name;
        std::vector<std::string> stuecke, saetze;
        bool unterbrochen;  // a signal before each piece
    } faelle[] = {
        {"records", {s + "\n", t + "\r", "\n12345678\r\n"}, {s, t, "12345678"}, false},
        {"an empty first line", {"\n", "1\n"}, {"", "1"}, false},
        {"a first line that begins like a UTF-8 mark", {"\xEF\n"}, {"\xEF"}, false},
        {"a first line that begins like a UTF-16 mark", {"\xFF\n"}, {"\xFF"}, false},
        {"records, each read interrupted", {s + "\n", t + "\r", "\n12345678\r\n"}, {s, t, "12345678"}, true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        testutil::runBounded(std::chrono::seconds(20), [&] {
            struct sigaction fangen {};
            fangen.sa_handler = [](int) { ++unterbrechungen; };
            sigemptyset(&fangen.sa_mask);
            ASSERT_EQ(sigaction(SIGUSR1, &fangen, nullptr), 0);
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(nullptr, std::fclose);
            RohrSchreiber schreiber(fifo, f.stuecke, f.unterbrochen ? gettid() : 0);
            in.reset(std::fopen(fifo.c_str(), "rb"));
            ASSERT_NE(in, nullptr);
            SatzLeser rd(in.get());
            for (const std::string& soll : f.saetze) {
                const char* r = rd.naechster();
                ASSERT_NE(r, nullptr) << rd.fehlerText();
                EXPECT_EQ(std::string(r, rd.laenge()), soll);
                schreiber.antwort();
            }
            EXPECT_EQ(rd.naechster(), nullptr);
            EXPECT_EQ(rd.zeile(), f.saetze.size());
            EXPECT_FALSE(rd.lesefehler()) << rd.fehlerText();
        });
    }
}

}  // namespace
