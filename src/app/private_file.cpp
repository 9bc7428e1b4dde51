// Private files: created for the owner only and never through a planted symlink.
#include "app/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qavel {

namespace {

constexpr mode_t k_private_mode = 0600;

// "w" gives O_WRONLY and "w+" gives O_RDWR. O_TRUNC is not needed because private_file_create adds
// O_EXCL, so the file is new.
int open_flags(const char* mode) {
    bool plus = std::strchr(mode, '+') != nullptr;
    int flags = plus ? O_RDWR : O_WRONLY;
    if (mode[0] == 'a')
        flags |= O_APPEND;
    return flags | O_CLOEXEC | O_NOFOLLOW;
}

// A file of ours left by an earlier run with the same name (the names hold the process
// number, which comes round again) may be replaced; anything else at the path is left alone.
bool clear_stale(const std::string& path) {
    // lstat looks at a symlink itself, where stat would describe its target and let the link pass
    // as a regular file.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EEXIST;
        return false;
    }
    // ENOENT is success: the file vanished after the lstat, which is what was wanted.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Takes over the descriptor: it is closed here if fdopen fails. errno is saved because close may
// change it.
file_ptr wrap(int fd, const char* mode) {
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file_ptr(f);
}

}  // namespace

file_ptr private_file_create(const std::string& path, const char* mode) {
    if (!clear_stale(path))
        return nullptr;
    int fd = ::open(path.c_str(), open_flags(mode) | O_CREAT | O_EXCL, k_private_mode);
    return wrap(fd, mode);
}

file_ptr private_file_append(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                    k_private_mode);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // The open descriptor is checked, not the path, so the file examined is the very one written
    // to.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return nullptr;
    }
    return wrap(fd, "a");
}

bool private_file_replace(const std::string& path, std::string_view text) {
    const std::string fresh = path + ".new";
    file_ptr f = private_file_create(fresh, "w");
    if (!f)
        return false;
    // The order matters: fflush hands the buffer to the system and fsync puts it on disk, both
    // before the rename makes the new file visible.
    const bool written = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size() &&
                         std::fflush(f.get()) == 0 && ::fsync(::fileno(f.get())) == 0;
    // release gives up ownership so that the result of fclose can be checked without a second
    // close.
    if (!written || std::fclose(f.release()) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    directory_sync(path);
    return true;
}

void directory_sync(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b" gives "/a", "/b" gives "/" and "b" gives ".". Failures are ignored, as the rename is
    // already done.
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace qavel
