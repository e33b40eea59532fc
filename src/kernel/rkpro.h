// The forecast run: run header, parameter protocol, file table, Monte-Carlo
// engine, the period loop and the closing section of the protocol.
#pragma once
#include <string>

#include "model/nxxf4.h"

class Vorcor;

// 0 after a clean run, 1 after an error (reported and caught here).
int RKPRO(Vorcor* kernel);
// Header lines of the run: server software, machine report, time, run folder.
void protRunHeader();
// The label of a period: the year with twelve months per period, else the
// calendar year times 100 plus the period within it (STARTJAHR - 1: the start).
int labelJahresabschnitt(int period);
// "31.12.<year> 24:00".
std::string stichtagText(int year);
// The protocol line of a population total at the end of a period.
void protBevSumme(int period, double sum);
// Writes the population at the end of the period C.JAHR, labelled label, to
// "gem<year>.csv" (one "gem.csv" of the whole run with $GEMALL) and notes
// the year file in C.gemWritten for the time series.
void writePopulationFile(const NXXF4& population, int label);
// Empties the arrays of one period; the carried population C.BGEM and the
// area table (releaseAreaTable) stay.
void clearPeriodArrays();
