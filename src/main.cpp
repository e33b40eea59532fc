// Program entry: out-of-memory handler, application INI, dispatch on the tool keyword.
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <string>

#include "base/appini.h"
#include "base/os.h"
#include "base/visible.h"
#include "household/hhprog.h"
#include "kernel/vorcor.h"
#include "tools/dstmak.h"
#include "tools/orvelt.h"
#include "tools/shp2plt.h"
#include "tools/zrgem.h"

namespace {

// The usage line, shown alone before a refused keyword.
const char kUsageLine[] = "usage: vorant TOOL [options]\n";

const char kHelp[] =
    "Small-area population forecasting. The first argument names the tool:\n"
    "  vorcor    the forecast of one model (population by area, group, sex and age)\n"
    "  hhprog    household quotas from person records, and the household forecast\n"
    "  dstmak    input tables and indicators from statistics records\n"
    "  zrgem     time series of the population files of a forecast run\n"
    "  orvelt    least-squares adjustment of a table to column targets\n"
    "  shp2plt   gnuplot map script from a shapefile\n"
    "vorant TOOL -h (or --help) shows the options of a tool.\n"
    "  -h, --help   show this text\n";

// The result travels through exitCode: the vorcor entry stores the return value of run() there,
// while the other tools do all their work in their constructors and hand nothing back here. The
// INI files are read before the dispatch, so a help call reads them too.
int runMain(int argc, char** argv) {
    const char* program = argc > 0 && argv[0] ? argv[0] : "";
    os::comInit();
    readGnuplotIni();
    readAppIni(program);
    utf8BomFlag = os::appIniGetInt("CSV", "BOM", utf8BomFlag);
    asciiFlag = os::appIniGetInt("CSV", "ASCII", asciiFlag);

    std::string keyword = argc >= 2 ? argv[1] : "";
    // The tools get the arguments after the keyword: "vorant vorcor -p" has argc 3, giving
    // toolArgc 1 and toolArgv[0] "-p". Without a keyword toolArgc is negative, but then no tool is
    // started.
    int toolArgc = argc - 2;
    char** toolArgv = argv + (argc >= 2 ? 2 : argc);

    // Building the table runs nothing, as a tool object exists only while its entry is called. The
    // entries capture by reference, so they must not outlive this function.
    const std::map<std::string, std::function<void()>> toolTable = {
        {"dstmak", [&] { Dstmak tool(toolArgc, toolArgv); }},
        {"hhprog", [&] { Hhprog tool(toolArgc, toolArgv); }},
        {"orvelt", [&] { Orvelt tool(toolArgc, toolArgv); }},
        {"shp2plt", [&] { Shp2plt tool(toolArgc, toolArgv); }},
        {"vorcor", [&] {
             Vorcor tool;
             exitCode = tool.run(toolArgc, toolArgv);
         }},
        {"zrgem", [&] { Zrgem tool(toolArgc, toolArgv); }},
    };

    auto it = toolTable.find(keyword);
    // Tested ahead of the argument count and the table; asked-for help goes to standard output and
    // leaves exitCode alone.
    if (keyword == "-h" || keyword == "--help") {
        std::fputs(kUsageLine, stdout);
        std::fputs(kHelp, stdout);
    } else if (argc < 2) {
        std::fputs(kUsageLine, stderr);
        std::fputs(kHelp, stderr);
        exitCode = 1;
    } else if (it != toolTable.end()) {
        it->second();
    } else {
        std::string list;
        // Each name brings its own leading blank, hence "use%s" below; the map yields the names in
        // alphabetical order.
        for (const auto& entry : toolTable) list += " " + entry.first;
        std::fputs(kUsageLine, stderr);
        os::messageBox("wrong argument: %s, use%s", program, visibleText(keyword), list);
        exitCode = 1;
    }
    os::comUninit();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(outOfMemoryHandler);
    try {
        return runMain(argc, argv);
    } catch (const std::exception& e) {
        // Puts buffered output out ahead of the error line.
        std::fflush(stdout);
        std::fprintf(stderr, "vorant: abnormal end: %s\n",
                     e.what()[0] ? visibleText(e.what()).c_str() : "unhandled exception");
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "vorant: abnormal end: unhandled exception\n");
    }
    return 1;
}
