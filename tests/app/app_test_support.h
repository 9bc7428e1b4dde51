// Shared helpers of the start-up subsystem's tests: a scratch directory and captured messages.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "screen/message.h"

namespace qavel::test {

// A fresh directory, removed with everything in it at the end of the test.
class scratch_dir {
  public:
    scratch_dir() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/qavel-app-XXXXXX";
        path_ = ::mkdtemp(pattern.data());
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    std::string write(std::string_view name, std::string_view text, mode_t mode = 0644) const {
        std::string p = file(name);
        std::ofstream(p, std::ios::binary) << text;
        ::chmod(p.c_str(), mode);
        return p;
    }

  private:
    std::string path_;
};

// While it lives, a write that would take a file past `bytes` fails (EFBIG), as on a disk
// that has filled up: the soft RLIMIT_FSIZE, with SIGXFSZ ignored.
class file_size_limit {
  public:
    explicit file_size_limit(rlim_t bytes) : previous_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

  private:
    void (*previous_)(int);
    rlimit saved_{};
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Collects every message, warning and error while it lives; nothing sleeps meanwhile.
class captured_messages {
  public:
    captured_messages() {
        texts().clear();
        sleeps() = 0;
        message_set_sink([](message_kind, std::string_view text) { texts().emplace_back(text); });
        message_set_sleep([](int seconds) { sleeps() += seconds; });
    }
    ~captured_messages() {
        message_set_sink(nullptr);
        message_set_sleep(nullptr);
    }
    captured_messages(const captured_messages&) = delete;
    captured_messages& operator=(const captured_messages&) = delete;
    const std::vector<std::string>& all() const { return texts(); }
    bool has(std::string_view text) const {
        for (const std::string& t : texts()) {
            if (t == text)
                return true;
        }
        return false;
    }
    int slept() const { return sleeps(); }

  private:
    static std::vector<std::string>& texts() {
        static std::vector<std::string> v;
        return v;
    }
    static int& sleeps() {
        static int n = 0;
        return n;
    }
};

}  // namespace qavel::test
