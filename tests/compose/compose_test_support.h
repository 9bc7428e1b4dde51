// Shared set-up of the composer tests: a private home, a scripted editor, keys from a list,
// collected messages, and the real servers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "../net/net_test_support.h"
#include "app/app_state.h"
#include "app/settings.h"
#include "app/startup_hooks.h"
#include "app/temp_file.h"
#include "compose/edit_message.h"
#include "kanji/kanji.h"
#include "net/nntp.h"
#include "net/smtp.h"
#include "screen/key_reader.h"
#include "screen/line_editor.h"
#include "screen/message.h"
#include "screen/terminal.h"

namespace qavel::test {

class compose_test : public ::testing::Test {
  protected:
    static compose_test*& current() {
        static compose_test* c = nullptr;
        return c;
    }

    void SetUp() override {
        current() = this;
        settings_reset();
        app_state_reset();
        news_service_reset();
        smtp_service_reset();
        temp_file_table_reset();
        g_news_service.groups = {};
        // The program's own wiring: the MIME coders behind the header hooks, the article
        // converter behind the confirmation view.
        startup_register_hooks();
        server_set_timeout(10000);
        g_app.home_dir = home.path();
        g_app.dot_dir = home.path();
        g_app.user_name = "tester";
        g_app.domain_name = "example.org";
        g_app.full_name = "Test User";
        g_settings.tmp_dir = home.path();
        g_settings.japanese_mode = false;
        g_settings.print_code = kanji_code::euc;
        g_settings.input_code = kanji_code::euc;
        g_settings.edit_code = kanji_code::euc;
        g_settings.ask_distrib_mode = false;
        g_settings.auto_sig_mode = true;
        // The confirmation view goes to an external pager that shows nothing.
        g_settings.pager_mode = true;
        g_settings.pager_command = "true";
        g_settings.edit_command = "sh '" + home.path() + "/editor.sh'";
        settings_repoint_mime();
        terminal_set_sink([](std::string_view bytes) { current()->screen.append(bytes); });
        message_set_sink([](message_kind kind, std::string_view text) {
            const char* prefix = kind == message_kind::error   ? "E:"
                                 : kind == message_kind::warning ? "W:"
                                                                 : "M:";
            current()->messages.push_back(prefix + std::string(text));
        });
        message_set_sleep([](int) {});
        key_reader_reset();
        key_set_input([]() -> int {
            auto& k = current()->keys;
            if (k.empty())
                return 0x07;  // ^G ends every prompt and question nobody scripted
            int key = k.front();
            k.pop_front();
            return key;
        });
        line_editor_reset();
        editor_keeps();
    }
    void TearDown() override {
        news_service_reset();
        smtp_service_reset();
        g_news_service.groups = {};
        terminal_set_sink(nullptr);
        message_set_sink(nullptr);
        message_set_sleep(nullptr);
        key_reader_reset();
        server_set_timeout(0);
        temp_file_remove_all();
        settings_reset();
        app_state_reset();
        current() = nullptr;
    }

    // Keys for the prompts and questions, in order.
    void type(std::string_view text) {
        for (unsigned char c : text)
            keys.push_back(c);
    }

    // The editor: every run puts `top` before the edit file's lines and `bottom` after them
    // (both may be empty), and counts its runs.
    void editor(const std::string& top, const std::string& bottom) {
        home.write("editor.top", top);
        home.write("editor.bottom", bottom);
        const std::string& d = home.path();
        home.write("editor.sh", "echo run >> '" + d + "/editor.runs'\n{ cat '" + d +
                                    "/editor.top' \"$1\" '" + d + "/editor.bottom'; } > \"$1.new\"\n"
                                    "cat \"$1.new\" > \"$1\"; rm -f \"$1.new\"\n");
    }
    // The editor replaces the whole edit file.
    void editor_writes(const std::string& text) {
        home.write("editor.text", text);
        const std::string& d = home.path();
        home.write("editor.sh", "echo run >> '" + d + "/editor.runs'\ncat '" + d +
                                    "/editor.text' > \"$1\"\n");
    }
    // The editor leaves the file as it is.
    void editor_keeps() {
        home.write("editor.sh", "echo run >> '" + home.path() + "/editor.runs'\n");
    }
    int editor_runs() const {
        const std::string runs = read_file(home.path() + "/editor.runs");
        return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
    }

    result open_inn(const char* key = "NNTP_PORT") {
        g_app.news_state = service_state::network;
        const int port = inn_server::get().port(key);
        result r = nntp_init("127.0.0.1:" + std::to_string(port));
        return r == result::ok ? nntp_open() : r;
    }
    // The whole article with this Message-ID from the server, or empty.
    std::string fetch(const std::string& message_id) {
        result r = result::ok;
        const std::string text = nntp_article_text(message_id, r);
        return r == result::ok ? text : std::string();
    }
    // A Message-ID, or a local part, no other test uses.
    static std::string unique(const char* name) {
        static std::atomic<int> sequence{0};
        return std::string(name) + "-" + std::to_string(::getpid()) + "-" +
               std::to_string(++sequence);
    }

    bool has_message(const std::string& text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    bool has_message_starting(const std::string& text) const {
        for (const std::string& m : messages) {
            if (m.rfind(text, 0) == 0)
                return true;
        }
        return false;
    }
    std::string all_messages() const {
        std::string out;
        for (const auto& m : messages)
            out += m + "\n";
        return out;
    }

    // The header value of an article text (first line), or empty.
    static std::string header_of(const std::string& article, const std::string& name) {
        size_t pos = 0;
        while (pos < article.size()) {
            size_t end = article.find('\n', pos);
            if (end == std::string::npos)
                end = article.size();
            std::string line = article.substr(pos, end - pos);
            if (line.empty())
                break;
            if (line.rfind(name + ": ", 0) == 0)
                return line.substr(name.size() + 2);
            pos = end + 1;
        }
        return {};
    }
    static std::string body_of(const std::string& article) {
        size_t at = article.find("\n\n");
        return at == std::string::npos ? std::string() : article.substr(at + 2);
    }

    // What Python's email package makes of a header value (decoded to UTF-8): the oracle
    // for encoded words.
    std::string python_decoded_header(const std::string& value) {
        const std::string file = home.write("header.value", value);
        const std::string command =
            "/usr/bin/python3 -c \"import email.header,sys;"
            "v=open(sys.argv[1],'rb').read().decode('ascii');"
            "sys.stdout.buffer.write(str(email.header.make_header("
            "email.header.decode_header(v))).encode('utf-8'))\" '" +
            file + "'";
        return run_output(command);
    }
    // Python's codec of the text: bytes of one code turned into UTF-8.
    std::string python_decoded(const std::string& bytes, const char* codec) {
        const std::string file = home.write("codec.bytes", bytes);
        return run_output("/usr/bin/python3 -c \"import sys;sys.stdout.buffer.write(open(sys.argv[1],"
                          "'rb').read().decode('" +
                          std::string(codec) + "').encode('utf-8'))\" '" + file + "'");
    }
    // Python's codec the other way: UTF-8 text turned into bytes of one code.
    std::string python_encoded(const std::string& utf8, const char* codec) {
        const std::string file = home.write("codec.text", utf8);
        return run_output("/usr/bin/python3 -c \"import sys;sys.stdout.buffer.write(open(sys.argv[1],"
                          "'rb').read().decode('utf-8').encode('" +
                          std::string(codec) + "'))\" '" + file + "'");
    }
    static std::string run_output(const std::string& command) {
        std::string out;
        if (std::FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
                out.append(buffer, n);
            ::pclose(p);
        }
        return out;
    }
    static std::string utf8_to_euc_text(const std::string& utf8) {
        std::string out;
        utf8_to_euc(out, utf8);
        return out;
    }

    temp_dir home;
    std::deque<int> keys;
    std::vector<std::string> messages;
    std::string screen;
};

}  // namespace qavel::test
