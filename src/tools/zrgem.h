// The time-series tool: joins the per-year area result files of the model's
// run folder into one table (options -a specs, -l language, -o name, -r).
#pragma once

class Zrgem {
public:
    // Runs the tool on the arguments after its keyword and sets exitCode:
    // 0 after a run without failure, 1 otherwise.
    Zrgem(int argc, char** argv);
};
