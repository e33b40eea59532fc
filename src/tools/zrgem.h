// The time-series tool: joins the per-year area result files of the model's
// run folder into one table (options -a specs, -l language, -o name, -r).
// The model INI is read only (mkvers(true)), its sizes taken only for a base
// year in table notation; one that is missing or does not read whole stops
// the tool before the run folder is touched.
#pragma once

class Zrgem {
public:
    // Runs the tool on the arguments after its keyword and sets exitCode:
    // 0 after a run without failure, 1 otherwise.
    Zrgem(int argc, char** argv);
};
