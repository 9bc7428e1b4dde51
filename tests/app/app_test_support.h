// Shared helpers of the start-up subsystem's tests: a scratch directory and captured messages.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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
