// Rate-sum checks: does a sum of rates or quotas equal 1 within the model
// tolerance SUMTOL? A deviation is a warning naming the array, its indices
// (each + 1) and the sum; a match is a protocol line at level 5. The caller
// repairs the rates. Each returns 0 for a match, -1 below, +1 above.
#pragma once

// The comparison only (band 1 +- 2 SUMTOL for sums up to 2), no output.
int cmpSummeEins(double sum);
int checkSummeEins0(const char* name, double sum);
int checkSummeEins1(const char* name, double sum, int i);
int checkSummeEins2(const char* name, double sum, int i, int j);
int checkSummeEins3(const char* name, double sum, int i, int j, int k);

// C.DR4WA[.][q][cell] as shares over the external types for q in
// [first, last); a (q, cell) without out-migration gets equal shares.
void anteileDR4WA(int first, int last);
// C.DR4WA re-derived from C.DR3WA: each (q, cell) keeps the split over the
// external types that C.DR4WA had and takes the total of C.DR3WA[q][cell].
void UAAWA();
// The stayers on the diagonal of C.DR4FB into the protocol: their sums per
// type at level 2 ("BR1SUM"), the cells at level 3 ("HDS"); nothing for
// sparse flows.
void protHDS();
