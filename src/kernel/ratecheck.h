// The exit rates of every area cell (death, internal moves, out-migration
// across the border, group change) added up: cells above 1 are listed in the
// protocol. No rate is changed.
#pragma once

void checkSummeRaten();
