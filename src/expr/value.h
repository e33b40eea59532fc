// Values and instructions of the expression language, and the state of one
// compilation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Type codes of StkValue. Codes below 256 are operator characters.
enum StkType : std::uint16_t {
    STR = 256,
    NUM = 257,
    ARR1 = 258,
    ARR2 = 259,
    ARR3 = 260,
    ARR4 = 261,
    ARR5 = 262,
    ID = 263,
    FUNCT = 264,
    PARAMS = 265,
    VAR = 266,
    DONE = 267,
};

// A built-in's entry point; it talks to the machine only through the stack.
using StkHandler = void (*)();

// Array values: ordered maps keyed by unsigned 64-bit integers; ARR1 holds
// doubles and every further key adds a level.
using StkArray1 = std::map<std::uint64_t, double>;
using StkArray2 = std::map<std::uint64_t, StkArray1>;
using StkArray3 = std::map<std::uint64_t, StkArray2>;
using StkArray4 = std::map<std::uint64_t, StkArray3>;
using StkArray5 = std::map<std::uint64_t, StkArray4>;

// Eight bytes whose meaning depends on the type code.
union StkPayload {
    double num;          // NUM (and ID on the stack)
    const char* str;     // STR, VAR: pooled string
    void* arr;           // ARR1 .. ARR5
    const int* id;       // ID as an instruction
    StkHandler handler;  // FUNCT
    std::int32_t count;  // PARAMS
    std::uint64_t bits;
};
static_assert(sizeof(StkPayload) == 8);

struct StkValue {
    std::uint16_t type = 0;
    StkPayload payload{};
};

inline bool isArrayType(unsigned type) { return type >= ARR1 && type <= ARR5; }

// Releases an array value of the given type (ARR1 .. ARR5); null is ignored.
void exprReleaseArray(std::uint16_t type, void* arr);

// State of one compilation, owned by its caller.
constexpr int EXPR_TOKEN_MAX = 128;

struct ExprParser {
    const char* start = nullptr;  // text being compiled
    const char* pos = nullptr;    // next character to read
    char text[EXPR_TOKEN_MAX + 1] = {};  // text of the current token
    StkHandler handler = nullptr;        // handler of the current FUNCT token
    std::uint16_t token = 0;             // current token code
    // Payload of the current token (number, pooled string, variable value;
    // -1.0 for a character token).
    StkPayload tokenValue{};
    std::vector<StkValue> code;          // compiled code
    const char* tokenStart = nullptr;    // where the current token begins
};

// Name of a token or type code: the type names for 256..267, the character
// for 32..255, otherwise "\<code>".
void exprTypeName(char* buf, std::size_t size, int code);
