// The edit file of every composition, the user's own From text, the edit-and-send loop and
// "dead.letter".
#include "compose/edit_message.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>

#include "app/command.h"
#include "app/platform.h"
#include "app/private_file.h"
#include "app/settings.h"
#include "app/signals.h"
#include "kanji/kanji.h"
#include "screen/message.h"

namespace qavel {

namespace {

// Builds the editable text of a composition, alternates the editor with a writer callback until
// there is a final result, and keeps articles that could not go out. Header values pass through
// the continuation step before they reach the edit file, so one value cannot turn into several
// headers. One shared state carries the writer's failure note to the loop, which shows and clears
// it. The same state holds the path of the article being handed over, which the termination
// callback reads to save a copy.
struct compose_state {
    std::string failure_reason;
    std::string failure_kept_in;
    std::string watched;  // the article being handed over
};
compose_state g_compose;

std::string in_dot_dir(const char* name) {
    std::string path = g_app.dot_dir;
    path += platform::k_separator;
    path += name;
    return path;
}

// Callback for termination_set_keep; the returned text is the notice to show, empty when nothing
// is watched. If "dead.letter" cannot be written, the notice names the edit file instead.
std::string keep_on_termination() {
    if (g_compose.watched.empty())
        return {};
    std::string kept = dead_letter_save(g_compose.watched);
    if (kept.empty())
        return "The text being sent is kept in " + edit_message_path() + ".";
    return "The article being sent is kept in " + kept + ".";
}

// The 'm' answer of the questions switches mime_format for the article being written; the
// setting comes back when the composition ends.
class mime_format_kept {
  public:
    mime_format_kept() : saved_(g_settings.mime_format) {}
    ~mime_format_kept() {
        // As a destructor this runs on every way out of the loop. Without a switch during the
        // composition, the settings are not touched.
        if (g_settings.mime_format != saved_) {
            g_settings.mime_format = saved_;
            settings_repoint_mime();
        }
    }
    // A second copy would restore the setting a second time, possibly over a later change.
    mime_format_kept(const mime_format_kept&) = delete;
    mime_format_kept& operator=(const mime_format_kept&) = delete;

  private:
    int saved_;
};

}  // namespace

std::string edit_message_path() { return in_dot_dir(".message"); }

void edit_message_move_aside() {
    const std::string path = edit_message_path();
    const std::string backup = path + "~";
    // With no edit file to move, the return comes before the unlink, so an earlier backup
    // survives.
    if (::access(path.c_str(), F_OK) != 0)
        return;
    ::unlink(backup.c_str());
    ::rename(path.c_str(), backup.c_str());
}

file_ptr edit_message_create() {
    // The previous text has to leave this name first, or the new file would take its place with no
    // backup made.
    edit_message_move_aside();
    return private_file_create(edit_message_path(), "w");
}

bool is_body_separator(std::string_view line) {
    // substr stops at the end of a short line, which then compares unequal; text after the
    // separator is accepted.
    return line.substr(0, k_body_separator.size()) == k_body_separator;
}

std::string user_address() { return g_app.user_name + "@" + g_app.domain_name; }

std::string user_from_text() {
    const std::string address = user_address();
    if (g_app.full_name.empty())
        return g_settings.from_mode ? "<" + address + ">" : address;
    return g_settings.from_mode ? g_app.full_name + " <" + address + ">"
                                : address + " (" + g_app.full_name + ")";
}

kanji_code edit_assumed_code() {
    switch (g_settings.edit_code) {
        case kanji_code::jis:
        case kanji_code::sjis:
        case kanji_code::utf8:
            return g_settings.edit_code;
        // Any other setting counts as EUC, the code the text has before conversion.
        default:
            return kanji_code::euc;
    }
}

bool edit_write(std::FILE* stream, std::string_view euc) {
    std::string out;
    euc_to_code(out, euc, g_settings.edit_code);
    // The converted length is compared, since conversion can change the size. True means the
    // stream took the bytes; a buffered write can still fail at the flush.
    return std::fwrite(out.data(), 1, out.size(), stream) == out.size();
}

std::string header_value_continued(std::string_view value) {
    std::string out;
    size_t pos = 0;
    bool first = true;
    // The "<=" gives an empty value one round, and a value ending in a line break a last empty
    // piece, which is dropped below.
    while (pos <= value.size()) {
        size_t end = value.find('\n', pos);
        if (end == std::string_view::npos)
            end = value.size();
        std::string piece;
        for (char c : value.substr(pos, end - pos)) {
            if (c != '\r')
                piece += c;
        }
        pos = end + 1;
        // The first piece is kept even when blank, because it stands on the line of the header
        // name.
        if (first) {
            out = std::move(piece);
            first = false;
            continue;
        }
        // A blank line would end the header, so it is left out.
        if (piece.find_first_not_of(" \t") == std::string::npos)
            continue;
        // A piece that already begins with a blank or tab keeps it; others get a tab. "a\nBcc: x"
        // becomes "a\n\tBcc: x", still one header.
        out += piece[0] == ' ' || piece[0] == '\t' ? "\n" : "\n\t";
        out += piece;
    }
    return out;
}

bool edit_write_header(std::FILE* stream, std::string_view name, std::string_view euc_value) {
    std::string line(name);
    line += ' ';
    line += header_value_continued(euc_value);
    line += '\n';
    return edit_write(stream, line);
}

bool edit_write_plain(std::FILE* stream, std::string_view name, std::string_view value) {
    std::string line(name);
    line += ' ';
    line += header_value_continued(value);
    line += '\n';
    return std::fwrite(line.data(), 1, line.size(), stream) == line.size();
}

// The view points into the stored string, which must outlive it.
std::string_view field_value(const std::string& stored) {
    return stored == " " ? std::string_view() : std::string_view(stored);
}

std::string reply_subject(std::string_view subject) {
    // The size is tested first because a view need not end in a null byte. Only one prefix goes:
    // "re: Re: x" gives "Re: Re: x".
    if (subject.size() >= 3 && ::strncasecmp(subject.data(), "Re:", 3) == 0) {
        subject.remove_prefix(3);
        if (!subject.empty() && subject.front() == ' ')
            subject.remove_prefix(1);
    }
    return "Re: " + std::string(subject);
}

void edit_write_subject(std::FILE* stream, std::string_view subject) {
    edit_write_header(stream, "Subject:", subject);
    if (g_app.x_nsubj_active) {
        edit_write_header(stream, "X-Nsubject:",
                          kanji_detect(subject) != kanji_code::ascii ? subject : "");
    }
}

void edit_write_reply_subject(std::FILE* stream, std::string_view subject,
                              std::string_view x_nsubject) {
    edit_write_header(stream, "Subject:", reply_subject(subject));
    if (!g_app.x_nsubj_active)
        return;
    // Unlike the Subject, an existing prefix is not rewritten: "re:x" stays "re:x" here but
    // becomes "Re: x" there.
    const bool as_is = x_nsubject.empty() ||
                       (x_nsubject.size() >= 3 && ::strncasecmp(x_nsubject.data(), "Re:", 3) == 0);
    edit_write_header(stream, "X-Nsubject:",
                      as_is ? std::string(x_nsubject) : "Re: " + std::string(x_nsubject));
}

std::string dead_letter_save(const std::string& article) {
    file_ptr in(std::fopen(article.c_str(), "rb"));
    if (!in)
        return {};
    const std::string path = in_dot_dir("dead.letter");
    // Added at the end, as mail programs do: the letters of earlier failures are the user's
    // too, and a write that fails part way must not take them with it.
    file_ptr out = private_file_append(path);
    if (!out)
        return {};
    char buffer[8192];
    size_t n = 0;
    // Starting with a line break means an empty article adds nothing.
    char last = '\n';
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
        if (std::fwrite(buffer, 1, n, out.get()) != n)
            return {};
        last = buffer[n - 1];
    }
    // Ends an unfinished last line, so the next letter kept here starts on its own line.
    if (last != '\n' && std::fputc('\n', out.get()) == EOF)
        return {};
    // Buffered bytes may reach the disk only now, so a full disk can show up here; the path is
    // returned only after this succeeds.
    if (std::fflush(out.get()) != 0)
        return {};
    return path;
}

void compose_note_failure(std::string reason, std::string kept_in) {
    g_compose.failure_reason = std::move(reason);
    g_compose.failure_kept_in = std::move(kept_in);
}

void compose_report_failure(const char* japanese, const char* english) {
    show_message_lang(japanese, english);
    serious_pause();
    // Both texts are taken out and the state is emptied before anything is shown, so a later
    // failure without a note cannot repeat this one. The explicit clearing is needed because a
    // moved-from string has no promised content.
    std::string reason = std::move(g_compose.failure_reason);
    std::string kept = std::move(g_compose.failure_kept_in);
    compose_note_failure({}, {});
    if (kept.empty() && reason.empty())
        return;
    if (kept.empty()) {
        // The reason goes in as an argument, so a percent sign in it is not read as a format.
        show_message("%s", reason.c_str());
    } else {
        show_message_bilingual("%sに保存しました。%s", "Kept in %s. %s", kept.c_str(),
                               reason.c_str());
    }
    serious_pause();
}

void compose_report_kept_in_edit_file() {
    show_message_bilingual("編集中の文書は %s に残っています。", "The text is kept in %s.",
                           edit_message_path().c_str());
    serious_pause();
}

int edit_and_send(const std::string& edit_path, const std::function<int()>& write,
                  const char* failure_japanese, const char* failure_english) {
    // Declared before the first return, so that each exit restores the setting.
    mime_format_kept mime_format;
    // Drops a note left by an earlier composition.
    compose_note_failure({}, {});
    int edited = run_editor(edit_path, true);
    if (edited != 0) {
        // Only a positive result reports the kept text; a negative one ends without that message.
        if (edited > 0)
            compose_report_kept_in_edit_file();
        return 1;
    }
    for (;;) {
        const int r = write();
        if (r == k_write_sent)
            return 0;
        if (r > 0) {
            compose_report_failure(failure_japanese, failure_english);
            return 1;
        }
        // An abandoned article ends here without a failure message, as does any other negative
        // result except "edit again".
        if (r != k_write_edit_again)
            return 1;
        // This run goes without the not-modified test, and here any nonzero result reports the
        // kept text.
        if (run_editor(edit_path, false) != 0) {
            compose_report_kept_in_edit_file();
            return 1;
        }
    }
}

void compose_watch_sending(const std::string& article) {
    // The path is stored before the callback is set, so the callback finds it from the start.
    g_compose.watched = article;
    termination_set_keep(article.empty() ? nullptr : keep_on_termination);
}

}  // namespace qavel
