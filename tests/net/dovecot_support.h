// The shared Dovecot test server: its values, and mailboxes a test fills for itself.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace qavel::test {

// The values written by tests/servers/dovecot_server.py (QAVEL_DOVECOT_PORTS, else
// servers/dovecot.ports under the tests build directory, which is where ctest runs us).
class dovecot_server {
  public:
    static const dovecot_server& get() {
        static dovecot_server server;
        return server;
    }
    bool available() const { return values_.count("POP3_PORT") != 0; }
    int port() const { return std::atoi(value("POP3_PORT").c_str()); }
    std::string value(const char* key) const {
        auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }
    std::string seed_dir() const { return value("POP3_SEED_DIR"); }
    // The seed messages' file names, in mailbox order.
    std::vector<std::string> seed_names() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(seed_dir().c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n.size() > 3 && n[0] >= '0' && n[0] <= '9')
                    names.push_back(n);
            }
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Replaces the user's mailbox by these messages (texts with LF line ends), in order.
    void fill(const std::string& user, const std::vector<std::string>& messages) const {
        const std::string home = value("POP3_DIR") + "/home/" + user;
        std::system(("rm -rf '" + home + "'").c_str());
        for (const char* sub : {"/Maildir/new", "/Maildir/cur", "/Maildir/tmp"})
            std::system(("mkdir -p '" + home + sub + "'").c_str());
        int i = 0;
        for (const std::string& m : messages) {
            char name[64];
            std::snprintf(name, sizeof name, "/Maildir/new/%d.M%dP%d.qavel", 1700000000 + i, i,
                          static_cast<int>(::getpid()));
            std::ofstream(home + name, std::ios::binary) << m;
            ++i;
        }
        // Dovecot reads mail as nobody.
        std::system(("chown -R 65534:65534 '" + home + "' 2>/dev/null").c_str());
    }
    // Delivers one more message to the user's mailbox, leaving the others (and their ids)
    // as they are.
    void add(const std::string& user, const std::string& message) const {
        static int serial = 0;
        const std::string maildir = value("POP3_DIR") + "/home/" + user + "/Maildir";
        char name[96];
        std::snprintf(name, sizeof name, "/%d.M%dP%d.qavel-added", 1800000000 + serial, serial,
                      static_cast<int>(::getpid()));
        ++serial;
        std::ofstream(maildir + "/tmp" + name, std::ios::binary) << message;
        std::system(("chown 65534:65534 '" + maildir + "/tmp" + name + "' 2>/dev/null").c_str());
        std::rename((maildir + "/tmp" + name).c_str(), (maildir + "/new" + name).c_str());
    }
    std::vector<std::string> seed_messages() const {
        std::vector<std::string> out;
        for (const std::string& n : seed_names()) {
            std::ifstream in(seed_dir() + "/" + n, std::ios::binary);
            out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    }
    // Messages left in the user's mailbox (new and cur).
    int stored(const std::string& user) const {
        int count = 0;
        for (const char* sub : {"/Maildir/new", "/Maildir/cur"}) {
            const std::string dir = value("POP3_DIR") + "/home/" + user + sub;
            if (DIR* d = ::opendir(dir.c_str())) {
                while (dirent* e = ::readdir(d))
                    count += e->d_name[0] != '.';
                ::closedir(d);
            }
        }
        return count;
    }

  private:
    dovecot_server() {
        std::string file = "servers/dovecot.ports";
        if (const char* env = std::getenv("QAVEL_DOVECOT_PORTS"))
            file = env;
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos)
                values_[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    std::map<std::string, std::string> values_;
};

#define QAVEL_NEED_DOVECOT()                                                         \
    do {                                                                             \
        if (!::qavel::test::dovecot_server::get().available())                       \
            GTEST_SKIP() << "no Dovecot test server (servers/dovecot.ports missing)"; \
    } while (0)

}  // namespace qavel::test
