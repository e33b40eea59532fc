// Helpers shared by the test programs: temporary folders that are removed
// again, device nodes in them, and the process-wide settings of the
// application INI.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/appini.h"
#include "base/os.h"
#include "devnode.h"

namespace testutil {

// The whole content of a file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s;
}

// Every regular file below root (path relative to it) with its content, but
// the files whose names skip holds.
inline std::map<std::string, std::string> filesBelow(const std::filesystem::path& root,
                                                     const std::set<std::string>& skip = {}) {
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && !skip.count(e.path().filename().string()))
            all[std::filesystem::relative(e.path(), root).string()] = slurp(e.path());
    return all;
}

// A fresh folder "<tmp>/<tag>XXXXXX", removed with this object by the process
// that made it (a forked death-test child leaves it alone).
class TempDir {
public:
    explicit TempDir(const std::string& tag) : owner_(getpid()) {
        std::string t = (std::filesystem::temp_directory_path() / (tag + "XXXXXX")).string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed for " + t);
        path_ = t;
    }
    ~TempDir() {
        std::error_code ec;
        if (getpid() == owner_) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    pid_t owner_;
};

// The temporary folder of this test program, removed when it ends. Its "cfg"
// is XDG_CONFIG_HOME, so that the application data directory is "<it>/cfg/vorant".
inline const std::filesystem::path& processDir() {
    static const TempDir dir("vorant_test_");
    static const bool configured = [] {
        std::filesystem::create_directories(dir.path() / "cfg" / "vorant");
        setenv("XDG_CONFIG_HOME", (dir.path() / "cfg").c_str(), 1);
        return true;
    }();
    (void)configured;
    return dir.path();
}

// A process fixes its application data directory at the first use: this
// happens before the first test, so that no test sees another one.
class AppDataEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        processDir();
        os::appDataDir();
    }
};
inline ::testing::Environment* const appDataEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppDataEnvironment);

// An empty folder for the running test: "<processDir>/<suite>.<test>".
inline std::filesystem::path testDir() {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path d = processDir() / (std::string(t->test_suite_name()) + "." + t->name());
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

// resetAppSettings (the application INI's settings as at start, the C
// locale), checking first that the application data directory is a temporary
// one and leaving no vorant.ini there.
inline void resetAppSettings() {
    const std::filesystem::path data = os::appDataDir();
    // Never touch a real user's settings.
    ASSERT_EQ(data.string().rfind(std::filesystem::temp_directory_path().string(), 0), 0u) << data;
    std::filesystem::remove(data / "vorant.ini");
    ::resetAppSettings();
}

}  // namespace testutil
