// The time-series tool.
#pragma once

class Zrgem {
public:
    // Runs the tool on the arguments after its keyword and sets exitCode.
    Zrgem(int argc, char** argv);
};
