// Writing news: a new article, a follow-up and a cancel.
#include "compose/news_post.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "app/app_state.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "compose/article_writer.h"
#include "compose/edit_message.h"
#include "compose/mail_send.h"
#include "compose/quote.h"
#include "kanji/kanji.h"
#include "mime/display_convert.h"
#include "net/address_list.h"
#include "net/header_extract.h"
#include "net/nntp.h"
#include "screen/confirm.h"
#include "screen/line_editor.h"
#include "screen/message.h"
#include "screen/terminal.h"

namespace qavel {

namespace {

// The news writer, again while it asks to be run again; then, for an edit file that names
// mail recipients, the mail writer on the same file. An article already posted is not posted
// again when the mail is edited or written again, and the mail waits for the article while
// the user edits it again or abandons it.
class news_writer_run {
  public:
    explicit news_writer_run(std::string edit_path) : path_(std::move(edit_path)) {}

    int operator()() {
        int posting = k_write_sent;
        if (!posted_) {
            posting = k_write_again;
            while (posting == k_write_again)
                posting = news_write_article(path_);
            posted_ = posting == k_write_sent;
            if (!news_writer_wants_mail_copy() ||
                (posting != k_write_sent && posting != k_write_failed)) {
                return posting;
            }
        }
        int mail = k_write_again;
        while (mail == k_write_again)
            mail = mail_write_article(path_, {});
        // A failed posting is not hidden by the mail copy that went.
        return mail == k_write_sent ? posting : mail;
    }

  private:
    std::string path_;
    bool posted_ = false;
};

// The nine fields of a follow-up, read from the converted article.
struct follow_fields {
    std::string from, date, message_id, subject, newsgroups, distribution, references,
        followup_to, x_nsubject;

    bool read(std::FILE* in) {
        // clang-format off
        std::array<header_field, 9> table{{
            {"From:",         &from,         256},
            {"Date:",         &date,         256},
            {"Message-ID:",   &message_id,   256},
            {"Subject:",      &subject,      1024},
            {"Newsgroups:",   &newsgroups,   256},
            {"Distribution:", &distribution, 256},
            {"References:",   &references,   2560},
            {"Followup-To:",  &followup_to,  256},
            {"X-Nsubject:",   &x_nsubject,   256},
        }};
        // clang-format on
        return quote_read_fields(in, table, k_header_clear | k_header_read | k_header_strip);
    }
    bool read(std::FILE* in, quoted_article& a) {
        if (!read(in))
            return false;
        a.from = field_value(from);
        a.subject = quote_restored(field_value(subject));
        a.message_id = field_value(message_id);
        a.newsgroups = field_value(newsgroups);
        a.date = field_value(date);
        return true;
    }
};

// The identifiers of a References value: each runs from after its blanks to its ">".
std::vector<std::string> identifiers(std::string_view value) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < value.size()) {
        while (pos < value.size() &&
               (value[pos] == ' ' || value[pos] == '\t' || value[pos] == '\n')) {
            ++pos;
        }
        if (pos >= value.size())
            break;
        const size_t close = value.find('>', pos);
        const size_t end = close == std::string_view::npos ? value.size() : close + 1;
        out.emplace_back(value.substr(pos, std::min<size_t>(end - pos, k_header_line_max)));
        pos = end;
    }
    return out;
}

// The identifiers of a References line that fit one header value: in a deep thread the
// first one and as many of the last as fit (RFC 5537), so that the article answered, the
// last one, is never the one left out.
std::vector<std::string> trimmed_references(const std::vector<std::string>& ids) {
    // The first stands after the name; each further one on a line of its own after a tab.
    auto cost = [](const std::string& id, bool first) { return id.size() + (first ? 0 : 2); };
    size_t total = 0;
    for (size_t i = 0; i < ids.size(); ++i)
        total += cost(ids[i], i == 0);
    if (total <= k_header_value_max || ids.size() < 2)
        return ids;
    size_t room = k_header_value_max - std::min(k_header_value_max, cost(ids[0], true));
    std::vector<std::string> last;
    for (size_t i = ids.size() - 1; i >= 1 && cost(ids[i], false) <= room; --i) {
        room -= cost(ids[i], false);
        last.push_back(ids[i]);
    }
    std::vector<std::string> out{ids[0]};
    out.insert(out.end(), last.rbegin(), last.rend());
    return out;
}

}  // namespace

int news_post(const std::string& groups_given) {
    std::string groups = groups_given;
    if (groups.empty() &&
        !line_edit(k_edit_plain, "ニュースグループを入力して下さい:", "Input news group:", groups)) {
        return 1;
    }
    std::string subject;
    if (!line_edit(k_edit_plain, "題名(subject)を入力して下さい:", "Input subject:", subject))
        return 1;
    std::string distribution;
    if (g_settings.ask_distrib_mode) {
        (void)line_edit(k_edit_plain, "配布範囲(distribution)を入力して下さい:",
                        "Input distribution:", distribution);
    }
    file_ptr f = quote_begin_edit_file(g_settings.news_field, true, true,
                                       "Can't open news write file.");
    if (!f)
        return 1;
    edit_write_plain(f.get(), "Newsgroups:", groups);
    edit_write_plain(f.get(), "Distribution:", distribution);
    edit_write_plain(f.get(), "Followup-To:", "");
    edit_write_subject(f.get(), subject);
    if (!g_settings.news_fcc_field.empty())
        edit_write_plain(f.get(), "Fcc:", g_settings.news_fcc_field);
    edit_write(f.get(), std::string(k_body_separator) + "\n");
    if (!quote_finish_edit_file(f, "Can't open news write file."))
        return 1;
    const std::string path = edit_message_path();
    return edit_and_send(path, news_writer_run(path), "ニュースの投稿に失敗しました。",
                         "Post article failed.");
}

int news_follow(const std::string& article_file, bool quote) {
    file_ptr in = quote_open_articles(article_file, "FD", "Can't open post read file.");
    if (!in)
        return 1;
    file_ptr out = quote_begin_edit_file(g_settings.news_field, true, true,
                                         "Can't open post write file.");
    if (!out)
        return 1;

    follow_fields f;
    f.read(in.get());
    // The poster asks for answers by mail: the reply writes its own edit file.
    if (field_value(f.followup_to) == "poster") {
        out.reset();
        in.reset();
        ::unlink(edit_message_path().c_str());
        return mail_reply(article_file, quote, {});
    }
    const std::string_view followup = field_value(f.followup_to);
    edit_write_plain(out.get(), "Newsgroups:",
                     followup.empty() ? field_value(f.newsgroups) : followup);
    edit_write_plain(out.get(), "Distribution:", field_value(f.distribution));
    const std::string subject = quote_restored(field_value(f.subject));
    edit_write_reply_subject(out.get(), subject, quote_restored(field_value(f.x_nsubject)));
    // The article's own references, then its Message-ID, one identifier a line: readers
    // build their threads from the whole chain.
    std::vector<std::string> ids = identifiers(field_value(f.references));
    for (const std::string& id : identifiers(field_value(f.message_id)))
        ids.push_back(id);
    std::string references;
    for (const std::string& id : trimmed_references(ids))
        references += (references.empty() ? "" : "\n\t") + id;
    if (!references.empty())
        edit_write_plain(out.get(), "References:", references);
    if (!g_settings.news_fcc_field.empty())
        edit_write_plain(out.get(), "Fcc:", g_settings.news_fcc_field);
    edit_write(out.get(), std::string(k_body_separator) + "\n");
    if (quote) {
        const std::string& own = g_settings.follow_message;
        quote_articles(
            in.get(), out.get(),
            [](std::FILE* from, quoted_article& a) { return follow_fields{}.read(from, a); },
            [&own](const quoted_article&) {
                return own.empty() ? std::string(quote_default_attribution()) : own;
            });
    }
    in.reset();
    if (!quote_finish_edit_file(out, "Can't open post write file."))
        return 1;
    const std::string path = edit_message_path();
    return edit_and_send(path, news_writer_run(path), "ニュースのフォローに失敗しました。",
                         "Post follow article failed.");
}

int news_cancel(int number) {
    std::string from, message_id, newsgroups, distribution;
    std::array<header_field, 4> table{{{"From:", &from, 256},
                                       {"Message-ID:", &message_id, 256},
                                       {"Newsgroups:", &newsgroups, 256},
                                       {"Distribution:", &distribution, 256}}};
    if (nntp_head_fields(number, table, k_header_clear) != result::ok)
        return 1;
    std::string own = user_from_text();
    const std::string& field = g_settings.news_field;
    if (field.compare(0, 5, "From:") == 0) {
        size_t start = field.find_first_not_of(" \t", 5);
        own = start == std::string::npos ? std::string()
                                         : field.substr(start, field.find('\n', start) - start);
    }
    // The server executes any cancel it is given: only the user's own articles qualify.
    if (first_bare_address(field_value(from)) != first_bare_address(own))
        return 1;
    if (field_value(newsgroups).empty() || field_value(message_id).empty())
        return 1;

    const std::string path = make_temp_name("PS");
    file_ptr f = temp_file_create(path, "w");
    if (!f) {
        print_error("Can't open news write file.");
        return 1;
    }
    std::string own_line;
    if (static_cast<int>(send_convert_hook(own_line, own, kanji_code::euc)) < 0)
        own_line = own;
    const std::string id(field_value(message_id));
    std::fprintf(f.get(), "From: %s\n", own_line.c_str());
    std::fprintf(f.get(), "Newsgroups: %s\n", std::string(field_value(newsgroups)).c_str());
    if (!field_value(distribution).empty())
        std::fprintf(f.get(), "Distribution: %s\n", std::string(field_value(distribution)).c_str());
    std::fprintf(f.get(), "Subject: cancel %s\n", id.c_str());
    std::fprintf(f.get(), "Control: cancel %s\n\n", id.c_str());
    const bool written = std::fflush(f.get()) == 0;
    f.reset();
    if (!written) {
        print_error("Can't open news write file.");
        temp_file_remove(path);
        return 1;
    }
    if (confirm(k_confirm_strict, "記事をキャンセルしてよろしいですか?",
                "Cancel article.Are you sure?") != k_answer_yes) {
        temp_file_remove(path);
        return 1;
    }
    show_progress_lang("キャンセル中です。", "Cancelling.");
    const result posted = nntp_post(path);
    temp_file_remove(path);
    if (posted != result::ok) {
        compose_note_failure(g_news_service.post_failure, {});
        compose_report_failure("ニュースのキャンセルに失敗しました。", "Cancel article failed.");
        return 1;
    }
    return 0;
}

}  // namespace qavel
