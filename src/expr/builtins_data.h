// Data and control built-ins of the expression language: reader settings,
// options, named constants, environment, evaluation of further text and the
// population of an area. The handlers are entered in the registry of
// builtins.h under their names.
#pragma once
#include <string>

// Deepest nesting of eval_file calls; a file that reaches itself again stops
// there with an error.
constexpr int EVAL_FILE_DEPTH_MAX = 16;

// True when name is a file name inside the data directory: not absolute and
// without a ".." component.
bool isPlainDataName(const char* name);

// Compiles and runs every statement of text as eval does, pushing one number
// per statement.
void evalText(const char* text);

void StkCheckUndef();
void StkCheckTrailingDelimiter();
void StkExpand();
void StkList();
void StkCut();
void StkOption();
void StkGetopt();
void StkConstant();
void StkGetenv();
void StkEval();
void StkEvalFile();
void StkGem();
