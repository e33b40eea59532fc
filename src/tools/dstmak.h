// The statistics-record tool: lists statistics files, prepares per-year
// input tables (makro) and demographic indicators (indi).
#pragma once
#include <map>
#include <memory>
#include <string>

#include "tools/dstprot.h"

struct IndiDaten;

class Dstmak {
public:
    // Runs the tool on the arguments after its keyword and sets exitCode.
    Dstmak(int argc, char** argv);
    ~Dstmak();

    std::unique_ptr<DstProt> prot;   // prot.htm of the makro and indi modes
    std::string dir;                 // data directory
    std::string makroDir;            // output folder of the makro mode
    std::string R01filter;           // prefix filter on R01, at most 8 characters
    std::unique_ptr<IndiDaten> indiDaten;
    // Report year -> the stock or movement file whose tables it holds.
    std::map<int, std::string> bestandJahre, bewegungJahre;

private:
    void run(int argc, char** argv);
    void listMode();
    void makroMode();
    void indiMode();
};
