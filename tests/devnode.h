// Device nodes for tests of output that fails or is thrown away. They are made
// in the test's own folder: a test never writes to the system's /dev/full or
// /dev/null, which a wrong build of an output writer (a temporary file renamed
// over the output) would replace.
#pragma once
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>

namespace testutil {

// A character device "<dir>/<name>" with major number 1 and the given minor
// (7 full, 3 null): its path, or "" when it cannot be made (not root).
inline std::string deviceNode(const std::filesystem::path& dir, const char* name, unsigned minor) {
    const std::filesystem::path node = dir / name;
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return "";
    return node.string();
}

// "<dir>/full": every write fails with ENOSPC.
inline std::string fullDevice(const std::filesystem::path& dir) { return deviceNode(dir, "full", 7); }

// "<dir>/null": every write succeeds and is discarded.
inline std::string nullDevice(const std::filesystem::path& dir) { return deviceNode(dir, "null", 3); }

}  // namespace testutil
