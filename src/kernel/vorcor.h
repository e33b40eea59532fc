// The forecast tool.
#pragma once

class Vorcor {
public:
    // Runs the tool on the arguments after its keyword; 0 after success, 1 after a failure.
    int run(int argc, char** argv);
};
