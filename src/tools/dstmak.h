// The statistics-record tool.
#pragma once

class Dstmak {
public:
    // Runs the tool on the arguments after its keyword and sets exitCode.
    Dstmak(int argc, char** argv);
};
