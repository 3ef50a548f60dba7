/*
 * Provides file-system helpers: opening a file for reading only when it is regular and without
 * blocking, naming special files, advisory locking of save files, path normalising, and the home,
 * executable and folder-creation paths. file_open_regular and path_special_text share
 * special_text, so both use the same words for the same kind of file. file_lock and
 * remove_unless_locked use the same exclusive, non-blocking flock, so a removal skips a file
 * another process holds locked.
 */
#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a file that is not a regular one is, in words.
const char *special_text(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

} // namespace

std::FILE *file_open_regular(const std::string &path, std::string *why) {
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved before stat can overwrite it and is restored for the caller at the end.
        int error = errno;
        if (why) *why = error == ELOOP ? "a loop of symbolic links" : std::strerror(error);
        // A socket cannot be opened at all: name it as what it is.
        struct stat st;
        if (why && error == ENXIO && stat(path.c_str(), &st) == 0) *why = special_text(st.st_mode);
        errno = error;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why) *why = special_text(st.st_mode);
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    // Once the file is known to be regular, O_NONBLOCK is cleared, so later reads through the FILE
    // behave as ordinary reads; if F_GETFL fails, the flag stays set.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE *f = fdopen(fd, "rb");
    // When fdopen fails, the descriptor is still ours to close; on success the FILE owns it and
    // fclose will close it.
    if (!f) {
        if (why) *why = std::strerror(errno);
        close(fd);
    }
    return f;
}

std::string path_special_text(const std::string &path) {
    struct stat st;
    // stat follows links, so a link to a FIFO is named as a FIFO; a missing path gives empty text.
    if (stat(path.c_str(), &st) != 0) return errno == ELOOP ? "a loop of symbolic links" : "";
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return "";
    return special_text(st.st_mode);
}

bool file_lock(std::FILE *file) {
    return file && flock(fileno(file), LOCK_EX | LOCK_NB) == 0;
}

bool remove_unless_locked(const std::string &path) {
    // O_NOFOLLOW makes the open fail on a symbolic link, so neither the link nor its target is
    // touched.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool removed = false;
    // Only a regular file nobody holds: a save in progress keeps its lock until it closes.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0)
        removed = unlink(path.c_str()) == 0;
    // Closing the descriptor also drops the lock taken above.
    close(fd);
    return removed;
}

// Example: "a\\b//c" becomes "a/b/c", and "//x" becomes "/x" because the first slash is kept and
// the second is skipped.
std::string normalise_path(const std::string &path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\') c = '/';
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

std::string home_folder() {
    const char *xdg = std::getenv("XDG_DATA_HOME");
    // The join can double a slash when XDG_DATA_HOME ends in "/"; normalise_path collapses it:
    // "/data/" gives "/data/Vantorq/".
    if (xdg && *xdg) return normalise_path(std::string(xdg) + "/Vantorq/");
    const char *home = std::getenv("HOME");
    if (home && *home) return normalise_path(std::string(home) + "/.local/share/Vantorq/");
    return std::string();
}

std::string exe_folder() {
    char buf[PATH_MAX + 1];
    // readlink does not write a terminating 0; reading at most PATH_MAX leaves room for the one
    // written below. "/opt/vq/bin/vq" gives "/opt/vq/bin/".
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return std::string("./");
    buf[n] = 0;
    std::string p(buf);
    std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return std::string("./");
    return p.substr(0, slash + 1);
}

bool make_folders(const std::string &path) {
    std::string p = normalise_path(path);
    // Starting at 1 means a leading "/" never asks mkdir for an empty name; each prefix ending at
    // a "/" is made in turn, so "a/b/c.txt" tries "a" and then "a/b".
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i] == '/') {
            std::string part = p.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                // keep going: a later component may still be creatable
            }
        }
    }
    struct stat st {};
    std::string dir = p;
    std::size_t slash = dir.rfind('/');
    // A path ending in "/" is checked as it stands; otherwise the trailing name is dropped, so
    // "a/b/c.txt" checks "a/b/".
    if (slash != std::string::npos && slash + 1 < dir.size()) dir = dir.substr(0, slash + 1);
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_sync(std::FILE *file) {
    if (!file || std::fflush(file) != 0) return false;
    // fflush moves stdio's buffer into the kernel, and fsync then waits until the kernel has
    // written it to the disk.
    return fsync(fileno(file)) == 0;
}
