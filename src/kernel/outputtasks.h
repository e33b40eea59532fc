// The three output tasks of a period end: the balance per area (tables 40
// and 41), the movements per cell (table 49, or bew01.csv .. bew16.csv in
// sparse storage) and the movements by DIFF_G group (table 50). They only
// read the period's data and run side by side when the parallel switch is on;
// they open no trace region (trace regions belong to the main thread).
#pragma once
#include <cstdio>
#include <vector>

#include "kernel/aggregate.h"
#include "kernel/births.h"
#include "kernel/periodend.h"

// The sums of the matrices the tasks use (addBewegungen takes them).
BewSumsWanted bewSumsWanted();
// One parallel invoke of the three tasks; returns when all have finished.
// sums: those addBewegungen took; the tasks get the others walked
// (bewAreaSums, bewGroupSums).
void runAusgabeTasks(const GeburtenTabelle& DG3G, const BewMatrix* list, int n, NXXF4& BG41,
                     const BewSums& sums = {});
// ABEWGEM: the balance of every area.
void writeBewGem(const GeburtenTabelle& DG3G, const BewMatrix* list, int n, NXXF4& BG41, const BewSums& sums = {});
// ABEW: the movements of every cell.
void writeBew(const GeburtenTabelle& DG3G, const BewMatrix* list, int n);
// DIFF_G: the movements by group, BG, GG and age as DIFF_BG/GG/AG ask.
void writeBewAgg(const GeburtenTabelle& DG3G, const BewMatrix* list, int n, const BewSums& sums = {});
// bewNN.csv of column k in the run folder: begun with its header at its
// first open in the run, appended later. 0 or the system's error number.
int openBewFile(std::FILE** out, int k);
void removeBewFile(int k);
// Start year: drops the value labels of absent matrices from table id's
// header; returns the number dropped (0 in later years).
int dropAbsentColumns(int id, const BewMatrix* list, int n);
