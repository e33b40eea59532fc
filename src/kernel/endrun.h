// The end of a forecast run: unused area codes, the summary charts drawn by
// gnuplot, the pyramid links and the closed and split flow file.
#pragma once
#include <cstdio>

class Vorcor;

// The whole end of run, once after the last period. An error (a flow file
// that cannot be closed) throws like every run error. The flow split takes
// the types of the last period's area table, which the end releases.
void cleanUpPrognose(Vorcor* kernel);
// Releases the area table (C.reftypSaetze, C.raCodes): at every period's
// end but the last, whose table stays for the end of the run, and after a
// run that failed, before its time series.
void releaseAreaTable();
// Closes the flow file name (AUSGABE_BINNEN_MATRIX 2 to 6) and splits it into
// "_weg" and "_zu" by area; 2 to 4 then delete the combined file. A failed
// close, or a split that cannot read the file to its end, keeps the combined
// file and is an error.
void closeGstrom(Vorcor* kernel, std::FILE*& file, const char* name);
// Deletes run folder + "/" + name + ".csv".
void removeRunFile(const char* name);

// Charts of the control totals (PLOT_DATEN above 1) and of the fertility series.
void plotEckwert(const char* name, const char* label);
void plotEckwerte();
void plotZGZ();
// The aggregated-population ("agg*.csv") and aggregated-movement
// ("bewgemagg*.csv") charts of the run folder.
void plotAggregates();
void plotMovements();

// Settings lines of every chart: the terminal line (built per call), the
// separator and decimal lines (built at their first use, kept for the process).
const char* plotDecimalSign();
const char* plotDatafileSeparator();
const char* plotTerminal();
