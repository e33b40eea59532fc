#include "base/ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const char* handWritten =
    "; application settings\r\n"
    "[CSV]\r\n"
    "  Kommentar = 0 \r\n"
    "spaltenname=3\r\n"
    "Spaltentrennzeichen = \";\"\r\n"
    "Quote='x y'\r\n"
    "kommentar=9\r\n"
    "# a comment\r\n"
    "[defaults]\r\n"
    "Release = 9.4 beta\r\n"
    "Empty=\r\n"
    "\r\n"
    "[ GNUPLOT ]\r\n"
    "background=\"#eeeeee\"\r\n"
    "[csv]\r\n"
    "Extra=1\r\n";

class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vorant_ini_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/m.ini";
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string get(const char* section, const char* key, const char* dflt = "DEF") const {
        char buf[256];
        int n = ini::getString(section, key, dflt, buf, sizeof buf, path);
        return std::string(buf, static_cast<size_t>(n));
    }
    std::string dir, path;
};

// A pattern of the death tests that matches text as it is written.
std::string literally(const std::string& text) {
    std::string r;
    for (char c : text) {
        if (std::strchr("\\.^$|()[]{}*+?", c)) r += '\\';
        r += c;
    }
    return r;
}

// The file with its CR LF line ends, and with LF or lone CR instead.
std::string withLineEnds(const char* eol) {
    std::string text = handWritten;
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += std::strlen(eol))
        text.replace(at, 2, eol);
    return text;
}

TEST_F(IniTest, ReadsHandWrittenFile) {
    for (const char* eol : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(eol[0] == '\r' ? (eol[1] ? "CR LF" : "CR") : "LF");
        write(withLineEnds(eol));
        struct Case {
            const char* section;
            const char* key;
            const char* expected;
        } cases[] = {
            {"csv", "KOMMENTAR", "0"},          // case, blanks; first of doubled keys
            {"CSV", "Spaltenname", "3"},
            {"CSV", "Spaltentrennzeichen", ";"},  // quotes stripped
            {"CSV", "Quote", "x y"},
            {"CSV", "Extra", "1"},              // second heading of the same section
            {"DEFAULTS", "Release", "9.4 beta"},
            {"DEFAULTS", "Empty", ""},          // present but empty: not the default
            {"GNUPLOT", "background", "#eeeeee"},
            {"DEFAULTS", "Missing", "DEF"},
            {"NOSECTION", "Release", "DEF"},
            {"CSV", "# a comment", "DEF"},
            {"CSV", "; application settings", "DEF"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.section) + "/" + c.key);
            EXPECT_EQ(get(c.section, c.key), c.expected);
        }
        EXPECT_EQ(ini::getString(path, "csv", "quote", "d"), "x y");
        EXPECT_EQ(ini::getString(dir + "/none.ini", "CSV", "Quote", "d"), "d");
        EXPECT_EQ(get("CSV", "Missing", nullptr), "");
    }
}

TEST_F(IniTest, ListsSectionsAndKeysAsZeroSeparatedNames) {
    write(handWritten);
    using namespace std::string_literals;
    EXPECT_EQ(get(nullptr, nullptr), "CSV\0defaults\0GNUPLOT\0"s);
    EXPECT_EQ(get("Csv", nullptr), "Kommentar\0spaltenname\0Spaltentrennzeichen\0Quote\0Extra\0"s);
    EXPECT_EQ(get("none", nullptr), "");
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(ini::getString(nullptr, nullptr, "", buf, 6, path), 4);
    EXPECT_EQ(std::string(buf, 6), "CSV\0\0\0"s);
    EXPECT_EQ(ini::getString(nullptr, nullptr, "", buf, 8, dir + "/none.ini"), 0);
    EXPECT_EQ(buf[0], 0);
    // Values are cut to size - 1.
    EXPECT_EQ(ini::getString("DEFAULTS", "Release", "", buf, 4, path), 3);
    EXPECT_STREQ(buf, "9.4");
}

TEST_F(IniTest, RewriteKeepsEveryOtherLine) {
    write(handWritten);
    EXPECT_TRUE(ini::putString("CSV", "Spaltenname", "4", path));
    EXPECT_TRUE(ini::putString("csv", "BOM", "0", path));
    EXPECT_TRUE(ini::putString("TRACE", "logfile", "0", path));
    EXPECT_TRUE(ini::putString("DEFAULTS", "Empty", nullptr, path));
    EXPECT_TRUE(ini::putString("GNUPLOT", nullptr, nullptr, path));
    EXPECT_TRUE(ini::putString("CSV", "Kommentar", nullptr, path));
    EXPECT_TRUE(ini::putString("CSV", "Absent", nullptr, path));
    EXPECT_TRUE(ini::putString("ABSENT", nullptr, nullptr, path));
    EXPECT_EQ(read(),
              "; application settings\r\n"
              "[CSV]\r\n"
              "spaltenname=4\r\n"
              "Spaltentrennzeichen = \";\"\r\n"
              "Quote='x y'\r\n"
              "BOM=0\r\n"
              "# a comment\r\n"
              "[defaults]\r\n"
              "Release = 9.4 beta\r\n"
              "\r\n"
              "[csv]\r\n"
              "Extra=1\r\n"
              "[TRACE]\r\n"
              "logfile=0\r\n");
    EXPECT_EQ(get("CSV", "Kommentar"), "DEF");  // both doubled lines went
    EXPECT_EQ(get("CSV", "spaltenNAME"), "4");
    EXPECT_EQ(get("GNUPLOT", "background"), "DEF");
    EXPECT_EQ(get("trace", "LOGFILE"), "0");
    // Only the file itself is left: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(IniTest, WritesNewFilesAndLineEnds) {
    struct Case {
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    } cases[] = {
        {"", "S", "k", "v", "[S]\nk=v\n"},
        {"[A]\nk=1", "A", "m", "2", "[A]\nk=1\nm=2\n"},
        {"[A]\nk=1", "a", "K", "5", "[A]\nk=5"},
        {"\xEF\xBB\xBF[A]\r\nk=1\r\n", "A", "k", "2", "\xEF\xBB\xBF[A]\r\nk=2\r\n"},
        {"[A]\n; c\n[B]\nx=1\n", "A", "n", "two\nlines", "[A]\nn=two lines\n; c\n[B]\nx=1\n"},
        {"[A]\rk=1\r", "A", "m", "2", "[A]\rk=1\rm=2\r"},
        {"[A]\rk=1\r[B]\rx=1", "B", "x", "3", "[A]\rk=1\r[B]\rx=3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        fs::remove(path);
        if (!c.before.empty()) write(c.before);
        EXPECT_TRUE(ini::putString(c.section, c.key, c.value, path));
        EXPECT_EQ(read(), c.after);
    }
    // Removing from a missing file creates nothing.
    fs::remove(path);
    EXPECT_TRUE(ini::putString("A", "k", nullptr, path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(ini::putString("A", "k", "v", dir + "/no/such/dir.ini"));
}

TEST_F(IniTest, ReadOnlyFileIsNotRewritten) {
    write("[A]\nk=1\n");
    chmod(path.c_str(), 0444);
    EXPECT_FALSE(ini::putString("A", "k", "2", path));
    EXPECT_FALSE(ini::putString("A", nullptr, nullptr, path));
    EXPECT_EQ(read(), "[A]\nk=1\n");
}

// The writer refuses names that would read back as something else; "#"
// lines are keys like any other.
TEST_F(IniTest, NamesReadBackAsWritten) {
    const std::string before = "[A]\n#k=1\n";
    write(before);
    EXPECT_EQ(get("A", "#k"), "1");
    struct Case {
        const char* section;
        const char* key;
    } refused[] = {
        {"A", "[evil]"}, {"A", "k=1"}, {"A", ";k"}, {"A", " ;k"}, {"A", "two\nlines"},
        {"A", "cr\r"},  {"a]b", "k"}, {"[a", "k"}, {";a", "k"},  {"a=b", "k"},
        {"a]b", nullptr},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.section) + "/" + (c.key ? c.key : "(null)"));
        EXPECT_FALSE(ini::putString(c.section, c.key, "2", path));
        EXPECT_EQ(read(), before);
    }
    EXPECT_TRUE(ini::putString("A", "#k", "2", path));
    EXPECT_TRUE(ini::putString("A", "#m", "3", path));
    EXPECT_TRUE(ini::putString("A", "k;x", "4", path));
    EXPECT_EQ(read(), "[A]\n#k=2\n#m=3\nk;x=4\n");
    using namespace std::string_literals;
    EXPECT_EQ(get("A", nullptr), "#k\0#m\0k;x\0"s);
}

// A file that exists but cannot be read whole is left as it is: the write
// fails and says why, a lookup ends the process saying why. Root reads
// every file, so the calls run as nobody.
TEST_F(IniTest, UnreadableFileIsNotRewritten) {
    const std::string before = "[DEFAULTS]\nSTARTJAHR=2020\nENDJAHR=2040\n[METHODE]\nNEUBAU=D1\n";
    write(before);
    const uid_t nobody = 65534;
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), 0200), 0);
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) std::_Exit(3);
            std::_Exit(ini::putString("DEFAULTS", "NEWKEY", "1", path) ? 0 : 1);
        },
        ::testing::ExitedWithCode(1), "m\\.ini: Permission denied; it is not rewritten");
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) std::_Exit(3);
            std::_Exit(ini::getString(path, "DEFAULTS", "STARTJAHR", "1999") == "1999" ? 0 : 2);
        },
        ::testing::ExitedWithCode(1), literally("Error: " + path + ": Permission denied"));
    chmod(path.c_str(), 0600);
    EXPECT_EQ(read(), before);
    // The refusals above were the file's own: readable, the same user reads it.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) std::_Exit(3);
            std::_Exit(ini::getString(path, "DEFAULTS", "STARTJAHR", "1999") == "2020" ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    // A folder in the file's place is refused as well.
    std::string folder = dir + "/folder.ini";
    fs::create_directory(folder);
    EXPECT_FALSE(ini::putString("A", "k", "1", folder));
    EXPECT_TRUE(fs::is_directory(folder));
}

// A file that is there but cannot be read whole is no empty document: a
// lookup ends the process naming the file, the line (as the reader counts
// lines) and the reason, and the file is never rewritten. Only a missing
// file reads as empty.
TEST_F(IniTest, FileThatDoesNotReadWholeStopsALookup) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string text;
        std::size_t line;  // 0: a folder in the file's place
        std::string shown;  // after the path
    } cases[] = {
        {"NUL in a name", "[A]\nk=1\nD\0IFF_G=13\nm=2\n"s, 3, ", Zeile 3: \"D\\x00IFF_G=13\": NUL byte in the line"},
        {"NUL after a value, CR LF", "[A]\r\nk=1\r\n\r\nX=1\0\r\n"s, 4, ", Zeile 4: \"X=1\\x00\": NUL byte in the line"},
        {"NUL in a comment, lone CR", "[A]\r; a\0b\rk=1"s, 2, ", Zeile 2: \"; a\\x00b\": NUL byte in the line"},
        {"NUL after a byte-order mark", "\xEF\xBB\xBF[A]\0\nk=1\n"s, 1, ", Zeile 1: \"[A]\\x00\": NUL byte in the line"},
        {"a folder", "", 0, ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        if (c.line == 0) fs::create_directory(path);
        else write(c.text);
        ini::File f;
        EXPECT_FALSE(f.load(path));
        EXPECT_FALSE(f.missing());
        EXPECT_EQ(f.fault().line, c.line);
        EXPECT_EQ(f.faultText(path), path + c.shown);
        // Read in part: a file that opens; a folder is named by the lookup.
        EXPECT_EQ(ini::File().loadsInPart(path), c.line > 0);
        EXPECT_EXIT(get("A", "k"), ::testing::ExitedWithCode(1), literally("Error: " + path + c.shown));
        EXPECT_EXIT(ini::getString(path, "A", "k", "d"), ::testing::ExitedWithCode(1), literally(c.shown));
        EXPECT_FALSE(ini::putString("A", "k", "5", path));
        EXPECT_FALSE(ini::putString("A", nullptr, nullptr, path));
        if (c.line > 0) {
            EXPECT_EQ(read(), c.text);
        } else {
            EXPECT_TRUE(fs::is_directory(path));
        }
    }
    fs::remove_all(path);
    ini::File f;
    EXPECT_FALSE(f.load(path));
    EXPECT_TRUE(f.missing());
    EXPECT_FALSE(f.loadsInPart(path));
    EXPECT_EQ(get("A", "k"), "DEF");
    write("[A]\nk=1\n");
    EXPECT_FALSE(f.loadsInPart(path));
    EXPECT_FALSE(f.load(path + "/below.ini"));  // nothing below a file
    EXPECT_TRUE(f.missing());
}

// A fault names the file as given where it is plain (a backslash too), and
// written out where it holds a byte to write out.
TEST_F(IniTest, FaultsShowTheFileByOneRule) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"d\\e.ini", "d\\e.ini"},
        {"d\\e\x1b\xff.ini", "d\\\\e\\x1b\\xff.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string file = dir + "/" + c.name, shown = dir + "/" + c.shown;
        ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
        EXPECT_EXIT(ini::getString(file, "A", "k", "d"), ::testing::ExitedWithCode(1),
                    literally("Error: " + shown + ": not a regular file; an INI file must be one\n"));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ini::putString("A", "k=1", "2", file));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  shown + ": the name \"k=1\" cannot be written to an INI file\n");
    }
}

TEST_F(IniTest, WritesThroughSymbolicLink) {
    write("[A]\nk=1\n");
    chmod(path.c_str(), 0640);
    std::string link = dir + "/link.ini";
    fs::create_symlink(path, link);
    EXPECT_TRUE(ini::putString("A", "k", "2", link));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(), "[A]\nk=2\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
