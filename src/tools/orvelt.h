// The table-adjustment tool.
#pragma once

class Orvelt {
public:
    // Runs the tool on the arguments after its keyword and sets exitCode.
    Orvelt(int argc, char** argv);
};
