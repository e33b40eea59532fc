// Starts the program as a child of a benchmark: in its work folder, with its
// own configuration folder, standard output and error discarded.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// dstmak's folders below root: work/ with App/ (the dictionary), the data
// folder dst/ and the application INI in cfg/, which XDG_CONFIG_HOME names.
inline void dstmakFolders(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    fs::create_directories(root / "work" / "App");
    fs::create_directories(root / "dst");
    fs::create_directories(root / "cfg" / "vorant");
    fs::copy_file(fs::path(VORANT_SOURCE_DIR) / "App" / "datadict_de.xml", root / "work" / "App" / "datadict_de.xml");
    std::ofstream(root / "cfg" / "vorant" / "vorant.ini")
        << "[CSV]\nSpaltentrennzeichen=;\n[RATEN]\ndirDSTmak=" << (root / "dst").string() << "\nANST=1\n";
    setenv("XDG_CONFIG_HOME", (root / "cfg").c_str(), 1);
}

inline pid_t startVorant(const std::string& work, const std::string& config, const std::vector<std::string>& args) {
    const std::string bin = VORANT_BIN;
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(work.c_str()) != 0) _exit(126);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}
