// The household forecast tool.
#pragma once

class Hhprog {
public:
    // Runs the tool on the arguments after its keyword and sets exitCode.
    Hhprog(int argc, char** argv);
};
