// The locks a mail folder is written under: an fcntl lock on the file and a "NAME.lock"
// dot-lock beside it, the two that local delivery programs and other mail readers take.
#include "folder/folder_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "app/signals.h"
#include "app/temp_file.h"
#include "screen/message.h"

namespace qavel {

namespace {

int g_wait_ms = k_folder_lock_wait_ms;
constexpr int k_step_ms = 50;

// A step of the wait for another program's lock. It is a wait like any other: a termination
// signal ends the program here with the marks saved, not after the whole wait (the grace
// time runs out before that, and then nothing is saved).
void nap() { (void)signal_wait(nullptr, 0, k_step_ms); }

bool fcntl_lock(int fd, short type) {
    struct flock f {};
    f.l_type = type;
    f.l_whence = SEEK_SET;
    f.l_start = 0;
    f.l_len = 0;
    return ::fcntl(fd, F_SETLK, &f) == 0;
}

// A dot-lock whose writer is gone: too old, or naming a process that no longer runs.
bool stale(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (std::time(nullptr) - st.st_mtime > k_folder_lock_stale_seconds)
        return true;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char text[32] = {};
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    char* end = nullptr;
    long pid = std::strtol(text, &end, 10);
    if (pid <= 0 || end == text)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// 1 taken, 0 busy, -1 not possible here (a directory we may not write: the fcntl lock
// alone then guards the folder, as other mail programs do).
int take_dot_lock(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return 0;
        return -1;
    }
    std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    ssize_t written = ::write(fd, pid.data(), pid.size());
    (void)written;
    ::close(fd);
    return 1;
}

}  // namespace

void folder_set_lock_wait(int milliseconds) {
    g_wait_ms = milliseconds > 0 ? milliseconds : k_folder_lock_wait_ms;
}

bool folder_lock::acquire(const std::string& path, int fd) {
    release();
    const std::string dot = path + ".lock";
    int waited = 0;
    int dot_state = 0;
    for (;;) {
        dot_state = take_dot_lock(dot);
        if (dot_state != 0)
            break;
        // A leftover that cannot be removed (a directory of that name, a directory that
        // forbids it) stays a busy lock: trying again at once would never end.
        if (stale(dot) && (::unlink(dot.c_str()) == 0 || errno == ENOENT))
            continue;
        if (waited >= g_wait_ms) {
            print_error("UCB-mail folder file is locked by another program.");
            return false;
        }
        nap();
        waited += k_step_ms;
    }
    dot_ = dot_state == 1;
    dot_path_ = dot;
    // A kill while the lock is held must not leave it behind: a local delivery would wait
    // for it, or give up, until it is old enough to be taken over.
    dot_recorded_ = dot_ && temp_file_record(dot);
    // A folder we may only read (its directory still lets us replace it) takes a read lock,
    // which keeps writers out just as well.
    const short type = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
    while (!fcntl_lock(fd, type)) {
        if ((errno != EACCES && errno != EAGAIN) || waited >= g_wait_ms) {
            release_dot();
            print_error("UCB-mail folder file is locked by another program.");
            return false;
        }
        nap();
        waited += k_step_ms;
    }
    fd_ = fd;
    return true;
}

void folder_lock::release() {
    if (fd_ >= 0) {
        (void)fcntl_lock(fd_, F_UNLCK);
        fd_ = -1;
    }
    release_dot();
}

void folder_lock::release_dot() {
    if (dot_recorded_)
        temp_file_remove(dot_path_);
    else if (dot_)
        ::unlink(dot_path_.c_str());
    dot_ = false;
    dot_recorded_ = false;
}

}  // namespace qavel
