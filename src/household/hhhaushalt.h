// Households from person records: the record group of one address is ordered
// by household number, records outside the household statistics are counted
// and set aside, residents are tallied per area, and every household goes to
// the classification. Also the record helpers of the quota phase and the
// output of records with their household values into the record dumps.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "records/satz.h"

// The record dumps of the quota phase; a file not asked for stays null.
struct MicroDateien {
    std::FILE* u = nullptr;  // "dstbestu.txt": records with PDO and HDO
    std::FILE* a = nullptr;  // "dstbesta.txt": key and household block
    std::FILE* c = nullptr;  // "dstbestc.txt": record with the block before its last character
};

// Household values of a record's dump line; -1 is unset (written as blanks).
struct HhWerte {
    int hhw = 0, pdom = 0, hk = 0, hp = 0, hn = 0, hv = 0;
    int hpwa = 0, hpma = 0, he1a = 0, he3a = 0;
};

// Records left out of the households, counted over the quota phase.
extern int anzahlW04Neun;
extern int anzahlW04Filter;
extern int anzahlKernsNull;
void hhResetSatzState();

// Order of a record group: HHNR as text, then RN1 as text.
bool hhnrRn1Kleiner(const std::string& a, const std::string& b);

// One record group: ordered (stably) in place, households handed to
// klassifiziereHaushalt, excluded records written with zero values.
void readHaushalte(std::vector<std::string>& gruppe, int* gruppen, int* haushalte, const MicroDateien& dumps);

// G2T position of the record's area; negative (with a warning) when the key has no entry.
int gebietVonSatz(const char* satz);
// Writes wert right-aligned with leading zeros (last digits kept); a negative value as blanks.
void setzeSatzFeld(const SatzFeld& feld, std::string& satz, int wert);
// The 23 characters HHW .. HE3A of the household block.
std::string haushaltBlock(const HhWerte& w);
// Writes PDO and HDO into the record and the record to the dumps that the
// bits 1, 2, 4 of modus ask for; nothing for modus 0 or below.
void ausgabeMicroSatz(const MicroDateien& dumps, std::string& satz, int modus, int pdo, int hdo, const HhWerte& w);
// The field's characters equal those of text (up to the end of text).
bool satzFeldGleich(const char* satz, const SatzFeld& feld, const char* text);
// A value outside [min, max] is warned about and replaced by ersatz.
void pruefeBereich(const char* name, int* wert, int min, int max, int ersatz);

// The record fields of the household tool, looked up once.
struct HhSatzFelder {
    const SatzFeld &RN1, &R02, &W01, &P02, &P03, &P05, &KERNS, &HHNR, &HZUO, &HPAAR, &HELT, &HVOR, &HNACH,
        &W04, &Z02, &A01, &A03, &A06, &A07, &PDO, &HDO, &R02U2;
};
const HhSatzFelder& hhSatzFelder();
