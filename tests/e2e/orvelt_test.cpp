// The table-adjustment tool run as a process on the example table.
#include <sys/stat.h>
#include <sys/sysmacros.h>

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

// A device named as the output takes the table or the run fails with its
// error; it is never replaced by a file.
TEST_F(OrveltRun, WritesIntoADevice) {
    if (geteuid() != 0) GTEST_SKIP() << "device nodes need root";
    writeFile(dir + "/config/vorant/vorant.ini", "[CSV]\nSpaltentrennzeichen=;\n");
    const std::string log = dir + "/config/vorant/log.txt";
    const struct {
        const char* name;
        dev_t device;
        int code;
    } cases[] = {{"null", makedev(1, 3), 0}, {"full", makedev(1, 7), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string node = dir + "/work/" + c.name;
        ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, c.device), 0);
        const e2e::Result r =
            run(VORANT_BIN, {"orvelt", std::string(VORANT_SOURCE_DIR) + "/examples/orvelt/table.csv", node});
        EXPECT_EQ(r.code, c.code) << r.err;
        const std::string logged = c.code == 0 ? "Singular Value Decomposition completed\n"
                                               : "Error: write " + node + ": No space left on device\n";
        EXPECT_NE(slurp(log).find(logged), std::string::npos) << slurp(log);
        struct stat st;
        ASSERT_EQ(lstat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, c.device);
    }
}

}  // namespace
