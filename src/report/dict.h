// The message dictionary: maps keys to the texts of one language, read from
// "datadict_<lang>.xml" of the run-time folder. Format strings refer to keys as "@key;".
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace DD {

// Reads appDir() + "datadict_" + lang + ".xml" into the dictionary, appending
// to what is there. variants: element names of enabled text variants, ended by
// a null pointer, or null for none. A file that cannot be opened or parsed
// shows a message box. Returns 0 when the file was opened and read (a parse
// error included), else the error number of the failed open or read.
int load(const char* lang, const char* const* variants = nullptr);
// The start of every tool that reads the run-time folder: finds it
// (findAppDir) and loads its dictionary. Without a run-time folder (then the
// line ends with help: what sets the working folder), or with a dictionary
// that cannot be opened, one line "tool: ..." on standard error names the
// paths tried; the result is false and the tool stops before it writes anything.
// With stop given, it prints those lines and load's boxes (each as
// "caption: text") in place of standard error.
using LinePrinter = void (*)(const std::string& line);
bool loadRunTime(const char* tool, const char* lang, const char* const* variants, const char* help,
                 LinePrinter stop = nullptr);
// Where a read error stopped the parse: its line and that line's text read so far.
struct ReadFault {
    std::size_t line = 0;
    std::string text;
};
// The same parse from a stream the caller opens and closes; returns 1 after a
// parse error (the error line goes to the echo stream) or a read error (into
// readFault, when given), 0 otherwise.
int loadStream(std::FILE* file, const char* lang, const char* const* variants = nullptr,
               ReadFault* readFault = nullptr);
void clear();

// Text of key past one leading '~'; a missing key is stored as "[key]".
// Results stay valid until the dictionary is cleared or loaded again.
const char* getKey(const char* key);
// As getKey, but a missing key is stored with defaultText.
const char* getKeyOr(const char* key, const char* defaultText);

// Copies src into dst (size bytes, terminator included) with every "@key;"
// replaced by its expanded text ('~' dropped) or by "[key]" when missing.
// Returns 1 when at least one reference was found. Never inserts.
int expKey(char* dst, std::size_t size, const char* src);
// expKey into a string of at most cap - 1 bytes.
std::string expand(std::string_view src, std::size_t cap = 1028);

const char* language();
void setEcho(std::FILE* file, int on);

// Expat callbacks (user data: the nesting depth of the running load).
void onStart(void* depth, const char* name, const char** attrs);
void onEnd(void* depth, const char* name);
void onText(void* depth, const char* text, int len);

}  // namespace DD
