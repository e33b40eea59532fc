// Registry of the built-in functions of the expression language and the
// numeric and logical built-ins.
#pragma once
#include <string>
#include <unordered_map>

#include "expr/value.h"

// The 46 built-ins by name; built on first use and never changed.
const std::unordered_map<std::string, StkHandler>& builtinFunctions();
// Handler of a name, or null.
StkHandler findBuiltin(const char* name);
// Name of a handler, or null.
const char* builtinName(StkHandler h);

// Numeric and logical built-ins.
void StkAnd();
void StkCeil();
void StkCos();
void StkEq();
void StkExp();
void StkFloor();
void StkGauss();
void StkGt();
void StkHadwiger();
void StkIf();
void StkLine();
void StkLine2p();
void StkLog();
void StkLog10();
void StkLt();
void StkMax();
void StkMin();
void StkNot();
void StkOr();
void StkPi();
void StkPow();
void StkRand();
void StkSin();
void StkSqrt();
void StkTan();
void StkWeibull();

// Row context and user variables.
void StkIx();
void StkDim();
void StkLet();
void StkSkip();

// Data, control and keyed-table built-ins (builtins_data.cpp, keyed.cpp).
void StkAt();
void StkCheckTrailingDelimiter();
void StkCheckUndef();
void StkChecksum();
void StkConstant();
void StkCut();
void StkEval();
void StkEvalFile();
void StkExpand();
void StkGem();
void StkGetenv();
void StkGetopt();
void StkList();
void StkOption();
void StkPrint();
void StkRead();
