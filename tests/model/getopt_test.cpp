#include "model/getopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Step {
    int ret;
    const char* arg;  // expected optarg, nullptr for none
    int optind;
};

struct Case {
    const char* name;
    const char* optstring;
    std::vector<std::string> args;
    std::vector<Step> steps;  // the last step is the -1 (or the last call made)
    int optopt;               // checked when not 0
};

class Argv {
public:
    explicit Argv(const std::vector<std::string>& a) : store_(a) {
        for (auto& s : store_) ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(store_.size()); }
    char** argv() { return ptrs_.data(); }

private:
    std::vector<std::string> store_;
    std::vector<char*> ptrs_;
};

const char* kVorcor = "cd:l:o:pv:w:";

TEST(Getopt, Table) {
    const Case cases[] = {
        {"separate elements", kVorcor, {"-p", "-v", "m1", "rest"}, {{'p', nullptr, 1}, {'v', "m1", 3}, {-1, nullptr, 3}}, 0},
        {"grouped with argument", kVorcor, {"-pvm1"}, {{'p', nullptr, 0}, {'v', "m1", 1}, {-1, nullptr, 1}}, 0},
        {"argument looks like option", kVorcor, {"-v", "-p"}, {{'v', "-p", 2}, {-1, nullptr, 2}}, 0},
        {"unknown letter", kVorcor, {"-x"}, {{'?', nullptr, 1}}, 'x'},
        {"unknown letter inside group", kVorcor, {"-xp"}, {{'?', nullptr, 0}, {'p', nullptr, 1}}, 'p'},
        {"missing argument", kVorcor, {"-p", "-v"}, {{'p', nullptr, 1}, {'?', nullptr, 2}}, 'v'},
        {"missing argument, colon", ":v:", {"-v"}, {{':', nullptr, 1}}, 'v'},
        {"colon is never an option", "a:", {"-:"}, {{'?', nullptr, 1}}, ':'},
        {"double dash ends", kVorcor, {"--", "-p"}, {{-1, nullptr, 1}}, 0},
        {"double dash with text ends", kVorcor, {"--foo", "-p"}, {{-1, nullptr, 1}}, 0},
        {"lone dash is an operand", kVorcor, {"-", "-p"}, {{-1, nullptr, 0}}, 0},
        {"stops at first operand", kVorcor, {"file", "-p"}, {{-1, nullptr, 0}}, 0},
        {"empty vector", kVorcor, {}, {{-1, nullptr, 0}}, 0},
        {"double colon is plain argument", "a::", {"-a", "x"}, {{'a', "x", 2}, {-1, nullptr, 2}}, 0},
        {"zrgem options", "a:l:o:r", {"-r", "-ofoo", "-l", "de", "in"}, {{'r', nullptr, 1}, {'o', "foo", 2}, {'l', "de", 4}, {-1, nullptr, 4}}, 0},
    };
    for (const auto& c : cases) {
        Argv a(c.args);
        cli::optind = 0;
        cli::opterr = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            int r = cli::getopt(a.argc(), a.argv(), c.optstring);
            EXPECT_EQ(r, s.ret) << c.name << " step " << i;
            EXPECT_EQ(cli::optind, s.optind) << c.name << " step " << i;
            if (r != -1 && r != '?' && r != ':') {
                EXPECT_STREQ(cli::optarg, s.arg) << c.name << " step " << i;
            }
        }
        if (c.optopt) {
            EXPECT_EQ(cli::optopt, c.optopt) << c.name;
        }
    }
}

TEST(Getopt, ArgumentPointsIntoArgv) {
    Argv a({"-pvm1"});
    cli::optind = 0;
    cli::opterr = 0;
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), 'p');
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), 'v');
    EXPECT_EQ(cli::optarg, a.argv()[0] + 3);
}

TEST(Getopt, SilentWithOpterrZeroAndPrintsOtherwise) {
    Argv a({"-x", "-v"});
    cli::optind = 0;
    cli::opterr = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), '?');
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), '?');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    cli::optind = 0;
    cli::opterr = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), '?');
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), '?');
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "-x: illegal option -- x\n-x: option requires an argument -- v\n");
    cli::opterr = 0;
}

TEST(Getopt, NewScanAfterAbandonedGroupStartsClean) {
    Argv a({"-xp"});
    cli::optind = 0;
    cli::opterr = 0;
    EXPECT_EQ(cli::getopt(a.argc(), a.argv(), kVorcor), '?');  // scan left inside "-xp"
    Argv b({"-w", "dir"});
    cli::optind = 0;
    EXPECT_EQ(cli::getopt(b.argc(), b.argv(), kVorcor), 'w');
    EXPECT_STREQ(cli::optarg, "dir");
    EXPECT_EQ(cli::getopt(b.argc(), b.argv(), kVorcor), -1);
    EXPECT_EQ(cli::optind, 2);
}

}  // namespace
