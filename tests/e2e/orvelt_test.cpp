// The table-adjustment tool run as a process on the example table.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "runner.h"

namespace {

using OrveltRun = e2e::RunnerTest;
using e2e::slurp;

TEST_F(OrveltRun, AdjustsTheExampleTable) {
    writeFile(dir + "/config/vorant/vorant.ini", "[CSV]\nSpaltentrennzeichen=;\n");
    const std::string out = dir + "/work/adjusted.csv", log = dir + "/config/vorant/log.txt";
    e2e::Result r = run(VORANT_BIN, {"orvelt", std::string(VORANT_SOURCE_DIR) + "/examples/orvelt/table.csv", out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string text = slurp(out);
    EXPECT_EQ(text.rfind("# Households", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_NE(slurp(log).find("Singular Value Decomposition completed\n"), std::string::npos);

    r = run(VORANT_BIN, {"orvelt", dir + "/work/none.csv", out});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "orvelt: failed, see " + log + "\n");
    EXPECT_EQ(slurp(out), text);
}

}  // namespace
