// The makro mode's workers: per-year stock and movement tables, the layout
// description files, and the outer types of moves across the border.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/satz.h"
#include "tools/dsttabellen.h"

class Dstmak;
struct DstProt;

// Writes dir + name, one line per field, unless something is there (links
// followed); 1 when written. -1 when the look fails other than with "not
// there" (a link loop, a folder that may not be searched): reported in prot
// and prot.tmp as a failure of the run.
int writeSatzLayout(DstProt* prot, const std::string& dir, const char* name, const std::vector<SatzFeld>& fields);

// One stock file: tables bestand and dsg of its report year; areaCounts gets
// the records per area key. False when a fault of the file stopped the run
// (no tables).
bool makroBestand(Dstmak& tool, const char* dir, const char* file, std::map<int, int>& areaCounts,
                  const std::string& r02Spec, int& stockFileCount);
// One movement file: the eight movement tables. 1 when this call read
// reftya.csv, -1 when a fault of reftya.csv or of the file stopped the run
// (no tables).
int makroBewegung(Dstmak& tool, const char* dir, const char* file, RohTabelle& aussenTypen, int w40dst,
                  int& moveFileCount);
// Reads outer key -> type from dir/name; 1 when the file could be opened
// and was read whole, 0 when it is not there, -1 after a fault that is
// reported as a failure of the run: a file there that cannot be opened
// (refused, a link loop, a socket), a key or type that is no whole number
// (an empty cell is 0), a field longer than 255 bytes, a read error of the
// reader, a last line cut before its type. Comment lines may be of any
// length; a line of its key alone stores nothing, with a warning.
int readReftya(DstProt* prot, const char* dir, const char* name, RohTabelle& aussenTypen);
// Type of an outer key; a key missing from the map is stored with its type
// (the key itself for a negative w40dst, else 1) and flagged.
int aussenTyp(RohTabelle& aussenTypen, int64_t key, int w40dst);
