// INI engine with private-profile semantics; rewrites go through a temporary file.
#include "base/ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diag.h"
#include "base/format.h"
#include "base/os.h"
#include "base/visible.h"

namespace ini {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs; a string of nothing but blanks ends with b == e and gives an empty
// one.
std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Folds A to Z only, whatever the locale, so names with other letters match only when those bytes
// are identical.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Compares by same, so "Key" and "KEY" count as one name and the spelling that came first stays.
void addUnique(std::vector<std::string>& v, const std::string& name) {
    for (const auto& n : v)
        if (same(n, name)) return;
    v.push_back(name);
}

// One line of a value: line ends inside a value would split the file.
std::string oneLine(const std::string& s) {
    // Each line end byte becomes one space, so "a\r\nb" turns into "a", two spaces and "b".
    std::string r = s;
    for (char& c : r)
        if (c == '\r' || c == '\n') c = ' ';
    return r;
}

}  // namespace

// raw and eol keep the line exactly as read, and text() writes only those two; name and value are
// derived for lookups. A line that is neither heading nor key stays Other: it is written back but
// no lookup finds it.
File::Line File::parseLine(std::string raw, std::string eol) {
    Line l;
    l.raw = std::move(raw);
    l.eol = std::move(eol);
    std::string t = trim(l.raw);
    // A ';' marks a comment only at the start of the line; after a value it is part of the value.
    if (t.empty() || t[0] == ';') return l;
    if (t[0] == '[') {
        // Text after the first ']' is ignored. Without a ']' the line is no heading, so the keys
        // below it still belong to the section above.
        std::size_t close = t.find(']');
        if (close == std::string::npos) return l;
        l.kind = Section;
        l.name = trim(t.substr(1, close - 1));
        return l;
    }
    // The first '=' splits the line: "a=b=c" is key "a" with value "b=c".
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) return l;
    std::string name = trim(t.substr(0, eq));
    if (name.empty()) return l;
    std::string value = trim(t.substr(eq + 1));
    // The size test keeps a lone quote from matching itself. Trimming came first, so blanks inside
    // the quotes survive: "\" x \"" yields " x ".
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    l.kind = Key;
    l.name = std::move(name);
    l.value = std::move(value);
    return l;
}

void File::parse(const std::string& text) {
    lines_.clear();
    bom_.clear();
    std::size_t pos = 0;
    // The mark is skipped so that a heading on the first line is recognised, and kept in bom_ so
    // that text() writes it back.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bom_ = text.substr(0, 3);
        pos = 3;
    }
    // Lines end in LF, CR LF or a lone CR; new lines get the most common end.
    std::size_t crlf = 0, lf = 0, cr = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        std::string raw = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        std::string eol;
        // Only the last line can lack an end, and its eol stays empty; a text that ends in a line
        // end adds no empty line after it.
        if (end == std::string::npos) {
            pos = text.size();
        } else if (text[end] == '\n') {
            eol = "\n";
            ++lf;
        } else if (end + 1 < text.size() && text[end + 1] == '\n') {
            eol = "\r\n";
            ++crlf;
        } else {
            eol = "\r";
            ++cr;
        }
        if (end != std::string::npos) pos = end + eol.size();
        lines_.push_back(parseLine(std::move(raw), std::move(eol)));
    }
    // CR LF wins a tie with CR but not with LF: 2 CR LF and 2 LF give LF. A text without line ends
    // gives LF too.
    eol_ = crlf > lf && crlf >= cr ? "\r\n" : cr > lf ? "\r" : "\n";
}

namespace {

// An INI file is opened again at every lookup and may be rewritten: a FIFO,
// pipe or device could not give its text twice, and the process would wait
// for a writer. It ends the process, naming the file.
void refuseUnlessRegular(const std::string& path) {
    const std::string refusal = File::notRegularText(path);
    if (refusal.empty()) return;
    os::showBox(refusal, "Error");
    std::exit(1);
}

// A lookup in a file read in part would take a default for a key that the
// file holds: a file that is there but cannot be read whole ends the
// process, naming the file, the line and the reason.
void loadWhole(File& f, const std::string& path) {
    // A missing file passes as an empty document, so the lookup that follows takes its default.
    if (f.load(path) || f.missing()) return;
    os::showBox(f.faultText(path), "Error");
    std::exit(1);
}

// Appends the rest of f to text; 0, or the errno of a failed read.
int readRest(std::FILE* f, std::string& text) {
    // Cleared so that a value left by an earlier call is not taken for the reason of this failure;
    // EIO stands in when the read sets none, which keeps the result nonzero.
    errno = 0;
    char buf[8192];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    return !std::ferror(f) ? 0 : errno ? errno : EIO;
}

}  // namespace

bool File::refuse(const std::string& text, std::size_t at, std::string reason) {
    std::size_t line = 1, begin = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (std::size_t i = begin; i < at; ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        // CR LF is one line end here as in parse; counted twice, it would shift the reported line
        // number.
        if (text[i] == '\r' && i + 1 < at && text[i + 1] == '\n') ++i;
        ++line;
        begin = i + 1;
    }
    const std::size_t end = text.find_first_of("\r\n", at);
    fault_ = {line, text.substr(begin, end == std::string::npos ? std::string::npos : end - begin), std::move(reason)};
    return false;
}

// The state of an earlier load is dropped first, so a failed load leaves no lines that a lookup
// could find.
bool File::load(const std::string& path) {
    lines_.clear();
    bom_.clear();
    missing_ = false;
    fault_ = {};
    refuseUnlessRegular(path);
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // Copied at once, because the calls below may change errno.
        const int err = errno ? errno : EIO;
        missing_ = os::isAbsence(err);
        fault_.reason = std::strerror(err);
        return false;
    }
    std::string text;
    const int err = readRest(f, text);
    std::fclose(f);
    // A folder opens, but reads nothing.
    if (err == EISDIR && text.empty()) {
        // The fault's line stays 0, which makes faultText name only path and reason and
        // loadsInPart return false.
        fault_.reason = std::strerror(err);
        return false;
    }
    // The bytes read before the error are still in text, so its end marks the line where reading
    // stopped.
    if (err) return refuse(text, text.size(), formatChecked("read error: %s", std::strerror(err)));
    // Checked before parse, so no name can hold the zero byte that separates the names in
    // getString's lists.
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
        return refuse(text, nul, "NUL byte in the line");
    parse(text);
    return true;
}

// Only refuse sets a line above 0, so the line tells a partial read from a file that did not open.
bool File::loadsInPart(const std::string& path) { return !load(path) && fault_.line > 0; }

std::string File::notRegularText(const std::string& path) {
    if (!os::isSpecialFile(path)) return {};
    return visibleText(path) + ": not a regular file; an INI file must be one";
}

std::string File::faultText(const std::string& path) const {
    if (fault_.line == 0) return visibleText(path) + ": " + visibleText(fault_.reason);
    return readFaultText(path, fault_.line, fault_.text, fault_.reason);
}

// Expects a trimmed name: with a blank in front, a leading ';' would pass here and yet read back
// as a comment.
bool File::writableName(const std::string& name) {
    if (!name.empty() && name[0] == ';') return false;
    return name.find_first_of("[]=\r\n") == std::string::npos;
}

// Joins the stored pieces unchanged, so a parsed and unedited document comes out byte for byte;
// putString relies on this to detect a change.
std::string File::text() const {
    std::string s = bom_;
    for (const auto& l : lines_) s += l.raw + l.eol;
    return s;
}

std::vector<std::pair<std::size_t, std::size_t>> File::sectionRanges(const std::string& section) const {
    std::vector<std::pair<std::size_t, std::size_t>> r;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind != Section || !same(lines_[i].name, section)) continue;
        std::size_t e = i + 1;
        while (e < lines_.size() && lines_[e].kind != Section) ++e;
        r.emplace_back(i + 1, e);
        // The loop's ++i then lands on the heading that ended this range, so it is examined too.
        i = e - 1;
    }
    return r;
}

// Leaves value untouched when nothing matches.
bool File::get(const std::string& section, const std::string& key, std::string& value) const {
    for (auto [b, e] : sectionRanges(section))
        for (std::size_t i = b; i < e; ++i)
            if (lines_[i].kind == Key && same(lines_[i].name, key)) {
                value = lines_[i].value;
                return true;
            }
    return false;
}

std::vector<std::string> File::sections() const {
    std::vector<std::string> v;
    for (const auto& l : lines_)
        if (l.kind == Section) addUnique(v, l.name);
    return v;
}

std::vector<std::string> File::keys(const std::string& section) const {
    std::vector<std::string> v;
    for (auto [b, e] : sectionRanges(section))
        for (std::size_t i = b; i < e; ++i)
            if (lines_[i].kind == Key) addUnique(v, lines_[i].name);
    return v;
}

std::vector<std::pair<std::string, std::string>> File::entries(const std::string& section) const {
    std::vector<std::pair<std::string, std::string>> v;
    for (auto [b, e] : sectionRanges(section))
        for (std::size_t i = b; i < e; ++i)
            if (lines_[i].kind == Key) v.emplace_back(lines_[i].name, lines_[i].value);
    return v;
}

// Replaces the first matching key, the same one get finds; later doubles stay as they are.
// Otherwise a new key line is added.
void File::set(const std::string& section, const std::string& key, const std::string& value) {
    std::string v = oneLine(value);
    auto ranges = sectionRanges(section);
    for (auto [b, e] : ranges)
        for (std::size_t i = b; i < e; ++i)
            if (lines_[i].kind == Key && same(lines_[i].name, key)) {
                std::string eol = lines_[i].eol;
                // The name keeps the spelling in the file, but the line is built anew: blanks
                // around the name and quotes around the old value are gone.
                lines_[i] = parseLine(lines_[i].name + "=" + v, eol);
                return;
            }
    // Without an end on the last line, an appended line would run on in the same line.
    if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = eol_;
    Line kl = parseLine(key + "=" + v, eol_);
    if (ranges.empty()) {
        lines_.push_back(parseLine("[" + section + "]", eol_));
        lines_.push_back(kl);
        return;
    }
    // After the last key of the section, or right after its heading.
    auto [b, e] = ranges.front();
    // Blank lines and comments after the last key stay behind the new one: for [a], x=1, an empty
    // line and [b], at becomes 2.
    std::size_t at = b;
    for (std::size_t i = b; i < e; ++i)
        if (lines_[i].kind == Key) at = i + 1;
    if (at > 0 && lines_[at - 1].eol.empty()) lines_[at - 1].eol = eol_;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), kl);
}

// Removes every double under all headings of the section; if one stayed, get would find it next.
void File::removeKey(const std::string& section, const std::string& key) {
    auto ranges = sectionRanges(section);
    // Works from the back, so an erased line shifts only indexes already visited.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        for (std::size_t i = it->second; i-- > it->first;)
            if (lines_[i].kind == Key && same(lines_[i].name, key))
                lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
}

// Takes each heading, hence first - 1, and everything up to the next heading, comments included.
// Back to front keeps the earlier ranges valid.
void File::removeSection(const std::string& section) {
    auto ranges = sectionRanges(section);
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(it->first - 1),
                     lines_.begin() + static_cast<std::ptrdiff_t>(it->second));
}

bool File::save(const std::string& path) const { return os::replaceFile(path, text()); }

int getString(const char* section, const char* key, const char* dflt, char* buf,
              unsigned size, const std::string& path) {
    if (!buf || size == 0) return 0;
    File f;
    loadWhole(f, path);
    // A null section decides first; key is then ignored.
    if (!section || !key) {
        std::vector<std::string> names = section ? f.keys(section) : f.sections();
        std::string list;
        for (const auto& n : names) {
            list += n;
            list += '\0';
        }
        // Names "a" and "bc" make a list of 5 bytes with their zeros, so size 6 holds it whole and
        // 5 is returned.
        if (list.size() + 1 <= size) {
            std::memcpy(buf, list.data(), list.size());
            buf[list.size()] = 0;
            return static_cast<int>(list.size());
        }
        // Cut: the list still ends with two zero bytes.
        if (size < 2) {
            buf[0] = 0;
            return 0;
        }
        // With size 5 the same list is cut to its first 3 bytes, two zeros follow and 3 is
        // returned. The list has at least size - 1 bytes here, so the copy stays within it.
        std::memcpy(buf, list.data(), size - 2);
        buf[size - 2] = 0;
        buf[size - 1] = 0;
        return static_cast<int>(size - 2);
    }
    std::string v;
    // The default applies only when the key is absent; a key with an empty value returns the empty
    // text.
    if (!f.get(section, key, v)) v = dflt ? dflt : "";
    return static_cast<int>(copyCut(buf, size, v));
}

// Lists nothing: a null section or key gives the default, though the file is still loaded first
// and may end the process.
std::string getString(const std::string& path, const char* section, const char* key,
                      const char* dflt) {
    File f;
    loadWhole(f, path);
    std::string v;
    if (section && key && f.get(section, key, v)) return v;
    return dflt ? dflt : "";
}

bool putString(const char* section, const char* key, const char* value, const std::string& path) {
    if (!section) return false;
    // Names are checked trimmed because parseLine trims them on reading; a null key is skipped,
    // since it asks for the section's removal.
    for (const char* name : {section, key})
        if (name && !File::writableName(trim(name))) {
            diag::report(2, "%s: the name \"%s\" cannot be written to an INI file", visibleText(path),
                         visibleInQuotes(name));
            return false;
        }
    File f;
    if (!f.load(path) && !f.missing()) {
        // Never save a document that lacks part of the file.
        diag::report(2, "%s; it is not rewritten", f.faultText(path));
        return false;
    }
    // An edit that changes nothing, such as removing an absent key, counts as success without a
    // write, so it does not create a missing file either.
    std::string before = f.text();
    // The null key is tested first, so value plays no part when a section is removed.
    if (!key) f.removeSection(section);
    else if (!value) f.removeKey(section, key);
    else f.set(section, key, value);
    if (f.text() == before) return true;
    return f.save(path);
}

}  // namespace ini
