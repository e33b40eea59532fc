// Command-line option parser with the classic BSD semantics: scanning starts
// at optind (0 is an ordinary index), arguments are never reordered and the
// scan stops at the first operand or at "--".
// Kept in its own namespace so that the C library's getopt and its globals
// never collide with these.
#pragma once

namespace cli {

extern int optind;    // next element of argv to scan
extern int opterr;    // non-zero: print the two error messages
extern int optopt;    // option character examined last
extern char* optarg;  // argument of the option returned last (points into argv)

// The next option character; '?' for an unknown letter or a missing argument
// (':' for a missing argument when optstring begins with ':'); -1 at the end.
int getopt(int argc, char** argv, const char* optstring);

// True when an argument before "--" is "-h" or "--help": the tool then
// prints its help text to standard output and ends with exit code 0.
bool helpAsked(int argc, char** argv);

}  // namespace cli
