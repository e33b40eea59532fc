// The forecast run: run header, parameter protocol, the period loop and the
// closing section of the protocol.
#pragma once

class Vorcor;

// 0 after a clean run, 1 after an error (reported and caught here).
int RKPRO(Vorcor* kernel);
// Header lines of the run: server software, machine report, time, run folder.
void protRunHeader();
