// Choosing the signature file of an article or a mail.
#include "compose/signature.h"

#include <string>

#include "app/platform.h"
#include "app/settings.h"
#include "screen/confirm.h"

namespace qavel {

namespace {

std::string base_name() {
    std::string base = g_app.dot_dir;
    base += platform::k_separator;
    base += ".signature";
    return base;
}

file_ptr try_open(const std::string& path) { return file_ptr(std::fopen(path.c_str(), "r")); }

// Tries base + mark + name, then the name cut at its last dot, down to its first part.
file_ptr try_cut_names(const std::string& base, char mark, std::string name,
                       std::string& suffix) {
    while (!name.empty()) {
        suffix = std::string(1, mark) + name;
        if (file_ptr f = try_open(base + suffix))
            return f;
        size_t dot = name.rfind('.');
        if (dot == std::string::npos)
            break;
        name.resize(dot);
    }
    return nullptr;
}

file_ptr confirmed(file_ptr f, const std::string& suffix) {
    if (!f || g_settings.auto_sig_mode)
        return f;
    if (confirm(k_confirm_yes_no, "signature%s ファイルをつけますか?",
                "Add signature%s file.Are you sure?", suffix.c_str()) != k_answer_yes) {
        return nullptr;
    }
    return f;
}

}  // namespace

file_ptr select_news_signature(std::string_view newsgroups, std::string_view distribution) {
    const std::string base = base_name();
    if (g_app.news_state == service_state::local && g_settings.inews_sig_mode)
        return try_open(base);
    std::string suffix;
    std::string group(newsgroups.substr(0, newsgroups.find(',')));
    // Group and distribution names come from the article answered: they name a file beside
    // the signature, never one elsewhere.
    if (group.find(platform::k_separator) != std::string::npos)
        group.clear();
    file_ptr f = try_cut_names(base, '+', group, suffix);
    if (!f && !distribution.empty() &&
        distribution.find(platform::k_separator) == std::string_view::npos) {
        suffix = "-" + std::string(distribution);
        f = try_open(base + suffix);
    }
    if (!f) {
        suffix.clear();
        f = try_open(base);
    }
    return confirmed(std::move(f), suffix);
}

file_ptr select_mail_signature(std::string_view key) {
    const std::string base = base_name();
    std::string name(key);
    for (char& c : name) {
        if (c == platform::k_separator)
            c = '.';
    }
    std::string suffix;
    file_ptr f = try_cut_names(base, '=', name, suffix);
    if (!f) {
        suffix = "=mail";
        f = try_open(base + suffix);
    }
    if (!f) {
        suffix.clear();
        f = try_open(base);
    }
    return confirmed(std::move(f), suffix);
}

}  // namespace qavel
