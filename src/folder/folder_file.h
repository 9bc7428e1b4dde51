// Safe writing of mail folder files: the format rule, appending under the locks, and
// replacing a folder by a new version so that a complete folder is there at every instant.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"

namespace qavel {

// The format rule on the start of a file: empty, or a first line that begins with "From ",
// or an empty first line and a second that does.
bool folder_text_is_folder(std::string_view start);
// The rule applied to an open file, which is rewound afterwards.
bool folder_file_is_folder(std::FILE* f);

// Reads a folder file a line at a time through a large buffer: the folders are scanned
// whole on every load and count, and the system calls must not be per line.
class folder_line_reader {
  public:
    explicit folder_line_reader(int fd) : fd_(fd), buffer_(k_size) {}
    // The next line with its line feed (the last line may lack one), whatever its length.
    // The view lasts until the next call. false at the end or on a read error.
    bool next(std::string_view& line);
    // Where the line just returned starts in the file.
    off_t line_offset() const { return line_offset_; }
    bool failed() const { return failed_; }

  private:
    static constexpr size_t k_size = 1 << 20;
    bool fill();
    int fd_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    off_t base_ = 0;  // file offset of buffer_[0]
    off_t line_offset_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

inline bool is_separator(std::string_view line) { return line.substr(0, 5) == "From "; }

// The "From " line that opens a message this program adds to a folder: the sender's bare
// address and the local time, "From user@host Www Mmm dd hh:mm:ss yyyy" with its line feed.
std::string folder_from_line(std::string_view sender, const std::tm& local);

// What a folder file was when it was read, to tell whether anyone changed it since.
struct folder_stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};
folder_stamp folder_stamp_of(const std::string& path);
folder_stamp folder_stamp_of_fd(int fd);
bool operator==(const folder_stamp& a, const folder_stamp& b);

// Appends the rest of source to the folder under its locks, creating the folder (0600)
// when it does not exist, and makes it durable (flushed and fsynced) before returning. A
// file that is not a folder is refused. A folder whose last line lacks its line feed gets one
// first, so that the new text starts a message. On any failure the folder is cut back to
// its old length. 0, or 1 with the error shown.
int folder_append_file(const std::string& path, std::FILE* source);

// A new version of a folder, written beside it and put in its place at commit.
class folder_replacement {
  public:
    folder_replacement() = default;
    folder_replacement(const folder_replacement&) = delete;
    folder_replacement& operator=(const folder_replacement&) = delete;
    ~folder_replacement() { abort(); }

    // Creates the new file beside path with the given permissions (plus owner read and
    // write). false when it cannot be created.
    bool begin(const std::string& path, mode_t permissions);
    std::FILE* file() const { return file_.get(); }
    // Flushes and fsyncs the new file, keeps the old folder as "~", renames the new file
    // into place and fsyncs the directory. false (nothing replaced) on failure.
    bool commit();
    // Removes the new file; the folder stays as it was.
    void abort();

  private:
    std::string path_;
    std::string new_path_;
    file_ptr file_;
    bool tracked_ = false;
};

// The name the new version is written under until it replaces the folder; it ends in "~" so
// that a leftover of a crash is never listed as a folder.
std::string folder_new_name(const std::string& path);

// The file a folder name stands for: a folder the user keeps behind a symbolic link (an mbox
// linked from elsewhere) is written where it really is, and the link stays. The path itself
// when it cannot be resolved (it does not exist yet).
std::string folder_real_path(const std::string& path);

// Flushes the stream and its file to the disk; false on failure.
bool folder_sync(std::FILE* f);

}  // namespace qavel
