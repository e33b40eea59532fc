// Shared helpers of the fuzz harnesses: a private temporary folder per
// process (also its XDG_CONFIG_HOME), files written from an input, and a
// check that reports a broken expectation and aborts.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond) \
    do {                 \
        if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond); \
    } while (0)

// "<tmp>/vorant_fuzz_XXXXXX", made at the first call and removed at exit.
// The path is never destroyed: the exit handler runs after the statics'
// destructors would have.
inline const std::filesystem::path& workDir() {
    static const std::filesystem::path* const dir = [] {
        std::string t = (std::filesystem::temp_directory_path() / "vorant_fuzz_XXXXXX").string();
        if (!mkdtemp(t.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        auto* made = new std::filesystem::path(t);
        std::filesystem::create_directories(*made / "cfg" / "vorant");
        setenv("XDG_CONFIG_HOME", (*made / "cfg").c_str(), 1);
        static const pid_t owner = getpid();
        std::atexit([] {
            if (getpid() != owner) return;
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
        });
        return made;
    }();
    return *dir;
}

inline void writeFile(const std::filesystem::path& p, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(p.c_str());
        std::abort();
    }
}

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
    writeFile(p, text.data(), text.size());
}

inline std::string readFile(const std::filesystem::path& p) {
    std::string s;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return s;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

// The errors of the parsers are std::runtime_error("") after their message;
// any other exception escapes the harness and ends the run as a finding.
inline void expectParserError(const std::runtime_error& e) {
    if (e.what()[0] != '\0') {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        fail(__FILE__, __LINE__, "runtime_error with a text");
    }
}

}  // namespace fuzz
