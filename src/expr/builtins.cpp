// Registry of the expression language's built-in names; numeric and logical built-ins.
#include "expr/builtins.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/numfmt.h"
#include "expr/exprmsg.h"
#include "expr/machine.h"
#include "expr/variables.h"

namespace {

constexpr double PI = 3.141592653589793;

// byHandler holds pointers to the characters of byName's keys, so the two maps belong together. A
// copied Registry would still point into its source. Moving one is fine, because the map's nodes
// keep their place.
struct Registry {
    std::unordered_map<std::string, StkHandler> byName;
    std::unordered_map<StkHandler, const char*> byHandler;
};

// Built once, on the first call, and only read afterwards.
const Registry& registry() {
    static const Registry r = [] {
        Registry g;
        g.byName = {
            {"and", StkAnd},
            {"at", StkAt},
            {"ceil", StkCeil},
            {"check_trailing_delimiter", StkCheckTrailingDelimiter},
            {"check_undef", StkCheckUndef},
            {"checksum", StkChecksum},
            {"constant", StkConstant},
            {"cos", StkCos},
            {"cut", StkCut},
            {"dim", StkDim},
            {"eq", StkEq},
            {"eval", StkEval},
            {"eval_file", StkEvalFile},
            {"exp", StkExp},
            {"expand", StkExpand},
            {"floor", StkFloor},
            {"gauss", StkGauss},
            {"gem", StkGem},
            {"getenv", StkGetenv},
            {"getopt", StkGetopt},
            {"gt", StkGt},
            {"hadwiger", StkHadwiger},
            {"if", StkIf},
            {"ix", StkIx},
            {"let", StkLet},
            {"line", StkLine},
            {"line2p", StkLine2p},
            {"list", StkList},
            {"log", StkLog},
            {"log10", StkLog10},
            {"lt", StkLt},
            {"max", StkMax},
            {"min", StkMin},
            {"not", StkNot},
            {"option", StkOption},
            {"or", StkOr},
            {"pi", StkPi},
            {"pow", StkPow},
            {"print", StkPrint},
            {"rand", StkRand},
            {"read", StkRead},
            {"sin", StkSin},
            {"skip", StkSkip},
            {"sqrt", StkSqrt},
            {"tan", StkTan},
            {"weibull", StkWeibull},
        };
        // Runs after byName is complete. If a handler were listed under two names, emplace would
        // keep whichever came first in the map's unspecified order, so builtinName relies on one
        // name per handler.
        for (const auto& [name, h] : g.byName) g.byHandler.emplace(h, name.c_str());
        return g;
    }();
    return r;
}

// Truth of and/or: truncated to a signed 32-bit integer, tested for non-zero;
// values outside that range and NaN count as true.
bool truthInt(double v) {
    // The range is tested before the cast, since converting an out-of-range double to an integer
    // is undefined. The lower bound is one below the smallest 32-bit value because -2147483648.5
    // still truncates into range.
    if (std::isnan(v) || v >= 2147483648.0 || v <= -2147483649.0) return true;
    return static_cast<std::int32_t>(v) != 0;
}

// The type tag alone picks the cast, so it must match the array behind arr; anything but ARR1 to
// ARR4 is taken as ARR5. The caller gets ownership of the new array.
void* copyArray(std::uint16_t type, const void* arr) {
    switch (type) {
        case ARR1: return new StkArray1(*static_cast<const StkArray1*>(arr));
        case ARR2: return new StkArray2(*static_cast<const StkArray2*>(arr));
        case ARR3: return new StkArray3(*static_cast<const StkArray3*>(arr));
        case ARR4: return new StkArray4(*static_cast<const StkArray4*>(arr));
        default: return new StkArray5(*static_cast<const StkArray5*>(arr));
    }
}

// Replaces the single argument on the stack by f of it; popArgCount must come first, as in the
// other handlers here.
void unary(const char* name, double (*f)(double)) {
    popArgCount(name, 1, 1);
    pushNum(f(pop()));
}

}  // namespace

const std::unordered_map<std::string, StkHandler>& builtinFunctions() { return registry().byName; }

// A null result is what lets nextToken report an unknown function. The name itself must not be
// null, as it is turned into a std::string for the lookup.
StkHandler findBuiltin(const char* name) {
    const auto& m = registry().byName;
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

// The returned text belongs to the registry, so callers need not copy or free it.
const char* builtinName(StkHandler h) {
    const auto& m = registry().byHandler;
    auto it = m.find(h);
    return it == m.end() ? nullptr : it->second;
}

// There is no early exit: the remaining arguments must still be popped, or they would be left on
// the stack. With no arguments the result is 1; and(0.5 1) gives 0, because 0.5 truncates to 0.
void StkAnd() {
    const int n = popArgCount("and", 0, 256);
    bool all = true;
    for (int i = 0; i < n; ++i)
        if (!truthInt(pop())) all = false;
    pushNum(all ? 1 : 0);
}

// Pops to the end for the same reason as StkAnd; with no arguments the result is 0.
void StkOr() {
    const int n = popArgCount("or", 0, 256);
    bool any = false;
    for (int i = 0; i < n; ++i)
        if (truthInt(pop())) any = true;
    pushNum(any ? 1 : 0);
}

// Compares the double itself, without the truncation of and/or: not(0.5) is 0 although or(0.5) is
// 0 too.
void StkNot() {
    popArgCount("not", 1, 1);
    pushNum(pop() == 0.0 ? 1 : 0);
}

void StkEq() {
    popArgCount("eq", 2, 2);
    // Arguments come off the stack last first, and the declarators run from left to right, so b is
    // the second argument and a the first. Reordering them would swap the operands.
    const double b = pop(), a = pop();
    pushNum(a == b ? 1 : 0);
}

void StkGt() {
    popArgCount("gt", 2, 2);
    const double b = pop(), a = pop();
    pushNum(a > b ? 1 : 0);
}

void StkLt() {
    popArgCount("lt", 2, 2);
    const double b = pop(), a = pop();
    pushNum(a < b ? 1 : 0);
}

// The condition holds only for exactly 1, which is what eq, gt and lt push: if(2 10 20) gives 20.
// Both alternatives are ordinary arguments, computed before the choice.
void StkIf() {
    popArgCount("if", 3, 3);
    const double b = pop(), a = pop(), c = pop();
    pushNum(c == 1.0 ? a : b);
}

// The lambdas pick the double overload and convert to the plain function pointer that unary takes.
void StkCeil() { unary("ceil", [](double x) { return std::ceil(x); }); }
void StkFloor() { unary("floor", [](double x) { return std::floor(x); }); }
void StkExp() { unary("exp", [](double x) { return std::exp(x); }); }
void StkLog() { unary("log", [](double x) { return std::log(x); }); }
void StkLog10() { unary("log10", [](double x) { return std::log10(x); }); }
void StkSin() { unary("sin", [](double x) { return std::sin(x); }); }
void StkCos() { unary("cos", [](double x) { return std::cos(x); }); }
void StkTan() { unary("tan", [](double x) { return std::tan(x); }); }
void StkSqrt() { unary("sqrt", [](double x) { return std::sqrt(x); }); }

void StkPow() {
    popArgCount("pow", 2, 2);
    const double b = pop(), a = pop();
    pushNum(std::pow(a, b));
}

void StkPi() {
    popArgCount("pi", 0, 0);
    pushNum(PI);
}

void StkMax() {
    const int n = popArgCount("max", 1, 256);
    // The minimum of one argument guarantees this first pop, so the loop starts at 1.
    double r = pop();
    for (int i = 1; i < n; ++i) {
        const double v = pop();
        if (v > r) r = v;
    }
    pushNum(r);
}

void StkMin() {
    const int n = popArgCount("min", 1, 256);
    double r = pop();
    for (int i = 1; i < n; ++i) {
        const double v = pop();
        if (v < r) r = v;
    }
    pushNum(r);
}

// Called as line(x m c): line(2 3 1) gives 2 * 3 + 1 = 7.
void StkLine() {
    popArgCount("line", 3, 3);
    const double c = pop(), m = pop(), x = pop();
    pushNum(m * x + c);
}

// Called as line2p(x x1 y1 x2 y2), the line through two points: line2p(5 0 10 10 30) gives 10 + 5
// * 20 / 10 = 20. An x beyond the points is extrapolated; x1 and x2 must differ.
void StkLine2p() {
    popArgCount("line2p", 5, 5);
    const double y2 = pop(), x2 = pop(), y1 = pop(), x1 = pop(), x = pop();
    pushNum(y1 + (x - x1) * (y2 - y1) / (x2 - x1));
}

void StkRand() {
    const int n = popArgCount("rand", 0, 1);
    const double scale = n == 1 ? pop() : 1.0;
    const double u = randUniform();
    pushNum(n == 1 ? u * scale : u);
}

// Bell curve as the models have always used it: the normal density divided
// once more by sigma.
void StkGauss() {
    // Called as gauss(x mu sigma). At x = mu the exponent is 0, so sigma = 2 gives 1 / (sqrt(8 *
    // PI) * 2), about 0.0997.
    popArgCount("gauss", 3, 3);
    const double sigma = pop(), mu = pop(), x = pop();
    const double e = std::exp((x - mu) * (x - mu) / (-2 * sigma * sigma));
    const double d = std::sqrt(2 * PI * sigma * sigma) * sigma;
    pushNum(e * (1 / d));
}

// Called as hadwiger(x a b c d). H divides by 4 * (b - c) and K by sqrt(2 * d), so b and c must
// differ and d must be positive. At x + 0.5 = c, T equals H, the exponential becomes 1 and the
// result is a * K / (H * sqrt(PI)).
void StkHadwiger() {
    popArgCount("hadwiger", 5, 5);
    const double d = pop(), c = pop(), b = pop(), a = pop(), x = pop();
    const double m = b - c;
    const double q = m * m + 3 * d;
    const double S = std::sqrt(q * q - 24 * d * m * m);
    const double H = -(m * m + 3 * d + S) / (4 * m);
    const double K = H / std::sqrt(2 * d);
    const double T = x + 0.5 + H - c;
    pushNum(a * K / (H * std::sqrt(PI)) * std::sqrt(std::pow(H, 3.0) / std::pow(T, 3.0)) *
            std::exp(-K * K * (H / T + T / H - 2)));
}

void StkWeibull() {
    popArgCount("weibull", 4, 4);
    const double a = pop(), k = pop(), b = pop(), x = pop();
    // Called as weibull(x b k a). z is 0 where x + 0.5 reaches a and 1 where it reaches b, where
    // the result is 1 - exp(-1), about 0.632.
    const double z = (x + 0.5 - a) / (b - a);
    // pow sets errno on an error but does not clear it on success, so an old EDOM would be
    // mistaken for a new one. A negative z with a fractional k is such an error: x = 0, a = 1, b =
    // 2, k = 1.5 gives z = -0.5.
    errno = 0;
    const double r = std::pow(z, k);
    if (errno == EDOM) {
        exprReport(2, "%s in pow(%g %g) in weibull(%g %g %g %g) leads to default value 0",
                   std::strerror(EDOM), z, k, x + 0.5, b, k, a);
        pushNum(0);
        return;
    }
    pushNum(1 - std::exp(-r));
}

// Positions count from 1, with the year first when the row has one: then ix(1) is the year and
// ix(2) reads indices[0]. Without a year ix(1) reads indices[0]. Outside a row or the range, a
// warning is written and 1 is pushed.
void StkIx() {
    popArgCount("ix", 1, 1);
    const int k = truncToInt(pop());
    const ExprState& e = exprState;
    const int top = e.hasYear + e.indexCount;
    // Must be tested before the general case, which would compute index -1 for the year.
    if (e.indices && k == 1 && e.hasYear == 1) {
        pushNum(static_cast<double>(e.indices[EXPR_YEAR_SLOT]));
    } else if (e.indices && k >= 1 && k <= top) {
        pushNum(static_cast<double>(e.indices[k - e.hasYear - 1]));
    } else {
        exprWarn(2, "%zu: %s: %d = ix(%d): index out of range 1 .. %d", 1, k, top);
        pushNum(1);
    }
}

// Leaves the year out, so with a year the highest position for ix is dim() + 1.
void StkDim() {
    popArgCount("dim", 0, 0);
    pushNum(exprState.indexCount);
}

void StkLet() {
    popArgCount("let", 2, 2);
    StkValue v = popTop();
    if (v.type == VAR) exprFail("%zu: %s: StkLet: let($a v): v must be type > 0");
    // Only the tag changes, so the payload must already hold the number; StkConstant reads an ID
    // the same way.
    if (v.type == ID) v.type = NUM;
    const char* name = popAny(VAR).str;
    // A new array is taken over; one held by another variable is copied:
    // each variable owns its own.
    if (isArrayType(v.type) && !takeNewArray(v.payload.arr))
        for (const auto& [other, held] : exprState.userVariables)
            if (other != name && held.payload.arr == v.payload.arr) {
                v.payload.arr = copyArray(v.type, v.payload.arr);
                break;
            }
    setUserVariable(name, v.payload, v.type);
}

// Drops its argument and pushes nothing in its place.
void StkSkip() {
    popArgCount("skip", 1, 1);
    pop();
}

