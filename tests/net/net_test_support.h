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
    // Messages one after another, written with a line feed between them.
    bool has_messages(const std::string& text) const {
        return ("\n" + all_messages()).find("\n" + text + "\n") != std::string::npos;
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

// Text with the line ends of the wire (CR LF), and back.
inline std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
inline std::string lf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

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

// A real server shared by the tests, started by a script of tests/servers: the ports file of
// the ctest fixture (the environment variable, else the file under servers/ in the working
// directory, which is the build's tests directory under ctest); failing that, an instance
// started for this test program and stopped at exit.
class fixture_server {
  public:
    bool available() const { return !values_.empty(); }
    const std::string& why() const { return why_; }
    int port(const char* key) const { return std::atoi(value(key).c_str()); }
    std::string value(const char* key) const {
        auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }

  protected:
    // missing: why the tests skip when the server's software is not installed ("" when it
    // is); asked only when no running instance was found.
    fixture_server(const char* environment, const char* ports_file, const char* script,
                   const char* key, std::string (*missing)())
        : script_(std::string(QAVEL_SOURCE_DIR) + "/tests/servers/" + script), key_(key) {
        std::string file;
        if (const char* env = std::getenv(environment))
            file = env;
        if ((!file.empty() && load(file)) || load(ports_file))
            return;
        why_ = missing();
        if (!why_.empty())
            return;
        char name[] = "/tmp/qavel-server-ports-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0)
            ::close(fd);
        own_file_ = name;
        std::string cmd =
            "/usr/bin/python3 '" + script_ + "' start --ports-file '" + own_file_ + "' > /dev/null";
        if (std::system(cmd.c_str()) != 0 || !load(own_file_)) {
            why_ = "the test server did not start (" + cmd + ")";
            values_.clear();
            return;
        }
        for (auto& slot : stops()) {
            if (slot[0] == '\0') {
                std::snprintf(slot, sizeof slot, "%s\n%s", script_.c_str(), own_file_.c_str());
                break;
            }
        }
        static bool registered = false;
        if (!registered)
            std::atexit(stop_own);
        registered = true;
    }

  private:
    // Kept outside the objects (plain bytes): exit handlers may run after they are gone.
    static char (&stops())[2][512] {
        static char slots[2][512];
        return slots;
    }
    static void stop_own() {
        for (const char* slot : stops()) {
            const std::string entry = slot;
            if (entry.empty())
                continue;
            const std::string script = entry.substr(0, entry.find('\n'));
            const std::string file = entry.substr(entry.find('\n') + 1);
            std::system(("/usr/bin/python3 '" + script + "' stop --ports-file '" + file + "'").c_str());
            std::remove(file.c_str());
        }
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
        return values_.count(key_) != 0;
    }
    std::string script_;
    std::string key_;
    std::map<std::string, std::string> values_;
    std::string why_;
    std::string own_file_;
};

// The private INN2 instance (tests/servers/inn_server.py).
class inn_server : public fixture_server {
  public:
    static const inn_server& get() {
        static inn_server server;
        return server;
    }

  private:
    inn_server()
        : fixture_server("QAVEL_INN_PORTS", "servers/inn.ports", "inn_server.py", "NNTP_PORT",
                         [] {
                             return std::string(
                                 ::access("/usr/lib/news/bin/innd", X_OK) == 0
                                     ? ""
                                     : "inn2 is not installed (no /usr/lib/news/bin/innd): "
                                       "INN2 tests skipped");
                         }) {}
};

// The SMTP server of tests/servers/smtp_server.py, keeping every message it receives.
class smtp_server : public fixture_server {
  public:
    static const smtp_server& get() {
        static smtp_server server;
        return server;
    }

    struct message {
        std::vector<std::string> envelope;  // "HELO name", "FROM address", "RCPT address"...
        std::string text;                   // as received: CR LF line ends
    };
    // The stored messages with the recipient in their envelope, oldest first.
    std::vector<message> messages_to(const std::string& recipient) const {
        std::vector<message> out;
        const std::string dir = value("SMTP_DIR") + "/messages";
        for (int n = 1;; ++n) {
            char stem[32];
            std::snprintf(stem, sizeof stem, "/%06d", n);
            std::ifstream envelope(dir + stem + ".envelope");
            if (!envelope)
                break;
            message m;
            std::string line;
            bool wanted = false;
            while (std::getline(envelope, line)) {
                wanted = wanted || line == "RCPT " + recipient;
                m.envelope.push_back(line);
            }
            std::ifstream text(dir + stem + ".eml", std::ios::binary);
            if (!wanted || !text)
                continue;
            std::stringstream s;
            s << text.rdbuf();
            m.text = s.str();
            out.push_back(std::move(m));
        }
        return out;
    }

  private:
    smtp_server()
        : fixture_server("QAVEL_SMTP_PORTS", "servers/smtp.ports", "smtp_server.py", "SMTP_PORT",
                         [] {
                             return std::string(
                                 std::system("/usr/bin/python3 -c 'import aiosmtpd' "
                                             "2>/dev/null") == 0
                                     ? ""
                                     : "python3-aiosmtpd is not installed: SMTP tests skipped");
                         }) {}
};

#define QAVEL_NEED_SMTP()                                            \
    do {                                                             \
        if (!::qavel::test::smtp_server::get().available()) {        \
            GTEST_SKIP() << ::qavel::test::smtp_server::get().why(); \
        }                                                            \
    } while (0)

#define QAVEL_NEED_INN()                                            \
    do {                                                            \
        if (!::qavel::test::inn_server::get().available()) {        \
            GTEST_SKIP() << ::qavel::test::inn_server::get().why(); \
        }                                                           \
    } while (0)

}  // namespace qavel::test
