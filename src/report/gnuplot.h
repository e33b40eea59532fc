// Driving gnuplot: a pipe into a running gnuplot, or a command file in the
// application data directory that gnuplot runs when the stream is closed.
// gnuplot is started with an argument vector, never through a shell.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// The program to start: gnuplotDir + "gnuplot64/bin/gnuplot" when that file
// exists, else "gnuplot" to be looked up along PATH. At level > 2 the search
// is traced into prot.
std::string gnuplotCommand(std::FILE* prot, int level, const char* gnuplotDir);
// The command file of a chart: appDataDir + "/plt" + name + ".txt".
void plotFileName(char* buf, std::size_t size, const char* name);
// The stream for a chart's commands (command file or pipe by plotSaveCmd);
// null when it cannot be opened (the caller reports it).
std::FILE* plotOpen(std::FILE* prot, int level, const char* gnuplotDir, const char* name);
std::FILE* plotOpenPipe(std::FILE* prot, int level, const char* gnuplotDir);
// Ends a chart: 0 for a null plot; pipe: gnuplot's exit status; command
// file: the status of plotRunFile.
int plotClose(std::FILE* prot, int level, std::FILE* plot, const char* gnuplotDir, const char* name);
// Closes the command file, runs gnuplot on it and copies gnuplot's error
// output (without "decimal_sign" lines) into prot; returns gnuplot's status.
int plotRunFile(std::FILE* prot, int level, std::FILE* plot, const char* gnuplotDir, const char* name);

// Text for a gnuplot string in single quotes: ' doubled, control characters dropped.
std::string plotEscapeSingle(std::string_view text);
// A chart's title or label in single quotes: the text shown by the one rule
// (visibleText), so that a name's tab, line feed or stray byte is written
// out as its page shows it, then escaped by plotEscapeSingle.
std::string plotTitle(std::string_view text);
// A path for a gnuplot string in single quotes, every byte as it is but '
// doubled, so that gnuplot opens the file the path names; false (and out
// left alone) for a path with a line feed or NUL byte, which no gnuplot
// command holds.
bool plotPathSingle(std::string_view path, std::string* out);
// Text for a gnuplot string in double quotes: " and \ escaped, backquotes and
// control characters dropped.
std::string plotEscapeDouble(std::string_view text);
