// Named constants from "App/constant.csv", converted without regard to the locale.
#include "report/constants.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>

#include "base/format.h"
#include "base/os.h"
#include "base/visible.h"
#include "report/csv.h"
#include "report/message.h"

// Keeps a process-wide table of named texts and turns them into numbers on demand with
// std::from_chars. A file read stores each value as text and, beside it, the line it came from;
// the numeric getters look at both, because a bad value from the file is reported by its line and
// any other through a format string. The setters replace the text and drop the line, so the two
// maps stay in step. Conversion happens at each get, so a malformed number surfaces there and not
// while reading.
std::unordered_map<std::string, std::string> constantTable;

namespace {

constexpr unsigned kValueField = 1;  // after the key

// The line of each key the file set, and the file.
std::unordered_map<std::string, ConstantLine> constantLines;
std::string constantsPath;
// True before any read; a failure clears it and only a read that reaches its end sets it again.
bool readWhole = true;

}  // namespace

int readConstantCsv(const char* path, std::string* error, ConstantsFault* fault) {
    auto fail = [&](int code, ConstantsFault found, const std::string& text) {
        readWhole = false;
        if (error) *error = text;
        if (fault) *fault = std::move(found);
        return code;
    };
    FILE* f = os::openInput(path);
    if (!f) {
        const std::string reason = os::inputErrorText(errno);
        return fail(errno, {0, "", reason}, formatChecked("%s: %s", visibleText(path), reason));
    }
    // Set only once the file is open, so a failed open leaves the path that later warnings name
    // unchanged.
    constantsPath = path;
    CsvReader rd(f, ";");
    // A comment longer than the buffer is cut instead of ending the read; a key or value over 255
    // bytes still ends it.
    rd.longComments = true;
    char buf[256];
    std::string key, cut;
    int r;
    while ((r = rd.nextField(buf, sizeof buf)) >= 0) {
        if (rd.inComment) continue;
        // A last line that ends before its value, or in it empty, was cut by its writer.
        if (csvLineCut(rd, r, kValueField + 1)) {
            // r is still a terminator here, not kEof, so the check after the loop treats the break
            // as a failure; a non-empty cut then supplies the reason.
            cut = csvCutReason(rd, kValueField + 1);
            break;
        }
        if (rd.fieldIndex == 0) {
            key = buf;
        } else if (rd.fieldIndex == kValueField) {
            // The key is kept from field 0 of the same line. "a;5;note" stores "5" under a and
            // ignores the third field; a repeated key takes its last value.
            constantTable[key] = buf;
            constantLines[key] = {rd.lineNumber(), rd.currentLine()};
        }
    }
    if (r != CsvReader::kEof) {
        // The keys after the line would go unread.
        const int code = r == CsvReader::kReadError ? (errno ? errno : EIO) : kConstantsMalformed;
        // Must run before fclose, since currentLine rereads the line from the stream.
        ConstantsFault found{rd.lineNumber(), rd.currentLine(), cut.empty() ? rd.errorText(r) : cut};
        std::fclose(f);
        const std::string text = readFaultText(path, found.line, found.text, found.reason);
        return fail(code, std::move(found), text);
    }
    if (std::fclose(f) != 0) {
        int err = errno ? errno : EIO;
        const std::string reason = formatChecked("close: %s", std::strerror(err));
        return fail(err, {0, "", reason}, formatChecked("close %s: %s", visibleText(path), std::strerror(err)));
    }
    readWhole = true;
    return 0;
}

bool constantsReadWhole() { return readWhole; }

ConstantLine constantLine(const char* key) {
    const auto it = constantLines.find(key);
    return it == constantLines.end() ? ConstantLine{} : it->second;
}

// The pointer stays valid while other keys are inserted, but not once this key's text is replaced.
const char* getstr(const char* key) { return constantTable[key].c_str(); }

namespace {

const char* errText(std::errc ec) {
    if (ec == std::errc::invalid_argument) return "invalid argument";
    if (ec == std::errc::result_out_of_range) return "result out of range";
    return "";
}

// The conversion of text as a whole: value (0 when out of range) and the
// end of what converted.
template <class T>
std::from_chars_result convertWhole(const std::string& text, T& value) {
    // from_chars leaves value untouched when nothing converts, so empty text gives 0.
    value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec == std::errc::result_out_of_range) value = 0;
    return r;
}

// Looks up without inserting. An absent key leaves out untouched, but "12abc" sets it to 12 and
// still returns false.
template <class T>
bool numberOf(const char* key, T& out) {
    const auto it = constantTable.find(key);
    if (it == constantTable.end()) return false;
    const auto r = convertWhole(it->second, out);
    return r.ec == std::errc() && r.ptr == it->second.data() + it->second.size();
}

// Converts text as a whole; on failure or a rest reports: naming the line
// of a key the file set and the key in words, else with fmt.
template <class T>
T convert(const char* key, const char* fmt) {
    const std::string& text = constantTable[key];
    const char* last = text.data() + text.size();
    T value;
    auto [ptr, ec] = convertWhole(text, value);
    if (ec == std::errc() && ptr == last) return value;
    if (const auto at = constantLines.find(key); at != constantLines.end()) {
        const char* what = text.empty()                            ? "empty"
                           : ec == std::errc::result_out_of_range ? "out of range"
                           : std::is_integral_v<T>                 ? "not a whole number"
                                                                   : "not a number";
        const std::string reason =
            formatChecked("%s: %s, read as %.15g", visibleText(key), what, static_cast<double>(value));
        message(2, "%s", readFaultText(constantsPath, at->second.line, at->second.text, reason));
        return value;
    }
    // Code 0 means a number was read but text remained: "1,5" as double gives 1 with the rest
    // ",5".
    int code = ec == std::errc() ? 0 : static_cast<int>(ec);
    const std::string_view rest(ptr, static_cast<std::size_t>(last - ptr));
    message(2, fmt, value, key, visibleText(text), visibleText(rest), code, errText(ec));
    return value;
}

}  // namespace

double getd(const char* key) {
    return convert<double>(key, "constant.csv: %g=getd(%s;%s) unparsed(%s) err(%d:%s)");
}

int geti(const char* key) {
    return convert<int>(key, "constant.csv: %d=geti(%s;%s) unparsed(%s) err(%d:%s)");
}

bool constantNumber(const char* key, double& out) { return numberOf(key, out); }

bool constantNumber(const char* key, int& out) { return numberOf(key, out); }

void setstr(const char* key, const char* text) {
    constantTable[key] = text ? text : "";
    // Later warnings must not blame a file line for a text set by the program.
    constantLines.erase(key);
}

void setd(const char* key, double value) {
    // The shortest form of a double needs at most 24 characters, so 32 bytes suffice.
    char buf[32];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    constantTable[key] = ec == std::errc() ? std::string(buf, ptr) : std::string();
    constantLines.erase(key);
}
