// INI files with private-profile semantics: section and key names match
// without regard to case, blanks around names and values and one pair of
// enclosing quotes are dropped, the first of doubled keys wins. A rewrite
// keeps every other line as it was and replaces the file atomically.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ini {

class File {
public:
    // Why a load failed: the system's text of a failed open (a missing file
    // as well), or the line (from 1) where reading stopped, as far as it was
    // read, and the reason: "read error: <system text>", "NUL byte in the line".
    struct Fault {
        std::size_t line = 0;  // 0: the file could not be opened, or is a folder
        std::string text;
        std::string reason;
    };

    // Reads the file whole; false, with no line kept, when it is missing
    // (missing()) and when it is there but cannot be opened, is a folder,
    // fails to read or holds a NUL byte. A path that is neither a regular
    // file nor a folder (a FIFO, a pipe, a device) ends the process with
    // "Error: <path>: not a regular file; an INI file must be one".
    bool load(const std::string& path);
    // The refusal of such a path: "<path>: not a regular file; an INI file
    // must be one"; empty for a regular file, a folder or a missing path.
    static std::string notRegularText(const std::string& path);
    // Loads path: true when the file is there but does not read whole (a
    // read error, a NUL byte; fault() has the line); false when it loads and
    // when it cannot be opened (missing, refused, a folder), which a lookup
    // names.
    bool loadsInPart(const std::string& path);
    void parse(const std::string& text);
    std::string text() const;
    // The last load found no file (ENOENT, or a folder of its path is a file).
    bool missing() const { return missing_; }
    const Fault& fault() const { return fault_; }
    // The last load's fault as a message names it: "<path>: <reason>" for a
    // file that could not be opened, else readFaultText at its line.
    std::string faultText(const std::string& path) const;

    // Value of the first key of that name in the section; false when missing.
    bool get(const std::string& section, const std::string& key, std::string& value) const;
    // Names in file order, each once, spelled as first written.
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(const std::string& section) const;
    // Every key line of the section (all its headings) in file order, doubled
    // names included: name as written and value.
    std::vector<std::pair<std::string, std::string>> entries(const std::string& section) const;

    void set(const std::string& section, const std::string& key, const std::string& value);
    void removeKey(const std::string& section, const std::string& key);
    void removeSection(const std::string& section);

    // Writes a temporary file beside path and renames it over path.
    bool save(const std::string& path) const;

    // A name the writer can store so that it reads back as the same name:
    // no '[', ']', '=' or line end, and no leading ';'.
    static bool writableName(const std::string& name);

private:
    enum Kind { Other, Section, Key };
    struct Line {
        std::string raw;  // as read, without line end
        std::string eol;  // "\n", "\r\n" or "" for a last line without end
        Kind kind = Other;
        std::string name; // section or key name, trimmed
        std::string value;
    };
    std::string bom_;
    std::vector<Line> lines_;
    std::string eol_ = "\n";
    bool missing_ = false;
    Fault fault_;

    static Line parseLine(std::string raw, std::string eol);
    // Records the fault at byte at of text (its line as parse counts lines); false.
    bool refuse(const std::string& text, std::size_t at, std::string reason);
    // Index range [begin, end) of the lines of each section of that name.
    std::vector<std::pair<size_t, size_t>> sectionRanges(const std::string& section) const;
};

// Reads section/key of the file at path into buf (cut to size - 1 bytes);
// dflt when missing (null: empty). A null section lists the sections, a null
// key the keys of the section, each name followed by a zero byte and the list
// by another. Returns the number of bytes written without the last zero.
// Both getString end the process with "Error: <File::faultText>" when the
// file is there but does not read whole (File::load).
int getString(const char* section, const char* key, const char* dflt, char* buf,
              unsigned size, const std::string& path);
std::string getString(const std::string& path, const char* section, const char* key,
                      const char* dflt);
// Writes section/key = value; a null value removes the key, a null key the
// section. Returns false when the file cannot be written (also read-only),
// when a name is not writable, and when an existing file could not be read
// whole (it is then left as it is); the last two are reported as warnings.
bool putString(const char* section, const char* key, const char* value,
               const std::string& path);

}  // namespace ini
