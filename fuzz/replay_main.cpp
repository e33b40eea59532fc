// Replays corpus files through a harness without libFuzzer: every argument is
// a file or a folder whose files (sorted by name) are fed one by one to
// LLVMFuzzerTestOneInput. An input that ends the process is named on stderr.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

char current[4096];

void reportExit() {
    if (current[0] != '\0')
        std::fprintf(stderr, "replay: the process ended while reading %s\n", current);
}

std::vector<std::filesystem::path> inputs(int argc, char** argv) {
    std::vector<std::filesystem::path> out;
    for (int i = 1; i < argc; ++i) {
        // Absolute, as a harness may change the working directory.
        std::filesystem::path p = std::filesystem::absolute(argv[i]);
        if (!std::filesystem::is_directory(p)) {
            out.push_back(p);
            continue;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(p))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        out.insert(out.end(), files.begin(), files.end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::atexit(reportExit);
    const std::vector<std::filesystem::path> files = inputs(argc, argv);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "replay: cannot read %s\n", f.c_str());
            return 1;
        }
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::snprintf(current, sizeof current, "%s", f.c_str());
        std::printf("%s\n", current);  // names the input of a crash
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        current[0] = '\0';
    }
    std::printf("replay: %zu inputs\n", files.size());
    return files.empty() ? 1 : 0;  // an empty corpus replays nothing
}
