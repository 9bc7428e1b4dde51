// Shared set-up of the server access tests: clean state, captured messages, INN2 ports.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/settings.h"
#include "net/net_links.h"
#include "net/nntp.h"
#include "net/server_stream.h"
#include "screen/message.h"

namespace qavel::test {

inline std::vector<int>& pauses() {
    static std::vector<int> p;
    return p;
}

// Every test starts from defaults, collects the messages and never sleeps.
class net_test : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        app_state_reset();
        news_service_reset();
        g_news_service.groups = {};
        server_set_timeout(5000);
        net_capture_messages(&messages);
        // Nothing may wait for a keyboard: a question nobody scripted gets no answer.
        net_set_line_editor([](const char*, const char*, std::string& text, int) {
            text.clear();
            return false;
        });
        pauses().clear();
        message_set_sleep([](int seconds) { pauses().push_back(seconds); });
    }
    void TearDown() override {
        news_service_reset();
        g_news_service.groups = {};
        net_capture_messages(nullptr);
        net_set_line_editor(nullptr);
        message_set_sleep(nullptr);
        server_set_timeout(0);
        settings_reset();
        app_state_reset();
    }
    bool has_message(const std::string& text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    std::string all_messages() const {
        std::string out;
        for (const auto& m : messages)
            out += m + "\n";
        return out;
    }
    std::vector<std::string> messages;
};

// A directory removed with everything in it at the end of the test.
class temp_dir {
  public:
    temp_dir() {
        char name[] = "/tmp/qavel-net-XXXXXX";
        path_ = ::mkdtemp(name);
    }
    ~temp_dir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    std::string write(const std::string& relative, const std::string& text) const {
        std::string full = path_ + "/" + relative;
        std::string dir = full.substr(0, full.rfind('/'));
        std::system(("mkdir -p '" + dir + "'").c_str());
        std::ofstream(full, std::ios::binary) << text;
        return full;
    }

  private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An article as nntp_article writes it (NNTP or spool), and the result.
inline std::string nntp_article_text(const std::string& article, result& r) {
    std::FILE* out = std::tmpfile();
    r = nntp_article(article, out);
    std::rewind(out);
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0)
        text.append(buffer, n);
    std::fclose(out);
    return text;
}

// The overview lines nntp_xover hands over.
inline std::vector<std::string> nntp_xover_lines(int first, int last, result& r) {
    std::vector<std::string> lines;
    r = nntp_xover(
        [&](std::string_view l) {
            lines.emplace_back(l);
            return 0;
        },
        first, last);
    return lines;
}

// The ports of the shared INN2 instance: the ports file of the test fixture (QAVEL_INN_PORTS,
// else servers/inn.ports under the working directory, which is the build's tests directory
// under ctest); failing that, an instance started for this test program and stopped at exit.
class inn_server {
  public:
    static const inn_server& get() {
        static inn_server server;
        return server;
    }
    bool available() const { return !values_.empty(); }
    const std::string& why() const { return why_; }
    int port(const char* key) const { return std::atoi(value(key).c_str()); }
    std::string value(const char* key) const {
        auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }

  private:
    inn_server() {
        std::string file;
        if (const char* env = std::getenv("QAVEL_INN_PORTS"))
            file = env;
        if (file.empty() || !load(file)) {
            if (load("servers/inn.ports"))
                return;
        } else {
            return;
        }
        if (::access("/usr/lib/news/bin/innd", X_OK) != 0) {
            why_ = "inn2 is not installed (no /usr/lib/news/bin/innd): INN2 tests skipped";
            return;
        }
        char name[] = "/tmp/qavel-inn-ports-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        own_file_ = name;
        std::snprintf(stop_file(), 256, "%s", name);
        std::string script = std::string(QAVEL_SOURCE_DIR) + "/tests/servers/inn_server.py";
        std::string cmd =
            "/usr/bin/python3 '" + script + "' start --ports-file '" + own_file_ + "' > /dev/null";
        if (std::system(cmd.c_str()) != 0 || !load(own_file_)) {
            why_ = "the INN2 test server did not start (" + cmd + ")";
            values_.clear();
            return;
        }
        std::atexit(stop_own);
    }
    // Kept outside the object: exit handlers may run after the object is gone.
    static char* stop_file() {
        static char file[256];
        return file;
    }
    static void stop_own() {
        const std::string f = stop_file();
        std::string script = std::string(QAVEL_SOURCE_DIR) + "/tests/servers/inn_server.py";
        std::system(("/usr/bin/python3 '" + script + "' stop --ports-file '" + f + "'").c_str());
        std::remove(f.c_str());
    }
    bool load(const std::string& file) {
        std::ifstream in(file);
        if (!in)
            return false;
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos)
                values_[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return values_.count("NNTP_PORT") != 0;
    }
    std::map<std::string, std::string> values_;
    std::string why_;
    std::string own_file_;
};

#define QAVEL_NEED_INN()                                            \
    do {                                                            \
        if (!::qavel::test::inn_server::get().available()) {        \
            GTEST_SKIP() << ::qavel::test::inn_server::get().why(); \
        }                                                           \
    } while (0)

}  // namespace qavel::test
