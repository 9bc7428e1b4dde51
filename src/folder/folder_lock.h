// The locks a mail folder is written under: an fcntl lock on the file and a "NAME.lock"
// dot-lock beside it, the two that local delivery programs and other mail readers take.
#pragma once

#include <string>

namespace qavel {

// How long a lock held by someone else is waited for before giving up (milliseconds).
inline constexpr int k_folder_lock_wait_ms = 10 * 1000;
// A dot-lock older than this is left over from a crash and taken over (seconds).
inline constexpr int k_folder_lock_stale_seconds = 5 * 60;

class folder_lock {
  public:
    folder_lock() = default;
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;
    ~folder_lock() { release(); }

    // Takes both locks for the folder at path, open at fd. false when another program keeps
    // it locked (the error is shown). fcntl locks end when any descriptor of the file is
    // closed: while the lock is held, the folder is read only through fd.
    bool acquire(const std::string& path, int fd);
    void release();
    bool held() const { return fd_ >= 0; }

  private:
    void release_dot();
    std::string dot_path_;
    int fd_ = -1;
    bool dot_ = false;
    bool dot_recorded_ = false;  // the termination path removes it
};

// The wait for a busy lock; tests shorten it. <= 0: back to k_folder_lock_wait_ms.
void folder_set_lock_wait(int milliseconds);

}  // namespace qavel
