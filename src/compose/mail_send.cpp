// Writing mail: a new mail, a reply, a forward and a relay.
#include "compose/mail_send.h"

#include <array>
#include <cstdio>
#include <vector>

#include "app/app_state.h"
#include "app/command.h"
#include "app/private_file.h"
#include "app/settings.h"
#include "compose/article_writer.h"
#include "compose/edit_message.h"
#include "compose/quote.h"
#include "compose/template.h"
#include "kanji/kanji.h"
#include "mime/display_convert.h"
#include "net/address_list.h"
#include "net/header_extract.h"
#include "screen/line_editor.h"
#include "screen/message.h"
#include "screen/terminal.h"

namespace qavel {

namespace {

// The test in reply_cc_lines leaves out the ", " it then adds, so a line can end two columns past
// this. An address is never split: one that is longer than the line still goes out whole.
constexpr size_t k_cc_fold_column = 75;
constexpr int k_cc_lines_per_header = 4;  // folds before a new "Cc:" line begins

// The mail writer, again while it asks to be run again.
int write_mail(const std::string& edit_path, std::string_view key) {
    // Starting from the "again" answer makes the loop call the writer at least once. Callers
    // therefore never see k_write_again, only the other answers.
    int r = k_write_again;
    while (r == k_write_again)
        r = mail_write_article(edit_path, key);
    return r;
}

// Both strings are edited in place, so what to holds on entry is the text the first prompt starts
// from. Only a refused To gives false. The result of the Cc prompt is ignored, since a mail needs
// no Cc.
bool ask_recipients(std::string& to, std::string& cc, bool offer_own_cc) {
    if (!line_edit(k_edit_plain, "主宛先(to)を入力して下さい:", "Input recipient(to) address:", to))
        return false;
    // Whatever cc held before is dropped here. The own address is only a proposal that the user
    // can still change or delete in the prompt.
    cc = offer_own_cc && g_settings.add_cc_mode ? user_address() : std::string();
    (void)line_edit(k_edit_plain, "コピー宛先(cc)を入力して下さい:",
                    "Input carbon copy(cc) address:", cc);
    return true;
}

// An empty setting writes no line at all. A new mail passes converted as true and gets the header
// writer; reply, forward and relay pass false and get the plain one.
void write_fcc(std::FILE* f, bool converted) {
    if (g_settings.mail_fcc_field.empty())
        return;
    if (converted) {
        edit_write_header(f, "Fcc:", g_settings.mail_fcc_field);
    } else {
        edit_write_plain(f, "Fcc:", g_settings.mail_fcc_field);
    }
}

// Must follow the last header field and come before any body text, because it is the line that
// divides the two in the edit file.
void write_separator(std::FILE* f) { edit_write(f, std::string(k_body_separator) + "\n"); }

// The bare addresses of a list, one by one.
std::vector<std::string> bare_addresses(std::string_view list) {
    // Empty elements of the list are skipped, so callers can join or compare the results without
    // testing for empty strings.
    std::vector<std::string> out;
    size_t pos = 0;
    while (!address_list_end(list, pos)) {
        std::string address;
        const size_t next = address_list_next(list, pos, address);
        if (!address.empty())
            out.push_back(address);
        // A step that does not move forward would repeat the same element forever, so it ends the
        // walk. The address found in that step has already been kept.
        if (next <= pos)
            break;
        pos = next;
    }
    return out;
}

// The fields of an article answered by a reply.
struct reply_fields {
    std::string from, date, message_id, subject, to, cc, newsgroups, apparently_to, reply_to,
        x_nsubject, resent_from, resent_to, resent_cc, resent_reply_to;

    bool read(std::FILE* in) {
        // A Reply-To or From longer than its buffer would not be stored at all, and the reply
        // would go to somebody else: these get room for long lists.
        // clang-format off
        std::array<header_field, 14> table{{
            {"From:",            &from,            1024},
            {"Date:",            &date,            256},
            {"Message-ID:",      &message_id,      256},
            {"Subject:",         &subject,         1024},
            {"To:",              &to,              4096},
            {"Cc:",              &cc,              4096},
            {"Newsgroups:",      &newsgroups,      256},
            {"Apparently-To:",   &apparently_to,   4096},
            {"Reply-To:",        &reply_to,        4096},
            {"X-Nsubject:",      &x_nsubject,      256},
            {"Resent-From:",     &resent_from,     1024},
            {"Resent-To:",       &resent_to,       4096},
            {"Resent-Cc:",       &resent_cc,       4096},
            {"Resent-Reply-To:", &resent_reply_to, 4096},
        }};
        // clang-format on
        return quote_read_fields(in, table,
                                 k_header_clear | k_header_read | k_header_join | k_header_strip);
    }
    // Used for each quoted article. Subject alone goes through quote_restored; the others are
    // copied as read. The fallbacks to the Resent- fields that mail_reply applies are not applied
    // here, so a.from is the From field itself.
    bool read(std::FILE* in, quoted_article& a) {
        if (!read(in))
            return false;
        a.from = from;
        a.subject = quote_restored(subject);
        a.message_id = message_id;
        a.newsgroups = newsgroups;
        a.date = date;
        return true;
    }
};

// The Cc line of a reply: the article's recipients (its Cc with reply_cc_mode), then the
// user's own address with add_cc_mode, folded; after every fourth fold a new "Cc:" line.
std::string reply_cc_lines(const reply_fields& f, const std::string& reply_to) {
    // Expects f.to and f.cc after mail_reply has filled them from their fallbacks. The comparisons
    // below are exact, with case, and also drop a recipient written as the bare login name.
    const std::string own = user_address();
    std::vector<std::string> candidates;
    auto add_recipients = [&](const std::string& list) {
        for (const std::string& a : bare_addresses(list)) {
            if (a != own && a != g_app.user_name && a != reply_to)
                candidates.push_back(a);
        }
    };
    add_recipients(f.to);
    if (g_settings.reply_cc_mode)
        add_recipients(f.cc);
    // The own address was filtered out of the recipients above, so adding it here puts it in the
    // list once, at the end.
    if (g_settings.add_cc_mode)
        candidates.push_back(own);

    // With no candidates the result is just "Cc: ", an empty field. The text has no final newline;
    // the caller supplies it.
    std::string out = "Cc: ";
    size_t column = 4;
    int folds = 0;
    bool first = true;
    for (const std::string& a : candidates) {
        if (!first) {
            // For three addresses of 30 bytes: the first ends at column 34, and 34 + 30 = 64 fits,
            // so ", " and the second bring it to 66. Then 66 + 30 = 96 is over 75 and the third
            // goes on a new line. The first address is never tested.
            if (column + a.size() > k_cc_fold_column) {
                ++folds;
                // The count runs on over the whole list, so folds 1 to 3 continue the field, fold
                // 4 opens a new "Cc:", folds 5 to 7 continue that one, and fold 8 opens the next.
                if (folds % k_cc_lines_per_header != 0) {
                    out += ",\n\t";
                    // The tab that marks a continuation line counts as eight columns.
                    column = 8;
                } else {
                    // No comma here: the field ends with this line and a new one begins, so a
                    // comma would leave an empty element at its end.
                    out += "\nCc: ";
                    column = 4;
                }
            } else {
                out += ", ";
                column += 2;
            }
        }
        first = false;
        out += a;
        column += a.size();
    }
    return out;
}

// The fields of an article forwarded, and of one relayed.
struct forward_fields {
    std::string from, date, message_id, subject, x_nsubject, newsgroups;

    // False means that no further article could be read, which mail_forward takes as the end of
    // the series.
    bool read(std::FILE* in) {
        std::array<header_field, 6> table{{{"From:", &from, 256},
                                           {"Date:", &date, 256},
                                           {"Message-ID:", &message_id, 256},
                                           {"Subject:", &subject, 256},
                                           {"X-Nsubject:", &x_nsubject, 256},
                                           {"Newsgroups:", &newsgroups, 256}}};
        return quote_read_fields(in, table, k_header_clear | k_header_read);
    }
};

struct relay_fields {
    std::string from, date, message_id, sender, subject, to, cc, newsgroups, apparently_to,
        reply_to, x_nsubject, resent_from, resent_to, resent_cc, resent_reply_to, in_reply_to;

    bool read(std::FILE* in) {
        // clang-format off
        std::array<header_field, 16> table{{
            {"From:",            &from,            256},
            {"Date:",            &date,            256},
            {"Message-ID:",      &message_id,      256},
            {"Sender:",          &sender,          256},
            {"Subject:",         &subject,         256},
            {"To:",              &to,              4096},
            {"Cc:",              &cc,              4096},
            {"Newsgroups:",      &newsgroups,      256},
            {"Apparently-To:",   &apparently_to,   4096},
            {"Reply-To:",        &reply_to,        256},
            {"X-Nsubject:",      &x_nsubject,      256},
            {"Resent-From:",     &resent_from,     256},
            {"Resent-To:",       &resent_to,       4096},
            {"Resent-Cc:",       &resent_cc,       4096},
            {"Resent-Reply-To:", &resent_reply_to, 256},
            {"In-Reply-To:",     &in_reply_to,     1024},
        }};
        // clang-format on
        return quote_read_fields(in, table, k_header_clear | k_header_read);
    }
};

// An X-Nsubject of an article passed on, in EUC.
std::string nsubject_euc(const std::string& value) {
    std::string euc;
    kanji_to_euc(euc, quote_restored(value), kanji_code::euc);
    return euc;
}

// Copies the lines up to the next separator line (or the end); false at the end of the file.
template <typename Transform>
void copy_article_lines(std::FILE* in, std::FILE* out, Transform&& transform) {
    // Room for the longest piece plus its newline and the closing null. A longer line arrives in
    // several pieces, and each is converted and passed to transform by itself.
    char line[k_convert_line_max + 2];
    std::string text;
    while (std::fgets(line, sizeof line, in)) {
        // The separator is compared as read, before conversion. It is consumed but not copied, so
        // the stream is left at the start of the next article, where the next pass of the series
        // reads on.
        if (k_article_separator == line)
            return;
        kanji_to_euc(text, line, kanji_code::euc);
        edit_write(out, transform(text));
    }
}

// Forward and relay send one mail per article; how the writer's answers steer the series.
struct series_kind {
    bool editor_first;         // the editor runs for the first article
    bool editor_failure_ends;  // an editor failure (when asked to edit again) ends the series
    const char* failure_japanese;
    const char* failure_english;
};
// The user edits the first mail of the series; the later ones go straight to the writer, and reach
// the editor only if the writer asks for it.
constexpr series_kind forwarding = {true, true, "メールの転送に失敗しました。",
                                    "Forward mail failed."};
constexpr series_kind relaying = {false, false, "メールの回送に失敗しました。",
                                  "Relay mail failed."};

// After the edit file of one article is written: the writer, then -1 to go on with the next
// article, or the result of the series.
int series_next(std::FILE* in, file_ptr& out, const std::string& path, std::string_view key,
                const series_kind& kind, bool first) {
    // The edit file has to be finished before anything else, since the editor and the writer work
    // on it by its path and not through this stream.
    if (!quote_finish_edit_file(out, "Can't open mail write file."))
        return 1;
    if (first && kind.editor_first && run_editor(path, false) != 0) {
        compose_report_kept_in_edit_file();
        return 1;
    }
    // Runs until this mail is sent or the series is given up. A positive answer is a failure and
    // is reported; an answer that is neither that, nor sent, nor a wish to edit again ends the
    // series with no message from here.
    for (;;) {
        const int r = write_mail(path, key);
        if (r == k_write_sent)
            break;
        if (r > 0) {
            compose_report_failure(kind.failure_japanese, kind.failure_english);
            return 1;
        }
        if (r != k_write_edit_again)
            return 1;
        // When relaying, a failed editor is passed over and the writer is simply asked again with
        // the file as it stands.
        if (run_editor(path, false) != 0 && kind.editor_failure_ends) {
            compose_report_kept_in_edit_file();
            return 1;
        }
    }
    // Looked at only after the mail is sent: 0 ends the series with all articles done, while -1
    // clears the screen for the next one.
    if (quote_at_end(in))
        return 0;
    terminal_clear_screen();
    return -1;
}

}  // namespace

// The address given is only the starting text of the To prompt. Prompts come before the edit file
// is begun, so refusing To returns 1 without touching that file.
int mail_send(const std::string& address, std::string_view signature_key) {
    std::string to = address;
    std::string cc;
    if (!ask_recipients(to, cc, true))
        return 1;
    std::string subject;
    (void)line_edit(k_edit_plain, "題名(subject)を入力して下さい:", "Input subject:", subject);
    file_ptr f = quote_begin_edit_file(g_settings.mail_field, true, true,
                                       "Can't open mail write file.");
    if (!f)
        return 1;
    edit_write_header(f.get(), "To:", to);
    edit_write_header(f.get(), "Cc:", cc);
    // Written empty so that the line is there to be filled in with the editor.
    edit_write_plain(f.get(), "Bcc:", "");
    edit_write_subject(f.get(), subject);
    write_fcc(f.get(), true);
    write_separator(f.get());
    if (!quote_finish_edit_file(f, "Can't open mail write file."))
        return 1;
    const std::string path = edit_message_path();
    // The lambda below holds references to path and key, so both must be locals that live until
    // edit_and_send returns.
    const std::string key(signature_key);
    return edit_and_send(path, [&] { return write_mail(path, key); },
                         "メールの送信に失敗しました。", "Send mail failed.");
}

// The headers come from the first article read; when quote is set, the callbacks further down read
// the fields again for each article they are called for.
int mail_reply(const std::string& article_file, bool quote, std::string_view signature_key) {
    file_ptr in = quote_open_articles(article_file, "RD", "Can't open mail read file.");
    if (!in)
        return 1;
    file_ptr out = quote_begin_edit_file(g_settings.mail_field, true, true,
                                         "Can't open mail write file.");
    if (!out)
        return 1;

    reply_fields f;
    f.read(in.get());
    // The order of these steps matters. From is completed first because it is the last resort for
    // the reply address, which is thus taken from Reply-To, Resent-Reply-To, From or Resent-From,
    // whichever is filled first. Likewise To gives way to Resent-To and then to Apparently-To.
    if (f.from.empty())
        f.from = f.resent_from;
    if (f.to.empty())
        f.to = f.resent_to;
    if (f.cc.empty())
        f.cc = f.resent_cc;
    if (f.reply_to.empty())
        f.reply_to = f.resent_reply_to;
    if (f.to.empty())
        f.to = f.apparently_to;
    if (f.reply_to.empty())
        f.reply_to = f.from;
    std::string reply_to;
    for (const std::string& a : bare_addresses(f.reply_to))
        reply_to += (reply_to.empty() ? "" : ", ") + a;
    edit_write_header(out.get(), "To:", reply_to);
    edit_write(out.get(), reply_cc_lines(f, reply_to) + "\nBcc: \n");
    const std::string subject = quote_restored(f.subject);
    edit_write_reply_subject(out.get(), subject, quote_restored(f.x_nsubject));
    // Without a Message-ID the whole field is left out, even if the date is known. The newline and
    // tab fold the field, so the identifier stands on a continuation line of its own.
    if (!f.message_id.empty()) {
        edit_write_header(out.get(), "In-Reply-To:",
                          "Your message of \"" + f.date + "\".\n\t" + f.message_id);
    }
    write_fcc(out.get(), false);
    write_separator(out.get());
    if (quote) {
        quote_articles(
            in.get(), out.get(),
            [](std::FILE* from, quoted_article& a) { return reply_fields{}.read(from, a); },
            [](const quoted_article& a) {
                // Chosen for each article by itself: one with a Newsgroups field gets the text set
                // for follow-ups, any other the one set for replies.
                const std::string& own =
                    a.newsgroups.empty() ? g_settings.reply_message : g_settings.follow_message;
                return own.empty() ? std::string(quote_default_attribution()) : own;
            });
    }
    // The articles are no longer needed, so their file is closed before the editor and the writer
    // run.
    in.reset();
    if (!quote_finish_edit_file(out, "Can't open mail write file."))
        return 1;
    const std::string path = edit_message_path();
    const std::string key(signature_key);
    return edit_and_send(path, [&] { return write_mail(path, key); },
                         "メールの返信に失敗しました。", "Send reply mail failed.");
}

// Sends one mail per article to recipients asked for once. The result is 0 when the articles are
// used up and 1 when the user or a failure stops the series; mails sent before that stay sent.
int mail_forward(const std::string& article_file, std::string_view signature_key) {
    std::string to, cc;
    if (!ask_recipients(to, cc, false))
        return 1;
    file_ptr in = quote_open_articles(article_file, "TD", "Can't open mail read file.");
    if (!in)
        return 1;
    // Done once, ahead of the loop, because the mails of the series are all written to the same
    // path in turn.
    edit_message_move_aside();
    const std::string path = edit_message_path();
    // The loop writes one more newline after the expanded text, so the default marker is followed
    // by an empty line. A text from the settings gets just that one newline.
    const std::string start_template =
        g_settings.forward_start.empty() ? "------- Forwarded Message\n" : g_settings.forward_start;
    const std::string end_template = g_settings.forward_end.empty()
                                         ? "\n------- End of Forwarded Message"
                                         : g_settings.forward_end;
    for (bool first = true;; first = false) {
        file_ptr out = quote_begin_edit_file(g_settings.mail_field, false, false,
                                             "Can't open mail write file.");
        if (!out)
            return 1;
        // Reading the fields moves the stream on, so the start of the article is noted to come
        // back to it for the copy.
        const long start = std::ftell(in.get());
        forward_fields f;
        if (!f.read(in.get()))
            return 0;
        const std::string from = first_bare_address(f.from);
        std::string subject = f.subject;
        edit_write_header(out.get(), "To:", to);
        edit_write_header(out.get(), "Cc:", cc);
        edit_write_plain(out.get(), "Bcc:", "");
        edit_write_header(out.get(), "Subject:", "[" + from + ": " + subject + "]");
        // From here on subject holds the X-Nsubject text, so the templates below show it in place
        // of the plain subject. The Subject field is already written and keeps the original.
        if (g_app.x_nsubj_active && !f.x_nsubject.empty()) {
            subject = nsubject_euc(f.x_nsubject);
            edit_write_header(out.get(), "X-Nsubject:", "[" + from + ": " + subject + "]");
        }
        write_fcc(out.get(), false);
        write_separator(out.get());
        expand_template(out.get(), start_template, f.from, subject, f.message_id, f.newsgroups,
                        f.date);
        edit_write(out.get(), "\n");
        // The copy starts over at the article's first line, so its header is forwarded along with
        // its body.
        std::fseek(in.get(), start, SEEK_SET);
        // A line of the article that begins with "-" is set off from the marker lines.
        copy_article_lines(in.get(), out.get(), [](const std::string& line) {
            // A line "-- " goes out as "- -- ", so no copied line can be taken for the end marker.
            return !line.empty() && line[0] == '-' ? "- " + line : line;
        });
        expand_template(out.get(), end_template, f.from, subject, f.message_id, f.newsgroups,
                        f.date);
        edit_write(out.get(), "\n");
        const int next = series_next(in.get(), out, path, signature_key, forwarding, first);
        if (next >= 0)
            return next;
    }
}

// Unlike a forward, a relay rebuilds the header so that the mail still reads as the original
// author's. The recipients are asked for once, and 0 and 1 mean the same as for mail_forward.
int mail_relay(const std::string& article_file, std::string_view signature_key) {
    std::string to, cc;
    if (!ask_recipients(to, cc, false))
        return 1;
    file_ptr in = quote_open_articles(article_file, "LD", "Can't open mail read file.");
    if (!in)
        return 1;
    edit_message_move_aside();
    const std::string path = edit_message_path();
    for (;;) {
        file_ptr out = quote_begin_edit_file(g_settings.mail_field, false, false,
                                             "Can't open mail write file.");
        if (!out)
            return 1;
        relay_fields f;
        if (!f.read(in.get()))
            return 0;
        // Sender names who sent it on; the original From stays, so no From is generated.
        edit_write_plain(out.get(), "Sender:",
                         g_app.full_name.empty() ? user_address()
                                                 : user_address() + " (" + g_app.full_name + ")");
        edit_write_header(out.get(), "From:", f.from);
        edit_write_header(out.get(), "To:", to);
        edit_write_header(out.get(), "Cc:", cc);
        if (!f.subject.empty())
            edit_write_header(out.get(), "Subject:", f.subject);
        if (!f.x_nsubject.empty())
            edit_write_header(out.get(), "X-Nsubject:", nsubject_euc(f.x_nsubject));
        if (!f.newsgroups.empty())
            edit_write_header(out.get(), "Newsgroups:", f.newsgroups);
        if (!f.in_reply_to.empty())
            edit_write_header(out.get(), "In-Reply-To:", f.in_reply_to);
        const std::pair<const char*, const std::string*> originals[] = {
            {"Sender:", &f.sender}, {"Message-ID:", &f.message_id},
            {"Apparently-To:", &f.apparently_to}, {"To:", &f.to},
            {"Cc:", &f.cc}, {"Date:", &f.date}, {"Reply-To:", &f.reply_to}};
        for (const auto& [name, value] : originals) {
            if (!value->empty())
                edit_write_header(out.get(), std::string("X-ORG-") + name, *value);
        }
        write_fcc(out.get(), false);
        write_separator(out.get());
        // No seek back here: the header was written anew above, so the copy goes on from where
        // reading the fields stopped, with no change to the lines but their conversion to EUC.
        copy_article_lines(in.get(), out.get(), [](const std::string& line) { return line; });
        // Passing false for first changes nothing, as relaying never starts with the editor.
        const int next = series_next(in.get(), out, path, signature_key, relaying, false);
        if (next >= 0)
            return next;
    }
}

}  // namespace qavel
