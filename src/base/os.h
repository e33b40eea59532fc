// Platform layer: every call into the operating system goes through `os`,
// apart from stdio files and the parallel-loop header.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"

// Process exit code: 0 at start, returned by main; written by the tools only.
extern int exitCode;

class os {
public:
    struct CpuInfo {
        int isX64;       // 1 on x86-64
        int processors;  // logical processors
    };

    // Process. COM does not exist here: comInit does nothing and leaves
    // shortcut files unresolved.
    static long comInit();
    static void comUninit();
    static unsigned lastError();  // errno of the calling thread
    // Box "<what> failed with error <code>: <system text>", flushes the
    // streams and ends the process with exit code 1.
    [[noreturn]] static void fatalLastError(const char* what);
    [[noreturn]] static void fatalLastError(const std::string& what) { fatalLastError(what.c_str()); }
    static int isDebuggerPresent();
    static const char* getenv(const char* name);

    // System information and console.
    static void systemReport(std::FILE* out);
    static CpuInfo cpuInfo();
    static unsigned getConsoleOutputCP();    // always 65001 (UTF-8)
    static int setConsoleOutputCP(unsigned cp);  // non-zero only for 65001

    // Files and directories.
    static bool fileExists(const char* path);   // regular file
    static bool fileExists(const std::string& path) { return fileExists(path.c_str()); }
    static bool isDirectory(const char* path);
    static bool isDirectory(const std::string& path) { return isDirectory(path.c_str()); }
    // The error of a failed open or stat that means nothing is there
    // (ENOENT, or ENOTDIR: a folder of the path is a file). Any other
    // (EACCES, ELOOP, ENAMETOOLONG, ...) is a path there but refused.
    static bool isAbsence(int err) { return err == ENOENT || err == ENOTDIR; }
    // One look at path, links followed: 0 with its type and mode bits in
    // *mode (when given), or the errno of the failed look.
    static int look(const std::string& path, mode_t* mode = nullptr);
    // Nothing is at path, links followed: look fails with isAbsence.
    static bool absent(const std::string& path) { return isAbsence(look(path)); }
    // Why path, links followed, cannot serve as kind (S_IFDIR a folder, its
    // path perhaps ending in '/'; S_IFREG a regular file): empty when it
    // can. Else the system's text of the failed look, with its errno in
    // *lookError (isAbsence: nothing is there); or, *lookError 0, what is
    // there instead: "Not a directory", "Is a directory" (strerror of ENOTDIR
    // and EISDIR), "Not a regular file" (a FIFO, a device, a socket). *found:
    // the type of what is there (S_IFMT bits), 0 where the look failed.
    static std::string whyUnfit(const std::string& path, mode_t kind, int* lookError = nullptr,
                                mode_t* found = nullptr);
    // Neither a regular file nor a folder, links followed: a FIFO, a pipe
    // behind /dev/fd/N, a device, a socket.
    static bool isSpecialFile(const std::string& path);
    // The device and inode of a special file (isSpecialFile), links
    // followed; {0, 0} for anything else.
    static std::pair<dev_t, ino_t> specialFileId(const std::string& path);
    // A directory that setCurrentDirectory could enter (it may be searched).
    static bool canEnterDirectory(const std::string& path);
    // An input that may be opened more than once. A regular file or a folder
    // (links followed) is opened by fopen. Anything else (a FIFO, a pipe
    // behind /dev/fd/N, a device) is read whole at its first open, up to the
    // 64 KiB block that holds a NUL byte, and kept for the process by what
    // was read (the device and inode of the descriptor read, held by the
    // process while kept, so that no new file takes them): every open of it,
    // by any name, then reads the kept bytes from their start, so a second
    // open neither waits for a new writer nor reads nothing. A read mode
    // only; null with errno set when the open or the first read fails, EFBIG
    // when the input passes inputLimit(); a refused input is not kept, and
    // opening it again opens it anew.
    static std::FILE* openInput(const std::string& path, const char* mode = "r");
    // Appends the rest of f to text, up to the 64 KiB block that holds a NUL
    // byte: every reader refuses its line, so an endless source of them
    // (/dev/zero) is no endless copy. 0, EFBIG when more than inputLimit()
    // bytes come, or the error of a failed read.
    static int readUpToNul(std::FILE* f, std::string& text);
    // The most bytes an input read whole may have: 256 MiB. The setter, for
    // tests, returns the limit before.
    static std::size_t inputLimit();
    static std::size_t setInputLimit(std::size_t bytes);
    // strerror, or for EFBIG the limit that was passed.
    static std::string inputErrorText(int err);
    static bool isReadOnly(const char* path);   // no write permission by the mode bits; missing: true
    static bool isReadOnly(const std::string& path) { return isReadOnly(path.c_str()); }
    // Output that replaces a regular file only when it is complete: written
    // to a temporary file ".<name>.XXXXXX" beside it, synced, and renamed
    // over it by commit, keeping the file's mode, and its owner and group
    // where the process may set them. A symbolic link stays a link, a
    // dangling one too: its target is written. Written directly, without a
    // temporary file, so that a failure does not keep the earlier text:
    // anything but a regular file (a device, a FIFO, a socket), a file with
    // more than one name, a writable file in a folder where no temporary
    // file can be made or where the rename would be refused (another user's
    // file in a folder with the sticky bit), and a name too long for the
    // temporary one. Where the rename is refused all the same (a mount
    // point, another file system), commit writes the text in place. Before
    // the rename the path is looked at again: whatever was put there
    // meanwhile takes the text by the same rules. While temporary files are
    // open, however many, every signal whose default action ends the process
    // (with a core dump or without), where that default is in force when the
    // first of them is made, removes them before the process ends by the signal as it
    // would have: an uncaught exception (SIGABRT) and a fault (SIGSEGV,
    // SIGBUS, SIGFPE, SIGILL, SIGTRAP) too. A signal the program ignores or
    // handles itself keeps that action. This holds whichever thread takes the
    // signal while others make, write or remove theirs: a thread makes its
    // file and registers it with every signal blocked, so no handler runs on
    // it in between; a handler on another thread waits for it, and from then
    // on no thread makes one. One may still be left by SIGKILL, a power loss,
    // a stack overflow (no stack is left to run the handler on) and the
    // signals 32 and 33, which the C library keeps for its threads and lets
    // no program catch. A thread that never goes on while it makes one (held
    // by a debugger) keeps the handler waiting; a fault on it there ends the
    // process without the handler. Where another thread changes the signal's
    // action while the handler runs, the process may go on without the files
    // removed, and their commits fail. A replacement not committed, or whose
    // commit fails, leaves none either, nor does an exit while it is open:
    // fatalLastError as a signal does, std::exit waiting for the files being
    // made, though one that another thread begins during the exit may stay.
    class Replacement {
    public:
        // A temporary file as the signal handler finds it (os.cpp).
        struct Temporary;
        Replacement();
        ~Replacement();
        Replacement(const Replacement&) = delete;
        Replacement& operator=(const Replacement&) = delete;
        // The file to write for path; null with errno set when it cannot be
        // opened. A directory (EISDIR) and a file without write permission
        // by its mode bits (EACCES) are refused.
        std::FILE* open(const std::string& path);
        // Closes the file and puts the text in place; false with errno set
        // when anything fails, the path then untouched unless it was being
        // written in place.
        bool commit();
        // Closes the file and removes a temporary file; errno is kept.
        void discard();

    private:
        // What a path names and how it takes the text.
        struct Place {
            std::string target;  // the path with its symbolic links followed
            bool exists = false;
            struct stat st {};    // what it is when it exists
            bool direct = false;  // written in place
        };
        // False with errno set for a folder, a file without write permission
        // and a loop of links.
        static bool locate(const std::string& path, Place& place);
        std::FILE* openStream();
        bool putInPlace();
        bool moveBeside(const Place& now, bool& written);
        bool copyInto(const std::string& target);
        // The stream's descriptor calls: every byte is written or the first
        // error is kept, so that commit can name it.
        static ssize_t writeAll(void* self, const char* buf, std::size_t size);
        static int closeFile(void* self);

        std::string path_;    // as the caller named it
        Place place_;         // what it named when opened
        std::string tmp_;     // empty when the target is written directly
        std::unique_ptr<Temporary> temporary_;  // in the signal registry while tmp_ exists
        int fd_ = -1;
        int error_ = 0;       // the first failed write, sync or close
        std::FILE* file_ = nullptr;
    };
    // Writes text to path through a Replacement. False with errno set when
    // anything fails.
    static bool replaceFile(const std::string& path, const std::string& text);
    // A file to write from its start, as fopen "w" but an existing file is
    // truncated in place, not created anew (a folder with the sticky bit may
    // refuse that for another user's file; a mount point keeps its file).
    // Null with errno set when it cannot be opened.
    static std::FILE* openTruncated(const std::string& path);
    // A file to append to, as fopen "a", and an existing file is not created
    // anew either.
    static std::FILE* openAppending(const std::string& path);
    static int fileSize(const char* path);      // 0 when missing; capped at INT_MAX
    static int copyFile(const char* src, const char* dst, bool failIfExists);
    // 0 created, 1 already there; other failures are fatal.
    static int createDirectory(const char* path);
    static int createDirectory(const std::string& path) { return createDirectory(path.c_str()); }
    // Makes one folder level (one there is fine): "", or the stop's text
    // "Verzeichnis <path>: <reason>", the path shown visibly.
    static std::string folderFault(const std::string& path);
    static unsigned getCurrentDirectory(char* buf, unsigned size);
    static int setCurrentDirectory(const char* path);
    static std::string backslashPath(const std::string& path);
    static const char* exeSuffix();  // "" here

    // Directory listing: '*' and '?' wildcards, names in byte order.
    // Returns the number of calls of fn, including one that stopped the walk;
    // -1 with errno set, fn never called, when the folder cannot be listed
    // (not there: ENOENT; no read permission: EACCES).
    static int forEachFile(const char* dir, const char* pattern,
                           const std::function<int(const char* dir, const char* name)>& fn);
    // The names forEachFile walks; none, with the errno in *err (0 when
    // listed), when the folder cannot be listed.
    static std::vector<std::string> glob(const char* dir, const char* pattern, int* err = nullptr);

    // Shortcut files are never resolved here: after the old-name rename
    // question the target is empty and the result non-zero.
    static int resolveLink(const char* lnkPath, char* target, std::size_t size);

    // Boxes: one line "caption: text" on standard error. Without arguments the
    // text is shown literally; with arguments it is a checked printf format.
    // Texts are cut to 1023 bytes.
    template <class... A>
    static int messageBox(const char* fmt, const char* caption, const A&... a) {
        if constexpr (sizeof...(A) == 0) return showBox(fmt ? fmt : "", caption);
        else return showBox(formatChecked(fmt, a...), caption);
    }
    // Asked on the terminal when standard input is one; answered No otherwise.
    template <class... A>
    static bool askYesNo(const char* fmt, const char* caption, const A&... a) {
        if constexpr (sizeof...(A) == 0) return showYesNo(fmt ? fmt : "", caption);
        else return showYesNo(formatChecked(fmt, a...), caption);
    }
    static int showBox(const std::string& text, const char* caption);
    static bool showYesNo(const std::string& text, const char* caption);

    // Parallel-loop switch.
    static int parallel();
    static void setParallel(int value);
    static double parallelTime();  // always 0

    // Current local date and time, strftime("%c") in the current locale, UTF-8.
    static std::string timeStamp();

    // Application data directory and application INI "vorant.ini".
    static const char* appDataDir();
    static char* appIniPath(char* buf, std::size_t size);
    static int appIniGetString(const char* section, const char* key, const char* dflt, char* buf,
                               unsigned size);
    // atoi of the value cut to 15 characters; a value that is not that whole
    // number (blanks around it and a sign allowed) is a warning naming file,
    // section, key, text and the number taken, once a process. A missing key
    // gives dflt without one.
    static int appIniGetInt(const char* section, const char* key, int dflt);
    static std::string appIniString(const char* section, const char* key, const char* dflt);
    // spec's first character; else ';' under a decimal-comma locale, ',' otherwise.
    static char listSeparator(const char* spec);

    // Model INI: the file dir + name + ".ini". A null section lists the
    // sections, a null key the keys of a section (each name followed by a
    // zero byte, the list by another).
    static int iniGetString(const char* section, const char* key, const char* dflt, char* buf,
                            unsigned size, const std::string& dir, const std::string& name);
    // atof and atoi of the value cut to 127 characters, named as appIniGetInt
    // names its value (a double: readFiniteNumber's number).
    static double iniGetDouble(const char* section, const char* key, double dflt,
                               const std::string& dir, const std::string& name);
    static int iniGetInt(const char* section, const char* key, int dflt, const std::string& dir,
                         const std::string& name);
    // iniGetInt without the warning, for a key that the model-INI loader
    // reads again and names itself.
    static int iniPeekInt(const char* section, const char* key, int dflt, const std::string& dir,
                          const std::string& name);
    // Null value removes the key, null key the section; non-zero on success.
    static int iniPutString(const char* section, const char* key, const char* value,
                            const std::string& dir, const std::string& name);
};

// Box "OUT OF MEMORY" (caption "FATAL ERROR"), then exit(1).
[[noreturn]] void fatalOutOfMemory();
// New-handler: calls fatalOutOfMemory.
void outOfMemoryHandler();

// Checked formatting into a buffer of 1024 bytes, cut without splitting
// UTF-8; returns the length written.
template <class... A>
int bufprintf(char* buf, const char* fmt, const A&... a) {
    return static_cast<int>(copyCut(buf, 1024, formatChecked(fmt, a...)));
}
