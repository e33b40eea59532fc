// The parameter protocol: the settings in force at the start of a forecast
// run as protocol tables, the statement sections of both INI files and the
// console line of the active modules.
#pragma once
#include <string>

void protParameter();
// Echoes the keys "000", "001", ... of one section: source "syscfg" is the
// application INI, anything else the model INI. With run, values are written
// as they are and those beginning with '!' run as statements; otherwise they
// are escaped and only shown.
void protIniSection(const char* source, const char* section, bool run);
void protParamKeyCell(int on, const char* key);
void protParamRowI(int keyColumn, const char* key, int value);
void protParamRowD(int keyColumn, const char* key, double value);
void protModuleRow(int mode, const char* letter, int variant);
void protOptionRow(const char* name, double value);
// Sizes of the reference classifications, at protocol level 3 in the start
// period and when the reference table's file number is period - 1.
void protRefSizes(int period);
// The codes of the modules listed by the last protParameter ("D1E2").
const std::string& moduleList();
