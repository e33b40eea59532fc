// The map tool.
#pragma once

class Shp2plt {
public:
    // Runs the tool on the arguments after its keyword and sets exitCode.
    Shp2plt(int argc, char** argv);
};
