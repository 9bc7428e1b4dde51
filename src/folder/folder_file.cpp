// Safe writing of mail folder files: the format rule, appending under the locks, and
// replacing a folder by a new version so that a complete folder is there at every instant.
#include "folder/folder_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/temp_file.h"
#include "folder/folder_lock.h"
#include "screen/date.h"
#include "screen/message.h"

namespace qavel {

namespace {

// Reads, checks, appends to and replaces mail folder files in ways that keep the old text when a
// write fails. folder_append_file() works in place: it resolves links, takes the locks, checks the
// format, writes from the old end and cuts the file back on failure. folder_replacement writes a
// second file instead: begin() creates it, the caller fills file(), and commit() syncs it, keeps a
// backup and renames it, in that order. folder_line_reader hands out lines as views into its own
// buffer, and folder_stamp compares two states of a folder.
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Makes the name of path durable, not its content: a new or renamed file outlives a crash once its
// directory entry is on the disk too. For "mail/inbox" the directory is "mail", for "/inbox" it is
// "/", for "inbox" it is ".".
bool sync_directory(const std::string& path) {
    int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    // EINVAL means that this file system cannot sync a directory, which does not count as a
    // failure.
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

// write() may take fewer bytes than asked for, so the loop goes on from where it stopped; EINTR
// repeats the same piece.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The first bytes of the file at fd (at most two lines' worth) without moving its offset.
std::string start_of(int fd) {
    std::string text(2048, '\0');
    ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// Keeps the present folder as "path~": a hard link, so that the folder's own name is never
// missing; a copy where links are not possible.
bool keep_backup(const std::string& path) {
    const std::string backup = path + "~";
    // link() does not replace an existing name, so the previous backup goes first. A missing one
    // is no error.
    if (::unlink(backup.c_str()) != 0 && errno != ENOENT)
        return false;
    // Both names now lead to the same inode. The rename() in commit() later moves only the
    // folder's name to the new file, so "~" keeps the old text.
    if (::link(path.c_str(), backup.c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return true;  // no folder yet: nothing to keep
    int in = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (in < 0)
        return false;
    int out = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> buffer(65536);
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!write_all(out, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ok = ok && ::fsync(out) == 0;
    ::close(in);
    // close() can report a late write error, so its result counts; it stands first in the
    // expression so that it runs even when ok is already false.
    ok = ::close(out) == 0 && ok;
    return ok;
}

}  // namespace

// Reads more bytes behind the unread ones at begin_..end_. Moving those to the start invalidates
// views handed out earlier and changes begin_, so next() has to work out its pointers again after
// each call.
bool folder_line_reader::fill() {
    if (eof_ || failed_)
        return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        // Keeps file offsets right across the move: with begin_ at 1000, buffer_[0] now stands for
        // the byte 1000 further on in the file.
        base_ += static_cast<off_t>(begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size())
        buffer_.resize(buffer_.size() * 2);  // one line longer than the buffer
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failed_ = true;
        if (n <= 0) {
            // Set on an error as well, so that no later call reads again; failed_ tells the two
            // ends apart.
            eof_ = true;
            return false;
        }
        end_ += static_cast<size_t>(n);
        return true;
    }
}

// Looks for a line feed in the buffered bytes and calls fill() until one turns up. After a read
// error the bytes left over still come out as a last line, so a caller has to check failed() once
// this returns false.
bool folder_line_reader::next(std::string_view& line) {
    size_t scanned = begin_;
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const void* lf = std::memchr(buffer_.data() + scanned, '\n', end_ - scanned);
        if (lf) {
            size_t length = static_cast<size_t>(static_cast<const char*>(lf) - start) + 1;
            line = std::string_view(start, length);
            line_offset_ = base_ + static_cast<off_t>(begin_);
            begin_ += length;
            return true;
        }
        // Held relative to begin_ while fill() runs, so that a long line is not searched again
        // from its start after each read.
        scanned = end_ - begin_;
        if (!fill()) {
            if (end_ == begin_)
                return false;
            line = std::string_view(buffer_.data() + begin_, end_ - begin_);
            line_offset_ = base_ + static_cast<off_t>(begin_);
            begin_ = end_;
            return true;
        }
        scanned += begin_;  // fill() moved the unread bytes to the start
    }
}

bool folder_text_is_folder(std::string_view start) {
    if (start.empty())
        return true;
    if (start.substr(0, 5) == "From ")
        return true;
    return start[0] == '\n' && start.substr(1, 5) == "From ";
}

bool folder_file_is_folder(std::FILE* f) {
    char start[8] = {};
    size_t n = std::fread(start, 1, 7, f);
    // Puts the stream back at its start for the caller, who goes on to read the whole file.
    std::rewind(f);
    return folder_text_is_folder(std::string_view(start, n));
}

folder_stamp folder_stamp_of_fd(int fd) {
    folder_stamp stamp;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    return stamp;
}

// Follows a symbolic link, so the stamp is that of the file behind it. When stat() fails, exists
// stays false.
folder_stamp folder_stamp_of(const std::string& path) {
    folder_stamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    return stamp;
}

// Two missing folders are equal, a missing and an existing one are not. Comparing the inode
// catches a folder replaced by rename even if its size and time are the same.
bool operator==(const folder_stamp& a, const folder_stamp& b) {
    if (!a.exists || !b.exists)
        return a.exists == b.exists;
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

bool folder_sync(std::FILE* f) {
    // fflush() has to come first: fsync() sees only what has left the stream's own buffer.
    return std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
}

std::string folder_from_line(std::string_view sender, const std::tm& local) {
    // Index 0 of the name tables is used for a value out of range; Sunday (tm_wday 0) and January
    // (tm_mon 0) are at index 1.
    const int weekday = local.tm_wday >= 0 && local.tm_wday <= 6 ? local.tm_wday + 1 : 0;
    const int month = local.tm_mon >= 0 && local.tm_mon <= 11 ? local.tm_mon + 1 : 0;
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, " %s %s %2d %02d:%02d:%02d %4d\n", weekday_names[weekday],
                  month_names[month], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
    return "From " + std::string(sender) + buffer;
}

std::string folder_real_path(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string resolved = real;
    std::free(real);
    return resolved;
}

int folder_append_file(const std::string& folder, std::FILE* source) {
    // The open below refuses a symbolic link in the last part of the path, so a linked folder is
    // resolved first. The dot-lock then also lies beside the real file.
    const std::string path = folder_real_path(folder);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        print_error("Can't append UCB-mail folder file.");
        return 1;
    }
    folder_lock lock;
    if (!lock.acquire(path, fd)) {
        ::close(fd);
        return 1;
    }
    struct stat st {};
    const std::string start = start_of(fd);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !folder_text_is_folder(start)) {
        lock.release();
        ::close(fd);
        print_error("Unexpected UCB-mail folder file format.");
        return 1;
    }
    // Taken under the lock, so no program that respects the locks can move the end. It is also the
    // length a failed append is cut back to.
    const off_t old_size = st.st_size;
    bool ok = true;
    if (old_size > 0) {
        char last = '\n';
        ok = ::pread(fd, &last, 1, old_size - 1) == 1;
        if (ok && last != '\n')
            ok = ::pwrite(fd, "\n", 1, old_size) == 1;
    }
    // Asks for the end again because a line feed may have been added: a folder of 100 bytes
    // without one gets it at offset 100, and the text starts at 101.
    off_t at = old_size > 0 && ok ? ::lseek(fd, 0, SEEK_END) : 0;
    ok = ok && at >= 0;
    std::vector<char> buffer(65536);
    while (ok) {
        size_t n = std::fread(buffer.data(), 1, buffer.size(), source);
        if (n > 0 && ::pwrite(fd, buffer.data(), n, at) != static_cast<ssize_t>(n))
            ok = false;
        at += static_cast<off_t>(n);
        if (n < buffer.size()) {
            ok = ok && !std::ferror(source);
            break;
        }
    }
    ok = ok && ::fsync(fd) == 0;
    if (!ok) {
        // What was written goes again; the folder is what it was before.
        if (::ftruncate(fd, old_size) == 0)
            (void)::fsync(fd);
        print_error("Can't append UCB-mail folder file.");
    }
    if (ok && old_size == 0)
        (void)sync_directory(path);  // a folder made here: its name must last too
    // Released before the close, since release() still unlocks through fd.
    lock.release();
    ::close(fd);
    return ok ? 0 : 1;
}

std::string folder_new_name(const std::string& path) { return path + ".new~"; }

bool folder_replacement::begin(const std::string& path, mode_t permissions) {
    // Drops a version begun earlier and not committed, so that one object can be used again.
    abort();
    path_ = path;
    new_path_ = folder_new_name(path);
    // Through the table of temporary files, so that the termination path removes a half
    // written version; a path too long for the table is created here instead.
    file_ = temp_file_create(new_path_, "w");
    tracked_ = file_ != nullptr;
    if (!file_) {
        ::unlink(new_path_.c_str());
        int fd = ::open(new_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
        if (fd < 0) {
            new_path_.clear();
            return false;
        }
        file_.reset(::fdopen(fd, "w"));
        if (!file_) {
            ::close(fd);
            ::unlink(new_path_.c_str());
            new_path_.clear();
            return false;
        }
    }
    (void)::fchmod(::fileno(file_.get()), (permissions & 01777) | S_IRUSR | S_IWUSR);
    return true;
}

bool folder_replacement::commit() {
    if (!file_)
        return false;
    bool ok = folder_sync(file_.get());
    // release() gives up the stream before fclose(), so that abort() cannot close it a second
    // time.
    ok = std::fclose(file_.release()) == 0 && ok;
    ok = ok && keep_backup(path_);
    ok = ok && ::rename(new_path_.c_str(), path_.c_str()) == 0;
    if (!ok) {
        // The stream is closed by now; this removes the new file under its name.
        abort();
        return false;
    }
    if (tracked_)
        (void)temp_file_forget(new_path_);
    tracked_ = false;
    new_path_.clear();
    (void)sync_directory(path_);
    return true;
}

void folder_replacement::abort() {
    // Closes the stream before the file is removed. With no file begun, or after a commit,
    // new_path_ is empty and nothing is removed, which lets the destructor call this every time.
    file_.reset();
    if (!new_path_.empty()) {
        if (tracked_)
            temp_file_remove(new_path_);
        else
            ::unlink(new_path_.c_str());
    }
    tracked_ = false;
    new_path_.clear();
}

}  // namespace qavel
