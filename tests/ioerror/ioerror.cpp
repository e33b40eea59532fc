// Preloaded into a program under test: the file named by VORANT_TEST_IOERROR
// ("name:bytes", the name a path ends with after a slash, or the whole path)
// reads its first bytes and then fails with EIO, as a disk that breaks
// mid-file. Streams opened by fopen and fopen64 and read through stdio are
// served (not std::ifstream, which reads the descriptor); every other file
// opens as it would. The file named by VORANT_TEST_THROW (named alike, no
// byte count) does not open for reading: its fopen throws a
// std::runtime_error naming it, with a control byte, as a library failure
// that no message reported would.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace {

struct Cookie {
    FILE* real;
    off64_t good;  // bytes that read before the error
};

ssize_t readCookie(void* c, char* buf, size_t size) {
    Cookie* k = static_cast<Cookie*>(c);
    const off64_t at = ftello(k->real);
    if (at < 0 || at >= k->good) {
        errno = EIO;
        return -1;
    }
    const size_t n = fread(buf, 1, size < static_cast<size_t>(k->good - at) ? size : static_cast<size_t>(k->good - at),
                           k->real);
    if (n == 0 && ferror(k->real)) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(n);
}

int seekCookie(void* c, off64_t* pos, int whence) {
    Cookie* k = static_cast<Cookie*>(c);
    if (fseeko(k->real, *pos, whence) != 0) return -1;
    *pos = ftello(k->real);
    return 0;
}

int closeCookie(void* c) {
    Cookie* k = static_cast<Cookie*>(c);
    const int r = fclose(k->real);
    delete k;
    return r;
}

// Whether path is the file name names: the whole path, or its end after a slash.
bool names(const std::string& name, const char* path) {
    if (!path || name.empty()) return false;
    const std::string p(path);
    return p == name || (p.size() > name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0 &&
                         p[p.size() - name.size() - 1] == '/');
}

// The byte count for path, or -1 when path is not the file named.
long long failingAfter(const char* path) {
    const char* spec = getenv("VORANT_TEST_IOERROR");
    const char* colon = spec ? strrchr(spec, ':') : nullptr;
    if (!colon) return -1;
    return names(std::string(spec, colon), path) ? atoll(colon + 1) : -1;
}

using Fopen = FILE* (*)(const char*, const char*);

FILE* open(Fopen real, const char* path, const char* mode) {
    const bool reading = mode && mode[0] == 'r' && !strchr(mode, '+');
    const char* thrown = getenv("VORANT_TEST_THROW");
    if (reading && thrown && names(thrown, path))
        throw std::runtime_error(std::string("open ") + path + ": thrown \x1b[31m");
    const long long after = reading ? failingAfter(path) : -1;
    FILE* f = real(path, mode);
    if (!f || after < 0) return f;
    cookie_io_functions_t io{readCookie, nullptr, seekCookie, closeCookie};
    FILE* failing = fopencookie(new Cookie{f, static_cast<off64_t>(after)}, mode, io);
    if (!failing) fclose(f);
    return failing;
}

}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode) {
    static const Fopen real = reinterpret_cast<Fopen>(dlsym(RTLD_NEXT, "fopen"));
    return open(real, path, mode);
}

extern "C" FILE* fopen64(const char* path, const char* mode) {
    static const Fopen real = reinterpret_cast<Fopen>(dlsym(RTLD_NEXT, "fopen64"));
    return open(real, path, mode);
}
