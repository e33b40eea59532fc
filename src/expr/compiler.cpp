// Tokenizer and recursive-descent compiler of the expression language to stack code.
#include "expr/compiler.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/appini.h"
#include "base/visible.h"
#include "expr/builtins.h"
#include "expr/exprstate.h"
#include "expr/exprmsg.h"
#include "expr/variables.h"

namespace {

// Nesting of terms (parentheses, arguments, chains of "*" and "/") that one
// compilation accepts; deeper texts are rejected before the C stack runs out.
constexpr int MAX_NESTING = 1000;
// Shared by all parsers; it returns to 0 when the outermost term is done.
int nesting = 0;

struct NestingGuard {
    NestingGuard() {
        // Tested before counting, so a refused level leaves the counter unchanged.
        if (nesting == MAX_NESTING)
            exprFail("%zu: %s: parser error: expression nested deeper than %d", MAX_NESTING);
        ++nesting;
    }
    ~NestingGuard() { --nesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

std::string tokenName(int code) {
    char buf[32];
    exprTypeName(buf, sizeof buf, code);
    return buf;
}

// The current token as an error quotes it: a character of the text whole
// (all bytes of its UTF-8 sequence) and visible, a token code by its name.
std::string shownToken(const ExprParser* p) {
    const char* s = p->tokenStart;
    if (p->token >= STR || !s || static_cast<unsigned char>(*s) != p->token) return tokenName(p->token);
    const unsigned char lead = static_cast<unsigned char>(*s);
    // The lead byte gives the longest possible length, and the loop takes continuation bytes only,
    // so a cut-off sequence ends early and the closing NUL is not passed. For the bytes C3 A4, n
    // becomes 2.
    const std::size_t most = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::size_t n = 1;
    while (n < most && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
    return visibleInQuotes(std::string_view(s, n), '\'');
}

[[noreturn]] void tokenSizeError() {
    exprFail("%zu: %s: parser error: token size exceeds %d", EXPR_TOKEN_MAX);
}

// Compiles one expression from p->pos; leaves pos where the next one starts.
const char* compileOne(ExprParser* p) {
    const char* rest = p->pos;
    char* end = nullptr;
    // If the whole rest is one number, it is emitted directly. This also takes forms that
    // nextToken does not read as a single number, such as "-2.5" or ".5", and turns an empty text
    // into 0.
    double v = std::strtod(rest, &end);
    if (*end == '\0') {
        emitNum(p, v);
        p->pos = end;
        p->token = DONE;
        p->tokenStart = end;
        return end;
    }
    nextToken(p);
    parseExpr(p);
    // Rewind to the look-ahead token so that the next statement starts there.
    const char* next = p->token == DONE ? p->pos : p->tokenStart;
    // In "1 2" the look-ahead is 2, so the next statement starts at it and reads it afresh, with
    // any variable set in between. At DONE pos is used because tokenStart may still stand at a
    // comment character, while pos is at the end of the text.
    p->pos = next;
    return next;
}

}  // namespace

void exprTypeName(char* buf, std::size_t size, int code) {
    // The order must match the numeric order of the codes from STR to DONE, since the code minus
    // STR is the index.
    static const char* const names[] = {"STR", "NUM",   "ARR1",   "ARR2", "ARR3", "ARR4",
                                        "ARR5", "ID",   "FUNCT",  "PARAMS", "VAR", "DONE"};
    if (size == 0) return;
    if (code >= STR && code <= DONE)
        std::snprintf(buf, size, "%s", names[code - STR]);
    else if (code >= 32 && code <= 255)
        std::snprintf(buf, size, "%c", static_cast<char>(code));
    else
        std::snprintf(buf, size, "\\%d", code);
}

// Besides resetting p this sets the global exprReader, which affects every parser.
ExprParser* exprInit(ExprParser* p, CsvReader* reader) {
    p->start = nullptr;
    p->pos = nullptr;
    p->text[0] = '\0';
    p->handler = nullptr;
    p->token = 0;
    p->tokenValue = StkPayload{};
    p->code.clear();
    p->tokenStart = nullptr;
    exprReader = reader;
    return p;
}

// Discards the earlier code and compiles one statement, returning where the next begins. The text
// must stay alive while p is used, since start, pos and tokenStart point into it.
const char* exprCompile(ExprParser* p, const char* text) {
    p->start = text;
    p->pos = text;
    p->code.clear();
    return compileOne(p);
}

// Goes on where the last statement ended and appends to the code already there.
const char* exprCompileNext(ExprParser* p) { return compileOne(p); }

// The end is not consumed, so further calls keep returning 0. Bytes from 0x80 up come back
// negative.
int exprGetc(ExprParser* p) {
    int c = static_cast<signed char>(*p->pos);
    if (c != 0) ++p->pos;
    return c;
}

// Must not follow a call that returned 0: that one did not advance, so this would go back one
// character too far.
void exprUngetc(ExprParser* p) { --p->pos; }

std::uint16_t nextToken(ExprParser* p) {
    p->text[0] = '\0';
    while (*p->pos != '\0' && std::isspace(static_cast<unsigned char>(*p->pos))) ++p->pos;
    p->tokenStart = p->pos;
    const unsigned char c = static_cast<unsigned char>(*p->pos);

    // A number starts with a digit; a sign before it is a token of its own, handled by parseExpr.
    if (std::isdigit(c)) {
        char* end = nullptr;
        p->tokenValue.num = std::strtod(p->pos, &end);
        p->pos = end;
        return p->token = NUM;
    }
    if (c == '\'') {
        ++p->pos;
        std::size_t n = 0;
        // A quoted text has no escapes: the next quote ends it. It may hold EXPR_TOKEN_MAX bytes,
        // so the buffer needs one more for the terminator.
        while (*p->pos != '\'') {
            if (*p->pos == '\0' || n == EXPR_TOKEN_MAX) tokenSizeError();
            p->text[n++] = *p->pos++;
        }
        ++p->pos;
        p->text[n] = '\0';
        // Interned because p->text is overwritten by the next token while the compiled code keeps
        // the pointer.
        p->tokenValue.str = exprInternString(p->text);
        return p->token = STR;
    }
    if (c == '\0') return p->token = DONE;
    // The comment character of table files ends a text.
    if (c == static_cast<unsigned char>(csvCommentChar()[0])) {
        p->pos += std::strlen(p->pos);
        return p->token = DONE;
    }
    if (std::isalpha(c) || c == '$') {
        std::size_t n = 0;
        while (true) {
            const unsigned char d = static_cast<unsigned char>(*p->pos);
            // The first character was checked above and is taken as it is, which lets '$' in at
            // the start only.
            if (!(n == 0 || std::isalnum(d) || d == '_')) break;
            if (n == EXPR_TOKEN_MAX) tokenSizeError();
            p->text[n++] = static_cast<char>(d);
            ++p->pos;
        }
        p->text[n] = '\0';
        StkPayload value{};
        std::uint16_t type = NUM;
        // Variables are tried before built-ins, so a variable hides a function of the same name.
        // The value found is compiled in as it stands now.
        if (resolveVariable(p->text, &value, &type) == 0) {
            p->tokenValue = value;
            return p->token = type;
        }
        if (p->text[0] != '$') {
            StkHandler h = findBuiltin(p->text);
            if (!h) exprFail("%zu: %s: parser error: unknown function: %s", p->text);
            p->handler = h;
            return p->token = FUNCT;
        }
        // An unresolved $name stays a name, '$' included, for handlers such as StkLet that take a
        // VAR.
        p->tokenValue.str = exprInternString(p->text);
        return p->token = VAR;
    }
    ++p->pos;
    // Operators and brackets are their own token code and carry no value.
    p->tokenValue.num = -1.0;
    return p->token = c;
}

void expectToken(ExprParser* p, std::uint16_t code) {
    if (p->token == code) {
        nextToken(p);
        return;
    }
    exprFail("%zu: %s: expected '%s', got '%s'", tokenName(code), shownToken(p));
}

// A leading sign applies to the first term only: "-2*3+4" compiles to 2 3 * _ 4 +, which is -2.
// The loop groups from the left, so "8-3-2" is 3.
void parseExpr(ExprParser* p) {
    bool negate = false;
    if (p->token == '+' || p->token == '-') {
        negate = p->token == '-';
        nextToken(p);
    }
    parseTerm(p);
    if (negate) emitOp(p, '_');
    while (p->token == '+' || p->token == '-') {
        const std::uint16_t op = p->token;
        nextToken(p);
        parseTerm(p);
        emitOp(p, op);
    }
}

void parseTerm(ExprParser* p) {
    // Held until the term is complete, so each parenthesis, argument or chained factor inside adds
    // a level: "2*3*4" reaches three.
    NestingGuard guard;
    parseFactor(p);
    if (p->token == '*' || p->token == '/') {
        const std::uint16_t op = p->token;
        nextToken(p);
        parseTerm(p);
        emitOp(p, op);
    }
}

void parseFactor(ExprParser* p) {
    const std::uint16_t t = p->token;
    switch (t) {
        case '(':
            nextToken(p);
            parseExpr(p);
            expectToken(p, ')');
            return;
        case NUM:
            emitNum(p, p->tokenValue.num);
            nextToken(p);
            return;
        case STR:
            emitStr(p, p->tokenValue.str);
            nextToken(p);
            return;
        case VAR:
            emitVar(p, p->tokenValue.str);
            nextToken(p);
            return;
        case FUNCT: {
            // Saved before the arguments are parsed, because a function among them overwrites
            // p->handler, as sin does in max(sin(1) 2).
            StkHandler h = p->handler;
            nextToken(p);
            int n = parseArgs(p);
            // The function follows its arguments and the count follows the function: max(1 2)
            // becomes 1, 2, FUNCT, PARAMS 2.
            emitFunct(p, h);
            emitParams(p, n);
            return;
        }
        default:
            break;
    }
    if (isArrayType(t)) {
        // Copied for the same reason as the handler: the next token replaces tokenValue.
        const StkPayload arr = p->tokenValue;
        nextToken(p);
        int n = parseArgs(p);
        emitValue(p, arr, t);
        emitParams(p, n);
        return;
    }
    exprFail("%zu: %s: syntax error (%s) at '%s'", visibleText(p->start ? p->start : ""), shownToken(p));
}

// Arguments have no separator; one ends where no operator follows. So max(-1 3) has two arguments,
// but max(3 -1) has one, 3 - 1. Without a '(' the count is 0, which makes pi equal to pi(). If the
// ')' is missing, parseFactor fails at DONE, which ends the loop.
int parseArgs(ExprParser* p) {
    if (p->token != '(') return 0;
    nextToken(p);
    int n = 0;
    while (p->token != ')') {
        parseExpr(p);
        ++n;
    }
    nextToken(p);
    return n;
}

void emitValue(ExprParser* p, StkPayload payload, std::uint16_t type) {
    p->code.push_back(StkValue{type, payload});
}

void emitNum(ExprParser* p, double v) {
    StkPayload x{};
    x.num = v;
    emitValue(p, x, NUM);
}

void emitStr(ExprParser* p, const char* s) {
    StkPayload x{};
    x.str = s;
    emitValue(p, x, STR);
}

// Stores the pointer only, so the name must live as long as the code; parseFactor passes interned
// ones.
void emitVar(ExprParser* p, const char* name) {
    StkPayload x{};
    x.str = name;
    emitValue(p, x, VAR);
}

// Keeps the address, not the number, so the int must outlive the code.
void emitId(ExprParser* p, const int* id) {
    StkPayload x{};
    x.id = id;
    emitValue(p, x, ID);
}

void emitFunct(ExprParser* p, StkHandler h) {
    StkPayload x{};
    x.handler = h;
    emitValue(p, x, FUNCT);
}

void emitParams(ExprParser* p, int count) {
    StkPayload x{};
    x.count = count;
    emitValue(p, x, PARAMS);
}

// The code is the operator's character; negation uses '_' because '-' already means subtraction.
void emitOp(ExprParser* p, std::uint16_t code) { emitValue(p, StkPayload{}, code); }

// Each text gets its own block, so a growing pool moves the owners but not the characters, and
// returned pointers stay valid until exprClearStrings. Equal texts are stored again each time.
char* exprInternString(const char* s) {
    const std::size_t n = std::strlen(s) + 1;
    exprState.stringPool.push_back(std::make_unique<char[]>(n));
    std::memcpy(exprState.stringPool.back().get(), s, n);
    return exprState.stringPool.back().get();
}

// Invalidates every pointer exprInternString has returned, including those in compiled STR and VAR
// entries, so such code must not be run afterwards.
void exprClearStrings() {
    exprState.stringPool.clear();
    exprState.stringPool.shrink_to_fit();
}
