// The [RATEN] settings of the statistics-record tool that its modes and its
// workers both read: the record filter and the area-key mapping.
#pragma once
#include <cstddef>
#include <string>

// Length of the R01 filter: the field R01 it compares with.
constexpr std::size_t kR01FilterLaenge = 8;

// [RATEN] R01filter, its first 8 characters; a longer one is named with
// the characters taken.
std::string ratenR01filter();

// The area-key mapping [RATEN] R02DST (default "7"). One that takes no
// digit (empty, or the comment character alone) is read as it is, every
// record to the area key 0, and named once.
std::string ratenR02DST();
