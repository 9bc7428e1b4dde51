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
#include "compose/template.h"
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

// The attribution when follow_message (or reply_message) is empty.
const char* default_attribution() {
    return text_lang("%Iの記事において\n%F{さん,私}は書きました。\n", "In article %I\n%F writes:\n");
}

// Cuts EUC text to at most max bytes without splitting a character.
std::string cut_euc(std::string text, size_t max) {
    if (text.size() <= max)
        return text;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const size_t length = b == 0x8f ? 3 : (b >= 0x80 ? 2 : 1);
        if (i + length > max)
            break;
        i += length;
    }
    text.resize(i);
    return text;
}

// A Subject or X-Nsubject of an article answered: escapes restored, at most 255 bytes.
std::string restored(std::string_view value) {
    std::string out;
    jis_restore_escapes(out, value);
    return cut_euc(std::move(out), k_kept_value_max);
}

// The news writer, again while it asks to be run again.
int write_news(const std::string& edit_path) {
    int r = k_write_again;
    while (r == k_write_again)
        r = news_write_article(edit_path);
    return r;
}

void write_custom_field(std::FILE* f, const std::string& field) {
    if (field.empty())
        return;
    edit_write(f, field);
    edit_write(f, "\n");
}

bool finish_edit_file(file_ptr& f, const char* error) {
    bool ok = std::fflush(f.get()) == 0 && !std::ferror(f.get());
    f.reset();
    if (!ok)
        print_error("%s", error);
    return ok;
}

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
        header_extract(in, table, k_header_clear | k_header_read | k_header_strip);
        for (const header_field& f : table) {
            if (!f.value->empty())
                return true;
        }
        return false;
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

// Quotes every article of the converted file, each after its attribution.
void quote_articles(std::FILE* in, std::FILE* out) {
    std::rewind(in);
    const std::string attribution =
        !g_settings.follow_message.empty() ? g_settings.follow_message : default_attribution();
    follow_fields f;
    char line[k_convert_line_max + 2];
    std::string text;
    while (f.read(in)) {
        const std::string subject = restored(field_value(f.subject));
        expand_template(out, attribution, field_value(f.from), subject, field_value(f.message_id),
                        field_value(f.newsgroups), field_value(f.date));
        edit_write(out, "\n");
        bool separated = false;
        while (std::fgets(line, sizeof line, in)) {
            if (k_article_separator == line) {
                edit_write(out, "\n");
                separated = true;
                break;
            }
            expand_template(out, g_settings.indicator, field_value(f.from), subject,
                            field_value(f.message_id), field_value(f.newsgroups),
                            field_value(f.date));
            kanji_to_euc(text, line, kanji_code::euc);
            edit_write(out, text);
        }
        if (!separated)
            break;
    }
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
    file_ptr f = edit_message_create();
    if (!f) {
        print_error("Can't open news write file.");
        return 1;
    }
    write_custom_field(f.get(), g_settings.news_field);
    edit_write_plain(f.get(), "Newsgroups:", groups);
    edit_write_plain(f.get(), "Distribution:", distribution);
    edit_write_plain(f.get(), "Followup-To:", "");
    edit_write_header(f.get(), "Subject:", subject);
    if (g_app.x_nsubj_active) {
        edit_write_header(f.get(), "X-Nsubject:",
                          kanji_detect(subject) != kanji_code::ascii ? subject : "");
    }
    if (!g_settings.news_fcc_field.empty())
        edit_write_plain(f.get(), "Fcc:", g_settings.news_fcc_field);
    edit_write(f.get(), std::string(k_body_separator) + "\n");
    if (!finish_edit_file(f, "Can't open news write file."))
        return 1;
    const std::string path = edit_message_path();
    return edit_and_send(path, [&] { return write_news(path); }, "ニュースの投稿に失敗しました。",
                         "Post article failed.");
}

int news_follow(const std::string& article_file, bool quote) {
    show_progress_lang("変換中です。", "Converting.");
    const std::string converted = make_temp_name("FD");
    file_ptr in;
    if (temp_file_create(converted, "w") &&
        display_convert(article_file, converted, kanji_code::euc, header_mode::exporting) == 0) {
        in.reset(std::fopen(converted.c_str(), "r"));
    }
    // The open stream stays readable; the name goes at once.
    temp_file_remove(converted);
    if (!in) {
        print_error("Can't open post read file.");
        return 1;
    }
    file_ptr out = edit_message_create();
    if (!out) {
        print_error("Can't open post write file.");
        return 1;
    }
    write_custom_field(out.get(), g_settings.news_field);

    follow_fields f;
    f.read(in.get());
    if (field_value(f.followup_to) == "poster") {
        out.reset();
        in.reset();
        ::unlink(edit_message_path().c_str());
        show_message_lang("投稿者はメールでの返事を求めています (Followup-To: poster)。",
                          "The poster asks for replies by mail (Followup-To: poster).");
        serious_pause();
        return 1;
    }
    const std::string_view followup = field_value(f.followup_to);
    edit_write_plain(out.get(), "Newsgroups:",
                     followup.empty() ? field_value(f.newsgroups) : followup);
    edit_write_plain(out.get(), "Distribution:", field_value(f.distribution));
    const std::string subject = restored(field_value(f.subject));
    edit_write_header(out.get(), "Subject:", reply_subject(subject));
    if (g_app.x_nsubj_active) {
        const std::string x_nsubject = restored(field_value(f.x_nsubject));
        edit_write_header(out.get(), "X-Nsubject:",
                          x_nsubject.empty() ? x_nsubject : reply_subject(x_nsubject));
    }
    // The article's own references, then its Message-ID, one identifier a line: readers
    // build their threads from the whole chain.
    std::vector<std::string> ids = identifiers(field_value(f.references));
    for (const std::string& id : identifiers(field_value(f.message_id)))
        ids.push_back(id);
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i == 0) {
            edit_write_plain(out.get(), "References:", ids[i]);
        } else {
            std::fprintf(out.get(), "\t%s\n", ids[i].c_str());
        }
    }
    if (!g_settings.news_fcc_field.empty())
        edit_write_plain(out.get(), "Fcc:", g_settings.news_fcc_field);
    edit_write(out.get(), std::string(k_body_separator) + "\n");
    if (quote)
        quote_articles(in.get(), out.get());
    in.reset();
    if (!finish_edit_file(out, "Can't open post write file."))
        return 1;
    const std::string path = edit_message_path();
    return edit_and_send(path, [&] { return write_news(path); },
                         "ニュースのフォローに失敗しました。", "Post follow article failed.");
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
