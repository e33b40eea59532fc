// Starts the program as a child of a benchmark: in its work folder, with its
// own configuration folder, standard output and error discarded.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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
