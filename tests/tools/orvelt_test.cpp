/*
 * Tests the adjustment of a table to column targets on two levels. The first tests call
 * orveltAdjust directly and compare its cells with an independent solution by normal equations, or
 * ask that no target is reported as missed. The tests on the OrveltTool fixture write an input
 * file, run the whole tool in this process and check its exit code, standard error, log and output
 * file. An input holds optional comment lines, the table rows and then two lines of column
 * targets, lower and upper, which must agree. The fixture's run() ties these parts together: it
 * returns only what the one call added to the log, so a test can compare whole texts.
 */
#include "tools/orvelt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../quotedcells.h"
#include "../testutil.h"
#include "base/os.h"
#include "base/visible.h"

namespace fs = std::filesystem;

namespace {

// The minimum chi-square change under the row sums and the weighted total,
// solved through the normal equations G X G^T l = b of the conditions G.
std::vector<double> normalEquationsSolution(const OrveltTable& t) {
    // There are N = R + 1 conditions: numbers 0 to R - 1 keep the row sums, number R sets the
    // weighted total. Cells are stored row by row, so cell c lies in row c / C and column c % C;
    // with C = 3, cell 7 is row 2, column 1.
    const std::int64_t R = t.rows, C = t.cols, N = R + 1;
    std::vector<double> weights(C), colSum(C, 0.0);
    double total = 0, weighted = 0;
    for (std::int64_t c = 0; c < R * C; ++c) {
        colSum[c % C] += t.cells[c];
        total += t.cells[c];
    }
    // A column's weight is its present sum over its target: sum 20 and target 15 give 4/3. The
    // targets must not be 0.
    for (std::int64_t j = 0; j < C; ++j) weights[j] = colSum[j] / t.targets[j];
    for (std::int64_t c = 0; c < R * C; ++c) weighted += weights[c % C] * t.cells[c];
    // The entry of G for condition p and cell c: a row condition counts just its own row's cells,
    // with 1, and the last condition counts every cell with its column's weight.
    auto g = [&](std::int64_t p, std::int64_t c) { return p < R ? (c / C == p ? 1.0 : 0.0) : weights[c % C]; };
    std::vector<double> m(N * N, 0.0), b(N, 0.0);
    // b holds the change each condition asks for. It stays 0 for the row sums, which are to be
    // kept; the weighted total has to move from its present value to the plain total of the cells.
    b[R] = total - weighted;
    // Builds G X G^T, with the cells themselves as the diagonal matrix X. Two different rows share
    // no cell, so their entry is 0, and only the last row and column of m couple the conditions.
    for (std::int64_t p = 0; p < N; ++p)
        for (std::int64_t q = 0; q < N; ++q)
            for (std::int64_t c = 0; c < R * C; ++c) m[p * N + q] += g(p, c) * t.cells[c] * g(q, c);
    for (std::int64_t k = 0; k < N; ++k) {  // Gaussian elimination with partial pivoting
        std::int64_t pivot = k;
        for (std::int64_t r = k + 1; r < N; ++r)
            if (std::fabs(m[r * N + k]) > std::fabs(m[pivot * N + k])) pivot = r;
        for (std::int64_t q = 0; q < N; ++q) std::swap(m[k * N + q], m[pivot * N + q]);
        std::swap(b[k], b[pivot]);
        for (std::int64_t r = k + 1; r < N; ++r) {
            // The pivot must not be 0. It would vanish if all columns had the same weight, because
            // the last condition would then be a multiple of the sum of the row conditions;
            // callers need targets that change the columns by different factors.
            const double f = m[r * N + k] / m[k * N + k];
            for (std::int64_t q = k; q < N; ++q) m[r * N + q] -= f * m[k * N + q];
            b[r] -= f * b[k];
        }
    }
    std::vector<double> lambda(N);
    // Back substitution runs from the last unknown upwards, since row k needs every lambda after
    // it.
    for (std::int64_t k = N - 1; k >= 0; --k) {
        double s = b[k];
        for (std::int64_t q = k + 1; q < N; ++q) s -= m[k * N + q] * lambda[q];
        lambda[k] = s / m[k * N + k];
    }
    std::vector<double> out(t.cells);
    for (std::int64_t c = 0; c < R * C; ++c) {
        double s = 0;
        for (std::int64_t p = 0; p < N; ++p) s += g(p, c) * lambda[p];
        // The change is the cell times a factor, which is what dividing each squared change by its
        // cell in the chi-square sum leads to. A cell of 0 therefore stays exactly 0.
        out[c] += t.cells[c] * s;
    }
    return out;
}

// Compares the adjustment with the reference for twelve table shapes. The fixed seed gives the
// same tables in each run on a given standard library.
TEST(OrveltAdjust, MatchesNormalEquationsOnRandomTables) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    for (std::int64_t rows : {2, 5, 13, 30})
        for (std::int64_t cols : {2, 3, 6}) {
            SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
            OrveltTable t{rows, cols, {}, {}, {}};
            std::vector<double> colSum(cols, 0.0);
            for (std::int64_t c = 0; c < rows * cols; ++c) {
                // Cells lie between 1 and 100, so the normal equations stay well enough
                // conditioned to serve as a reference.
                t.cells.push_back(1 + 99 * u(rng));
                colSum[c % cols] += t.cells.back();
            }
            // Each column draws its own factor between 0.8 and 1.2, which makes the weights differ
            // and keeps the reference system solvable.
            for (std::int64_t j = 0; j < cols; ++j) t.targets.push_back(colSum[j] * (0.8 + 0.4 * u(rng)));
            // The reference has to be computed first, because orveltAdjust puts its result into
            // t.cells, which the reference reads as the unadjusted table.
            const std::vector<double> want = normalEquationsSolution(t);
            ASSERT_EQ(orveltAdjust(t), OrveltFit::Ok);
            for (std::size_t c = 0; c < want.size(); ++c) EXPECT_NEAR(t.cells[c], want[c], 1e-9 * std::fabs(want[c]));
        }
}

// Targets that agree are met also when the cells span twelve orders of
// magnitude: a small row's sum then carries the rounding of the whole table.
TEST(OrveltAdjust, MeetsAgreeingTargetsOverTwelveOrdersOfMagnitude) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (std::int64_t rows : {20, 40, 60})
        for (std::int64_t cols : {2, 4}) {
            SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
            OrveltTable t{rows, cols, {}, {}, {}};
            std::vector<double> colSum(cols, 0.0);
            for (std::int64_t c = 0; c < rows * cols; ++c) {
                // The exponent is spread evenly from -6 to 6, so small cells are as frequent as
                // large ones: a draw of 0.25 gives 0.001, one of 0.75 gives 1000.
                t.cells.push_back(std::pow(10.0, -6 + 12 * u(rng)));
                colSum[c % cols] += t.cells.back();
            }
            for (std::int64_t j = 0; j < cols; ++j) t.targets.push_back(colSum[j] * (0.8 + 0.4 * u(rng)));
            std::vector<OrveltMiss> missed;
            EXPECT_EQ(orveltAdjust(t, &missed), OrveltFit::Ok);
            // The text after << is evaluated only when the expectation fails, that is when missed
            // has an entry, so front() is not called on an empty vector.
            EXPECT_TRUE(missed.empty()) << missed.size() << " missed, the first row " << missed.front().row;
        }
}

// Runs the tool in this process on files of the test's folder.
class OrveltTool : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::resetAppSettings();
        dir = testutil::testDir();
        // The log is not directly in the test's folder; FailuresLeaveTheOutputAsItWas relies on
        // this when it counts the entries left in dir.
        logPath = fs::path(os::appDataDir()) / "log.txt";
        in = (dir / "in.csv").string();
        out = (dir / "out.csv").string();
    }
    // exitCode outlives the fixture, so a value left by one test would be seen by whatever runs
    // next in this process.
    void TearDown() override { exitCode = 0; }

    struct Run {
        int code;
        std::string err, log;  // the log lines this run added
    };
    Run run(std::vector<std::string> args) {
        // The log grows from run to run. Its length before the call marks where this run's own
        // lines begin.
        const std::size_t before = testutil::slurp(logPath).size();
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which is a copy owned by this call and must
        // not be changed until the tool is done. No program name is put in front: run({in, out})
        // passes a count of 2.
        for (std::string& a : args) argv.push_back(a.data());
        exitCode = 0;
        ::testing::internal::CaptureStderr();
        { Orvelt tool(static_cast<int>(argv.size()), argv.data()); }
        // The tool object lived in a block of its own, so its destructor has finished before the
        // exit code, standard error and log are read here.
        Run r{exitCode, ::testing::internal::GetCapturedStderr(), testutil::slurp(logPath).substr(before)};
        exitCode = 0;
        return r;
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // tool run reads it. Binary mode keeps bytes such as \r as the test gives them.
    void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // The output's numbers line by line.
    std::vector<std::vector<double>> readOutput() {
        std::vector<std::vector<double>> rows;
        std::ifstream f(out);
        std::string line;
        while (std::getline(f, line)) {
            if (line[0] == '#') continue;
            rows.emplace_back();
            // The condition is <= so that an empty field after a last separator is visited too;
            // std::stod then throws and the test fails instead of passing over it. For "4;0;7" p
            // takes the values 0, 2 and 4, then 6 ends the loop.
            for (std::size_t p = 0; p <= line.size();) {
                std::size_t q = line.find(';', p);
                if (q == std::string::npos) q = line.size();
                rows.back().push_back(std::stod(line.substr(p, q - p)));
                p = q + 1;
            }
        }
        return rows;
    }

    fs::path dir, logPath;
    std::string in, out;
};

TEST_F(OrveltTool, KeepsRowSumsMeetsWeightedTotalAndKeepsZeroCells) {
    // Four table rows, then the lower and upper targets, which are the same line. The column sums
    // are 20, 9 and 19, so none is at its target of 15, 8 and 22.
    write(in, "4;0;7\n2;5;9\n6;1;0\n8;3;3\n15;8;22\n15;8;22\n");
    const Run r = run({in, out});
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log, "orvelt " + in + " " + out + "\nSingular Value Decomposition completed\n");
    const auto rows = readOutput();
    ASSERT_EQ(rows.size(), 4u);
    const double cells[4][3] = {{4, 0, 7}, {2, 5, 9}, {6, 1, 0}, {8, 3, 3}};
    const double colSum[3] = {20, 9, 19}, target[3] = {15, 8, 22};
    double weighted = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(rows[i].size(), 3u);
        EXPECT_NEAR(rows[i][0] + rows[i][1] + rows[i][2], cells[i][0] + cells[i][1] + cells[i][2], 1e-12);
        // Weighs the fitted cells with the old column sums over the targets, as the adjustment
        // does. Before the fit this total is about 53.2, from 20*20/15 + 9*9/8 + 19*19/22.
        for (int j = 0; j < 3; ++j) weighted += rows[i][j] * colSum[j] / target[j];
    }
    // The wanted value is the plain total of the input, 20 + 9 + 19 = 48. The single column sums
    // are not compared with their targets, because the fit sets only their weighted total.
    EXPECT_NEAR(weighted, 48, 1e-12);
    EXPECT_EQ(rows[0][1], 0);
    EXPECT_EQ(rows[2][2], 0);
    EXPECT_NE(rows[0][0], 4);  // something was adjusted
}

TEST_F(OrveltTool, TableAtItsTargetsComesBackUnchanged) {
    // The columns add up to 13.5, 5 and 3.25, exactly the targets. All weights are 1 and the
    // weighted total is already right, so there is nothing to move; the text comparison also
    // checks how numbers are written and that the target lines are left out.
    write(in, "12.5;3;0.25\n1;2;3\n13.5;5;3.25\n13.5;5;3.25\n");
    ASSERT_EQ(run({in, out}).code, 0);
    EXPECT_EQ(testutil::slurp(out), "12.5;3;0.25\n1;2;3\n");
}

// Fields are read from their start (no number: 0); fields beyond the first
// line's columns add to the row's target; each such field is logged.
TEST_F(OrveltTool, FieldsReadFromTheirStartAndExtraFieldsCountInTheRowTarget) {
    write(in, "4;0;7\n2;-;9;5\n6;1,5;\n8;3;3;x\n15;8;22;99\n15;8;22\n");
    const Run r = run({in, out});
    ASSERT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(r.log, "orvelt " + in + " " + out + "\n" +
                         "Warning: " + in + ", Zeile 2: \"2;-;9;5\": column 2: \"-\" is no number, read as 0\n"
                         "Warning: " + in + ", Zeile 2: \"2;-;9;5\": column 4: \"5\" beyond the 3 columns of the first data "
                         "line, counts in the row's target only\n"
                         "Warning: " + in + ", Zeile 3: \"6;1,5;\": column 2: \"1,5\" has text after the number, read as 1\n"
                         "Warning: " + in + ", Zeile 3: \"6;1,5;\": column 3: \"\" is no number, read as 0\n"
                         "Warning: " + in + ", Zeile 4: \"8;3;3;x\": column 4: \"x\" is no number, read as 0; beyond the 3 "
                         "columns of the first data line, counts in the row's target only\n"
                         "Warning: " + in + ", Zeile 5: \"15;8;22;99\": column 4: \"99\" beyond the 3 columns of the first "
                         "data line, ignored\n"
                         "Singular Value Decomposition completed\n");
    const auto rows = readOutput();
    ASSERT_EQ(rows.size(), 4u);
    const double cells[4][3] = {{4, 0, 7}, {2, 0, 9}, {6, 1, 0}, {8, 3, 3}};
    // Row 2 is 2 + 0 + 9 and the extra 5, giving 16. Row 4 stays at 14, because its extra field
    // "x" counts as 0.
    const double target[4] = {11, 16, 7, 14};  // the second row's with its extra field
    const double colSum[3] = {20, 4, 19}, colTarget[3] = {15, 8, 22};
    double weighted = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(rows[i].size(), 3u);
        EXPECT_NEAR(rows[i][0] + rows[i][1] + rows[i][2], target[i], 1e-12) << i;
        for (int j = 0; j < 3; ++j) {
            weighted += rows[i][j] * colSum[j] / colTarget[j];
            // Row 2 has to grow from 11 to 16, yet its zero cell takes no part: the whole increase
            // goes to the other two cells.
            if (cells[i][j] == 0) {
                EXPECT_EQ(rows[i][j], 0);
            }
        }
    }
    // The weighted total aims at the cells alone, 20 + 4 + 19 = 43. The extra 5 is in the row's
    // target but not in this sum.
    EXPECT_NEAR(weighted, 43, 1e-12);
}

// A field's invisible bytes show in its warning, quotes doubled, on one line.
TEST_F(OrveltTool, FieldWarningShowsInvisibleBytes) {
    for (const testutil::QuotedCell& c : testutil::quotedCells()) {
        SCOPED_TRACE(c.name);
        // The cell goes into the file in its CSV spelling, in the middle of row 2, so that a
        // separator or line end inside its quotes would shift the fields if it were misread.
        write(in, "4;0;7\n2;" + c.csv + ";9\n6;1;0\n8;3;3\n15;8;22\n15;8;22\n");
        const Run r = run({in, out});
        // A cell that starts with a number is read as 1, any other as 0; the warning's wording
        // follows the same choice.
        const std::string what = c.number ? "has text after the number, read as 1" : "is no number, read as 0";
        std::string line = "2;" + c.csv + ";9";
        std::replace(line.begin(), line.end(), '\r', '\n');  // as the reader reads it
        EXPECT_EQ(r.log, "orvelt " + in + " " + out + "\nWarning: " + in + ", Zeile 2: \"" + visibleInQuotes(line) +
                             "\": column 2: \"" + c.shown + "\" " + what + "\nSingular Value Decomposition completed\n");
    }
}

TEST_F(OrveltTool, CommentLinesComeFirstAndRunsAppendToTheLog) {
    // The columns add up to their targets, so the rows come back unchanged and the test sees only
    // the handling of comments and of the blank line, which is skipped.
    write(in, "# head;x\n1;2\n3;4\n# between\n4;6\n\n# last\n4;6\n");
    const Run first = run({in, out});
    const Run second = run({"--", in, out});  // "--" ends the options
    ASSERT_EQ(first.code, 0);
    ASSERT_EQ(second.code, 0);
    // The first 6 characters are the word "orvelt". Replacing them by "orvelt --" gives the second
    // run's log, which must differ in the call line only.
    EXPECT_EQ("orvelt --" + first.log.substr(6), second.log);
    // Both logs must stand one after the other in the file; a run that started the log afresh
    // would lose the first.
    EXPECT_NE(testutil::slurp(logPath).find(first.log + second.log), std::string::npos);
    EXPECT_EQ(testutil::slurp(out), "# head;x\n# between\n# last\n1;2\n3;4\n");
}

// Column targets that all differ from the column sums by one factor leave
// every row missed: the first 20 are logged one by one, one line counts the
// rest, and the weighted total comes last.
TEST_F(OrveltTool, MissedRowsAfterTheFirst20AreCounted) {
    const struct {
        int rows;
        const char* count;  // the line after the 20th row, or null
    } cases[] = {{20, nullptr}, {21, "1 more row missed"}, {30, "10 more rows missed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        std::string text;
        // Each row sums to 6 and the column sums are 2n and 4n for n rows. With targets n and 2n
        // both weights are 2, so keeping the row sums forces a weighted total of 12n where 6n is
        // wanted: the conditions contradict each other.
        for (int i = 0; i < c.rows; ++i) text += "2;4\n";
        // Lower and upper targets: half the column sums.
        const std::string targets = std::to_string(c.rows) + ";" + std::to_string(2 * c.rows) + "\n";
        write(in, text + targets + targets);
        const Run r = run({in, out});
        EXPECT_EQ(r.code, 1);
        std::vector<std::string> lines;
        // Skips to the text after the line that ends in "completed"; 10 is the length of that word
        // with its line end.
        std::istringstream log(r.log.substr(r.log.find("completed\n") + 10));
        for (std::string l; std::getline(log, l);) lines.push_back(l);
        const std::size_t listed = std::min(c.rows, 20);
        // The last line is the weighted total, and the counting line comes before it when there is
        // one: 20 rows give 21 lines, 21 rows give 22.
        ASSERT_EQ(lines.size(), listed + (c.count ? 2 : 1)) << r.log;
        for (std::size_t k = 0; k < listed; ++k) {
            const std::string row = std::to_string(k + 1);
            // rfind with position 0 tests for a prefix. The reached value after it is left open,
            // since it depends on how the contradiction is spread over the rows.
            EXPECT_EQ(lines[k].rfind("Error: " + in + ": " + row + ": row " + row + " missed: sum wanted 6, reached ", 0),
                      0u) << lines[k];
        }
        if (c.count) {
            EXPECT_EQ(lines[listed], "Error: " + in + ": " + c.count);
        }
        EXPECT_EQ(lines.back().rfind("Error: " + in + ": weighted total missed: wanted " + std::to_string(6 * c.rows) + ",", 0),
                  0u) << lines.back();
    }
}

TEST_F(OrveltTool, FailuresLeaveTheOutputAsItWas) {
    std::string tooLarge;
    for (int i = 0; i < 3700; ++i) tooLarge += "1;2;3;4;5;6;7;8;9;10\n";
    const std::string good = "1;2\n3;4\n4;6\n4;6\n";
    // One failing call: what is passed, what the input file holds, and the texts expected in the
    // log and on the console. The defaults describe a failure before the fit, without warnings and
    // with a correct call.
    struct Case {
        const char* name;
        std::vector<std::string> args;  // "IN" and "OUT" stand for the files
        std::string input;
        std::string logLine;  // after "Error: "; "IN" and "OUT" as above
        bool fitted = false;  // the failure came after the fit
        std::string warnings = "";  // log lines before the error
        std::string usageFault = "";  // a wrong call: the fault named on the console
    };
    const std::string usage = "usage: orvelt input.csv output.csv";
    // Some inputs need their exact form. The cut last lines have no line end, which tells them
    // from a line that is merely short. NaN targets count as lower unlike upper, since NaN equals
    // nothing, itself included. 5e227 is a valid cell, but its square exceeds the range of a
    // double. The 2200 quotes stand for 1100 after undoubling, enough to pass 1023 bytes. A shown
    // line is cut at 200 characters without splitting an escape: "3;" and 49 times \x1b make 198,
    // and one more would make 202.
    const Case cases[] = {
        {"no arguments", {}, good, usage, false, "", "zwei Dateien erwartet, 0 angegeben"},
        {"one argument", {"IN"}, good, usage, false, "", "zwei Dateien erwartet, 1 angegeben"},
        {"three arguments", {"IN", "OUT", "x"}, good, usage, false, "", "Argument x zu viel"},
        {"an option", {"-x", "IN", "OUT"}, good, usage, false, "", "unbekannte Option -x"},
        {"a word option", {"IN", "--bogus", "OUT"}, good, usage, false, "", "unbekannte Option --bogus"},
        {"missing input", {"NIX", "OUT"}, good, "open NIX: No such file or directory"},
        {"short line", {"IN", "OUT"}, "1;2;3\n4;5\n6;7;8\n6;7;8\n", "IN, Zeile 2: \"4;5\": 2 fields, the first data line has 3"},
        {"cut last line", {"IN", "OUT"}, "1;2;3\n4;5;6\n7;8;9\n7;8",
         "IN, Zeile 4: \"7;8\": die Datei endet in der Zeile nach Spalte 2 von 3 (abgeschnitten)"},
        {"last line cut after its last separator", {"IN", "OUT"}, "1;2;3\n4;5;6\n7;8;9\n7;8;",
         "IN, Zeile 4: \"7;8;\": die Datei endet in der Zeile nach Spalte 3 von 3 (abgeschnitten)"},
        {"short target line", {"IN", "OUT"}, "# c\n1;2\n4;5\n\n6\n",
         "IN, Zeile 5: \"6\": 1 fields, the first data line has 2"},
        {"two data lines", {"IN", "OUT"}, "1;2\n4;6\n",
         "IN: 2 data lines: at least one table row and the two lines of column targets are needed"},
        {"negative cell", {"IN", "OUT"}, "1;-2\n3;4\n4;6\n4;6\n",
         "IN, Zeile 1: \"1;-2\": column 2: cell -2 is not a finite number of at least 0"},
        {"NaN cell", {"IN", "OUT"}, "1;nan\n3;4\n4;6\n4;6\n",
         "IN, Zeile 1: \"1;nan\": column 2: cell nan is not a finite number of at least 0"},
        {"infinite extra field", {"IN", "OUT"}, "1;2\n3;4;inf\n4;6\n4;6\n",
         "IN, Zeile 2: \"3;4;inf\": column 3: value inf is not a finite number", false,
         "Warning: IN, Zeile 2: \"3;4;inf\": column 3: \"inf\" beyond the 2 columns of the first data line, counts in the row's "
         "target only\n"},
        // strtod would read a hexadecimal number; a table's numbers are decimal.
        {"hexadecimal cell", {"IN", "OUT"}, "1;0x10\n3;4\n4;6\n4;6\n",
         "IN, Zeile 1: \"1;0x10\": column 2: \"0x10\" is no decimal number"},
        {"hexadecimal extra field", {"IN", "OUT"}, "1;2\n3;4; -0X1p4\n4;6\n4;6\n",
         "IN, Zeile 2: \"3;4; -0X1p4\": column 3: \"-0X1p4\" is no decimal number"},
        {"hexadecimal target", {"IN", "OUT"}, "1;2\n3;4\n4;6\n4;+0x6\n",
         "IN, Zeile 4: \"4;+0x6\": column 2: \"+0x6\" is no decimal number"},
        {"zero target", {"IN", "OUT"}, "1;2\n3;4\n0;6\n0;6\n",
         "IN, Zeile 3: \"0;6\": column 1: column target 0 is not a finite number above 0"},
        {"text target", {"IN", "OUT"}, "1;2\n3;4\n4;6\n4;x\n",
         "Spaltenziele Untergrenze ungleich Obergrenze", false,
         "Warning: IN, Zeile 4: \"4;x\": column 2: \"x\" is no number, read as 0\n"},
        {"lower not upper", {"IN", "OUT"}, "1;2\n3;4\n4;6\n4;7\n", "Spaltenziele Untergrenze ungleich Obergrenze"},
        {"NaN target", {"IN", "OUT"}, "1;2\n3;4\n4;nan\n4;nan\n", "Spaltenziele Untergrenze ungleich Obergrenze"},
        {"all cells 0", {"IN", "OUT"}, "0;0\n0;0\n4;6\n4;6\n", "SVD Null Matrix!"},
        {"squares overflow", {"IN", "OUT"}, "5e227\n12\n12\n", "in Golub Reinsch Algorithm"},
        {"unfinished quote", {"IN", "OUT"}, "1;2\n3;\"4\n", "IN, Zeile 2: \"3;\"\"4\\n\": unfinished string"},
        {"long field", {"IN", "OUT"}, "1;2\n3;" + std::string(1100, '7') + "\n4;6\n4;6\n",
         "IN, Zeile 2: \"3;" + std::string(198, '7') + "\xe2\x80\xa6\": field longer than 1023 bytes (buffer overflow)"},
        // The line shortened whatever the cell holds; the reason stays.
        {"long field of &", {"IN", "OUT"}, "1;2\n3;" + std::string(1100, '&') + "\n4;6\n4;6\n",
         "IN, Zeile 2: \"3;" + std::string(198, '&') + "\xe2\x80\xa6\": field longer than 1023 bytes (buffer overflow)"},
        {"long field of quotes", {"IN", "OUT"}, "1;2\n3;\"" + std::string(2200, '"') + "\"\n4;6\n4;6\n",
         "IN, Zeile 2: \"3;" + std::string(198, '"') + "\xe2\x80\xa6\": field longer than 1023 bytes (buffer overflow)"},
        {"long field of <", {"IN", "OUT"}, "1;2\n3;" + std::string(1100, '<') + "\n4;6\n4;6\n",
         "IN, Zeile 2: \"3;" + std::string(198, '<') + "\xe2\x80\xa6\": field longer than 1023 bytes (buffer overflow)"},
        {"long field of ESC", {"IN", "OUT"}, "1;2\n3;" + std::string(1100, '\x1b') + "\n4;6\n4;6\n",
         "IN, Zeile 2: \"3;" + [] { std::string e; for (int i = 0; i < 49; ++i) e += "\\x1b"; return e; }() +
             "\xe2\x80\xa6\": field longer than 1023 bytes (buffer overflow)"},
        {"too large", {"IN", "OUT"}, tooLarge,
         "IN, Zeile 3666: \"1;2;3;4;5;6;7;8;9;10\": the table of at least 3664 rows x 10 columns is larger than the least-squares adjustment "
         "allows (134217728 design-matrix entries)"},
        {"output folder missing", {"IN", "MISSING"}, good, "open MISSING: No such file or directory", true},
        {"output a folder", {"IN", "DIR"}, good, "open DIR: Is a directory", true},
        {"same file, bad input", {"IN", "IN"}, "1;2\n3;-4\n4;6\n4;6\n",
         "IN, Zeile 2: \"3;-4\": column 2: cell -4 is not a finite number of at least 0"},
    };
    // nix lies in an existing folder but is never created; missing lies in a folder that does not
    // exist, so opening it for writing fails.
    const std::string nix = (dir / "nix.csv").string(), missing = (dir / "missing" / "out.csv").string();
    // One pass over the text: a path put in (a temporary folder named
    // "…IN6Trb", say) is never read as a placeholder again.
    auto expand = [&](const std::string& s) {
        // The names begin with different letters, so at most one fits at a position and their
        // order does not matter. They are replaced inside words too: an expected text in a new
        // case must not contain such capitals by chance.
        const std::pair<std::string, std::string> names[] = {
            {"NIX", nix}, {"MISSING", missing}, {"OUT", out}, {"IN", in}, {"DIR", dir.string()}};
        std::string text;
        for (std::size_t p = 0; p < s.size();) {
            const auto* n = std::find_if(std::begin(names), std::end(names),
                                         [&](const auto& name) { return s.compare(p, name.first.size(), name.first) == 0; });
            if (n == std::end(names)) {
                text += s[p++];
                continue;
            }
            text += n->second;
            // Steps over the whole placeholder, so the "IN" within "MISSING" is not taken for the
            // input file.
            p += n->first.size();
        }
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written afresh for each case, even if its arguments name others. This
        // gives every case the same start and leaves exactly two entries in the folder at the end.
        write(in, c.input);
        write(out, "before\n");
        std::vector<std::string> args;
        std::string argLine = "orvelt";
        for (const std::string& a : c.args) {
            args.push_back(expand(a));
            argLine += " " + args.back();
        }
        const Run r = run(args);
        EXPECT_EQ(r.code, 1);
        // A usage error is shown on the console too, with its fault.
        const std::string console = c.usageFault.empty() ? "" : usage + "\norvelt: " + c.usageFault + "\n";
        EXPECT_EQ(r.err, console + "orvelt: failed, see " + logPath.string() + "\n");
        const std::string fit = c.fitted ? "Singular Value Decomposition completed\n" : "";
        // The whole log is compared, which fixes the order too: the call, the warnings from
        // reading, the line of the finished fit if it got that far, and one error last.
        EXPECT_EQ(r.log, argLine + "\n" + expand(c.warnings) + fit + "Error: " + expand(c.logLine) + "\n");
        EXPECT_EQ(testutil::slurp(out), "before\n");
        // Matters most where the input is named as the output too: a run that fails must not have
        // touched it.
        EXPECT_EQ(testutil::slurp(in), c.input);
        EXPECT_FALSE(fs::exists(missing));
    }
    // Only the files of the test are left: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

}  // namespace
