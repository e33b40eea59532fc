// Tokenizer and recursive-descent compiler of the expression language: a text
// becomes postfix stack code in ExprParser::code.
#pragma once
#include <cstdint>
#include <vector>

#include "expr/value.h"

class CsvReader;

// Empties all fields of p and makes reader the position of all messages
// (a reader without file for texts that come from no file; null is allowed).
ExprParser* exprInit(ExprParser* p, CsvReader* reader);

// Compiles one expression of text into p->code (emptied first). A text that
// strtod converts whole becomes one NUM. Returns where the next statement
// begins: the start of the look-ahead token, or the end of the text.
const char* exprCompile(ExprParser* p, const char* text);
// The same from p->pos, appending to p->code.
const char* exprCompileNext(ExprParser* p);

std::uint16_t nextToken(ExprParser* p);
void expectToken(ExprParser* p, std::uint16_t code);
void parseExpr(ExprParser* p);
void parseTerm(ExprParser* p);
void parseFactor(ExprParser* p);
int parseArgs(ExprParser* p);

int exprGetc(ExprParser* p);
void exprUngetc(ExprParser* p);

void emitValue(ExprParser* p, StkPayload payload, std::uint16_t type);
void emitNum(ExprParser* p, double v);
void emitStr(ExprParser* p, const char* s);
void emitVar(ExprParser* p, const char* name);
void emitId(ExprParser* p, const int* id);
void emitFunct(ExprParser* p, StkHandler h);
void emitParams(ExprParser* p, int count);
void emitOp(ExprParser* p, std::uint16_t code);

// Copies s into exprState.stringPool and returns the copy.
char* exprInternString(const char* s);
// Releases every pooled string.
void exprClearStrings();
