// The program's own BSD-style getopt.
#include "model/getopt.h"

#include <cstdio>
#include <cstring>

namespace cli {

int optind = 1;
int opterr = 1;
int optopt = 0;
char* optarg = nullptr;

namespace {

const char kEmpty[] = "";
const char* place = kEmpty;  // rest of the element being scanned
// Where the last call left the scan; a call with another argv or optind
// starts afresh, so a scan left inside an element never resumes on stale text.
char** lastArgv = nullptr;
int lastOptind = -1;

const char* progName(char** argv) {
    return argv && argv[0] ? argv[0] : "";
}

int scan(int argc, char** argv, const char* optstring) {
    if (!*place) {
        if (optind < 0 || optind >= argc || !argv[optind] || argv[optind][0] != '-') {
            place = kEmpty;
            return -1;
        }
        place = argv[optind];
        if (place[1] == '-') {
            ++optind;
            place = kEmpty;
            return -1;
        }
        if (place[1] != '\0') ++place;  // a lone "-" is scanned at its '-'
    }
    const char c = *place++;
    optopt = static_cast<signed char>(c);
    const char* oli = c == ':' ? nullptr : std::strchr(optstring, c);
    if (!oli) {
        if (c == '-') {
            place = kEmpty;
            return -1;
        }
        if (!*place) ++optind;
        if (opterr && *optstring != ':')
            std::fprintf(stderr, "%s: illegal option -- %c\n", progName(argv), c);
        return '?';
    }
    if (oli[1] != ':') {
        optarg = nullptr;
        if (!*place) ++optind;
        return static_cast<unsigned char>(c);
    }
    if (*place) {
        optarg = const_cast<char*>(place);
    } else if (++optind >= argc) {
        place = kEmpty;
        if (*optstring == ':') return ':';
        if (opterr) std::fprintf(stderr, "%s: option requires an argument -- %c\n", progName(argv), c);
        return '?';
    } else {
        optarg = argv[optind];
    }
    place = kEmpty;
    ++optind;
    return static_cast<unsigned char>(c);
}

}  // namespace

int getopt(int argc, char** argv, const char* optstring) {
    if (argv != lastArgv || optind != lastOptind) place = kEmpty;
    const int r = scan(argc, argv, optstring);
    lastArgv = argv;
    lastOptind = optind;
    return r;
}

bool helpAsked(int argc, char** argv) {
    for (int i = 0; i < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
    }
    return false;
}

}  // namespace cli
