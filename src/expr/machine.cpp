// Stack machine of the expression language: value stack, row context, exprRun.
#include "expr/machine.h"

#include <cassert>
#include <cmath>
#include <iterator>
#include <limits>

#include "base/format.h"
#include "base/visible.h"
#include "expr/builtins.h"
#include "expr/exprmsg.h"
#include "report/protocol.h"

namespace {

// Runs the postfix code of one compiled expression on a process-wide value stack. exprRun saves
// the outer state in a scope object, then walks the items: constants are pushed, operators replace
// their operands by a result, and built-ins get their argument count as the topmost number. The
// stack floor makes nested runs possible, since a pop at the floor counts as an empty stack.
// Arrays registered during a run are freed at its end unless a variable has taken them over. The
// dump functions share one item formatter for text and protocol.
std::string typeName(int code) {
    char buf[32];
    exprTypeName(buf, sizeof buf, code);
    return buf;
}

StkValue popValue(const char* who) {
    if (exprState.valueStack.size() <= exprState.stackFloor)
        exprFail("%zu: %s: %s: value stack is empty (a statement used as a value?)", who);
    StkValue v = exprState.valueStack.back();
    exprState.valueStack.pop_back();
    return v;
}

[[noreturn]] void unknownOpcode(const ExprParser* p, int code) {
    exprFail("%zu: %s: unknown opcode (%s) %d", visibleText(p->start ? p->start : ""), code);
}

// Restores the outer run's row context, stack floor and stack height, and
// releases the arrays the run made that no variable took over.
struct RunScope {
    // These initializers take the snapshot, so the object must exist before a run changes any of
    // this state.
    const std::int64_t* indices = exprState.indices;
    int count = exprState.indexCount;
    int hasYear = exprState.hasYear;
    std::size_t floor = exprState.stackFloor;
    std::size_t height = exprState.valueStack.size();
    std::size_t newArrays = exprState.newArrays.size();
    ~RunScope() {
        exprState.indices = indices;
        exprState.indexCount = count;
        exprState.hasYear = hasYear;
        exprState.stackFloor = floor;
        // Operands left by an error, or values below the result, go before the arrays are
        // released, so that no leftover stack entry points to a freed one.
        if (exprState.valueStack.size() > height) exprState.valueStack.resize(height);
        releaseNewArrays(newArrays);
    }
};

void callBuiltin(StkHandler h, int count) {
    pushNum(count);
    h();
}

}  // namespace

double pop() {
    if (exprState.valueStack.size() > exprState.stackFloor) {
        // Fields read one by one: a copy of the whole value would wait on the
        // two narrower stores that pushed it.
        const StkValue& top = exprState.valueStack.back();
        // An ID counts as a number because exprRun stores the id's value, not its pointer, in
        // payload.num.
        if (top.type == NUM || top.type == ID) {
            const double x = top.payload.num;
            exprState.valueStack.pop_back();
            return x;
        }
    }
    // Reached only when the stack is at its floor or the top is no number; each path from here
    // ends in an error.
    StkValue v = popValue("pop");
    const int height = static_cast<int>(exprState.valueStack.size());
    if (v.type == VAR)
        exprFail("%zu: %s: pop expected type NUM(%d) != undefined  %s(%s) on stack[%d]", int(NUM),
                 typeName(VAR), v.payload.str, height);
    exprFail("%zu: %s: pop expected type NUM(%d) != %s(%d) type on stack[%d]", int(NUM),
             typeName(v.type), int(v.type), height);
}

StkValue popTop() { return popValue("pop"); }

StkPayload popAny(std::uint16_t type) {
    StkValue v = popValue("popAny");
    // The type must match exactly: unlike pop, this does not take an ID where NUM is asked for.
    if (v.type != type)
        exprFail("%zu: %s: popAny expected type %s(%d) != %s(%d) type on stack[%d]", typeName(type),
                 int(type), typeName(v.type), int(v.type), static_cast<int>(exprState.valueStack.size()));
    return v.payload;
}

void pushNum(double v) {
    StkValue x;
    x.type = NUM;
    x.payload.num = v;
    exprState.valueStack.push_back(x);
}

void pushValue(StkValue v) { exprState.valueStack.push_back(v); }

void pushNewArray(StkValue v) {
    // From here the list owns the array; the stack entry merely refers to it.
    exprState.newArrays.push_back(v);
    pushValue(v);
}

bool takeNewArray(const void* arr) {
    auto& a = exprState.newArrays;
    for (auto it = a.rbegin(); it != a.rend(); ++it)
        if (it->payload.arr == arr) {
            // base() of a reverse iterator lies one past its element, so the base of the next one
            // is the element itself. The entry goes without a release, which leaves the array to
            // the caller.
            a.erase(std::next(it).base());
            return true;
        }
    return false;
}

void releaseNewArrays(std::size_t keep) {
    auto& a = exprState.newArrays;
    // The first keep entries are older than the run that is ending and stay; the newest go first.
    while (a.size() > keep) {
        exprReleaseArray(a.back().type, a.back().payload.arr);
        a.pop_back();
    }
}

int popArgCount(const char* name, double min, double max) {
    const double n = pop();
    checkArgCount(name, min, n, max);
    return static_cast<int>(n);
}

void checkArgCount(const char* name, double min, double count, double max) {
    if (count < min || count > max)
        exprFail("%zu: %s: %s number of arguments %.0f outside %.0f .. %.0f", name, count, min, max);
}

namespace {

// A variable: "$1" .. "$9" run as ix(n); any other name goes on the stack.
void runVariable(const StkValue& item) {
    const char* name = item.payload.str;
    // Exactly one digit counts: "$3" pushes 3 and calls ix with one argument, while "$12" goes on
    // the stack as a name.
    if (name[0] == '$' && name[1] >= '0' && name[1] <= '9' && name[2] == '\0') {
        pushNum(name[1] - '0');
        callBuiltin(StkIx, 1);
    } else {
        exprState.valueStack.push_back(item);
    }
}

// The operators of two operands; comparisons give 1 or 0.
inline void runBinary(std::uint16_t t) {
    // The right operand was pushed last and comes off first: the code 7 2 - gives b = 2, a = 7 and
    // the result 5.
    const double b = pop();
    const double a = pop();
    double r = 0;
    switch (t) {
        case '+': r = a + b; break;
        case '-': r = a - b; break;
        case '*': r = a * b; break;
        case '/': r = a / b; break;
        case '=': r = a == b ? 1 : 0; break;
        case '<': r = a < b ? 1 : 0; break;
        default: r = a > b ? 1 : 0; break;
    }
    pushNum(r);
}

// An array value with its count of subscripts: without any it goes on the
// stack; '$t(3 4)' runs as at($t 3 4).
void runSubscript(const StkValue& item, int count) {
    if (count <= 0) {
        exprState.valueStack.push_back(item);
        return;
    }
    static std::vector<double> keys;
    keys.resize(static_cast<std::size_t>(count));
    // The subscripts are already on the stack, but at wants the array below them: for '$t(3 4)'
    // the stack 3 4 becomes $t 3 4, and callBuiltin adds the count 3.
    for (int k = count - 1; k >= 0; --k) keys[static_cast<std::size_t>(k)] = pop();
    exprState.valueStack.push_back(item);
    for (int k = 0; k < count; ++k) pushNum(keys[static_cast<std::size_t>(k)]);
    callBuiltin(StkAt, count + 1);
}

}  // namespace

double exprRun(ExprParser* p, const std::int64_t* indices, int nIndices, int hasYear) {
    RunScope scope;
    exprState.indices = indices;
    exprState.indexCount = nIndices;
    exprState.hasYear = hasYear;
    const std::size_t height = scope.height;
    exprState.stackFloor = height;

    const std::vector<StkValue>& code = p->code;
    const std::size_t n = code.size();
    for (std::size_t i = 0; i < n; ++i) {
        const StkValue& item = code[i];
        const std::uint16_t t = item.type;
        switch (t) {
            case STR:
            case NUM:
                exprState.valueStack.push_back(item);
                break;
            case ID: {
                StkValue v;
                v.type = ID;
                // Read through the pointer at each run, so the same code follows the id's current
                // value.
                v.payload.num = *item.payload.id;
                exprState.valueStack.push_back(v);
                break;
            }
            case VAR:
                runVariable(item);
                break;
            case FUNCT:
                // The PARAMS item after a function carries its argument count; it is used up here,
                // so the loop has to step over it.
                if (i + 1 >= n || code[i + 1].type != PARAMS) unknownOpcode(p, t);
                ++i;
                callBuiltin(item.payload.handler, code[i].payload.count);
                break;
            case '+':
            case '-':
            case '*':
            case '/':
            case '=':
            case '<':
            case '>':
                runBinary(t);
                break;
            case '_':
                // Unary minus has a code of its own, as '-' takes two operands.
                pushNum(-pop());
                break;
            default:
                if (!isArrayType(t) || i + 1 >= n || code[i + 1].type != PARAMS) unknownOpcode(p, t);
                ++i;
                runSubscript(item, code[i].payload.count);
                break;
        }
    }
    // The floor kept every pop of this run above the outer run's operands.
    assert(exprState.valueStack.size() >= height);
    // Only the top value is returned, and it has to be a number; infinity stands for code that
    // left nothing, such as a lone print call.
    if (exprState.valueStack.size() > height) return pop();
    return std::numeric_limits<double>::infinity();
}

namespace {

// Hands each item of p->code to out(format, value) as exprDump writes it.
template <class Out>
void dumpItems(const ExprParser* p, Out out) {
    for (const StkValue& v : p->code) {
        switch (v.type) {
            case STR: out(" '%s'", v.payload.str); break;
            case NUM: out(" %g", v.payload.num); break;
            case ID: out(" %d", *v.payload.id); break;
            case FUNCT: {
                const char* name = builtinName(v.payload.handler);
                out(" %s", name ? name : "unknown");
                break;
            }
            case PARAMS: out(" %d", v.payload.count); break;
            case VAR: out(" %s", v.payload.str); break;
            default:
                // Arrays show their number of levels, ARR2 as [2]; an operator's type code is its
                // own character.
                if (isArrayType(v.type))
                    out(" [%d]", v.type - ARR1 + 1);
                else
                    out(" %c", static_cast<char>(v.type));
                break;
        }
    }
}

}  // namespace

std::string exprDumpText(const ExprParser* p) {
    std::string text;
    dumpItems(p, [&text](const char* fmt, const auto& value) { text += formatChecked(fmt, value); });
    return text;
}

void exprDump(const ExprParser* p) {
    dumpItems(p, [](const char* fmt, const auto& value) { protRaw(fmt, value); });
}
