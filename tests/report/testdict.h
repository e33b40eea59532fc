// Report tests: a dictionary loaded from a text.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>

#include "report/dict.h"

namespace testdict {

// Empties the dictionary and loads text (an XML dictionary) as language lang.
inline void load(const char* text, const char* lang = "de") {
    DD::clear();
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::rewind(f);
    DD::loadStream(f, lang);
    std::fclose(f);
}

}  // namespace testdict
