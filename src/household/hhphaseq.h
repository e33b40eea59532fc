// The quota phase of the household tool: person records of "dstbest.txt" in
// groups of one address to the households, their sums to the quotas, and the
// outputs q.csv, zqa.csv, hdo.csv, hnws.csv and the record dumps.
#pragma once
#include <cstddef>
#include <string>

// Path (pathSize bytes) of the input and its name: the target of the shortcut
// "dstbest.txt.lnk" when it resolves (name "dstbest.txt.lnk"), else
// Directory + "dstbest.txt".
void openDstbestTxt(char* path, std::size_t pathSize, char* name, std::size_t nameSize);
// The record text of a line as read (without its line end, at most 350
// characters): a short line is blank-filled to 350 characters with "*" last;
// the line end follows.
std::string hhSatzAusZeile(const char* zeile, std::size_t laenge);
