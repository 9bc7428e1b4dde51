// What the composers that answer or pass on articles share.
#include "compose/quote.h"

#include "app/private_file.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "compose/edit_message.h"
#include "compose/template.h"
#include "kanji/kanji.h"
#include "mime/display_convert.h"
#include "screen/message.h"

namespace qavel {

namespace {

// Cuts EUC text to at most max bytes without splitting a character.
std::string cut_euc(std::string text, size_t max) {
    if (text.size() <= max)
        return text;
    // The scan starts at the first byte because an EUC trail byte met alone looks like a lead
    // byte. With max 255 and 128 two-byte characters, i stops at 254, since 254 + 2 passes the
    // limit.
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

}  // namespace

file_ptr quote_open_articles(const std::string& article_file, const char* tag,
                             const char* error) {
    show_progress_lang("変換中です。", "Converting.");
    const std::string converted = make_temp_name(tag);
    file_ptr in;
    if (temp_file_create(converted, "w") &&
        display_convert(article_file, converted, kanji_code::euc, header_mode::exporting) == 0) {
        in.reset(std::fopen(converted.c_str(), "r"));
    }
    // Runs on the failed paths too, so that a conversion that fails does not leave its file
    // behind.
    temp_file_remove(converted);
    if (!in)
        print_error("%s", error);
    return in;
}

bool quote_at_end(std::FILE* in) {
    const int c = std::fgetc(in);
    if (c == EOF)
        return true;
    std::ungetc(c, in);
    return false;
}

std::string quote_restored(std::string_view value) {
    std::string out;
    jis_restore_escapes(out, value);
    // Cut only after restoring: a cut made earlier could split an escape.
    return cut_euc(std::move(out), k_kept_value_max);
}

const char* quote_default_attribution() {
    return text_lang("%Iの記事において\n%F{さん,私}は書きました。\n", "In article %I\n%F writes:\n");
}

void quote_articles(std::FILE* in, std::FILE* out, const quote_reader& read,
                    const quote_attribution& attribution) {
    // The caller may already have read the first header, as news_follow does for its own fields;
    // the first article must be read again to be quoted.
    std::rewind(in);
    quoted_article a;
    // A line longer than this comes from fgets in pieces, and each piece gets an indicator of its
    // own.
    char line[k_convert_line_max + 2];
    std::string text;
    while (read(in, a)) {
        expand_template(out, attribution(a), a.from, a.subject, a.message_id, a.newsgroups,
                        a.date);
        edit_write(out, "\n");
        bool separated = false;
        while (std::fgets(line, sizeof line, in)) {
            // The whole line must match, newline included; a line that merely contains the
            // separator is quoted like the rest.
            if (k_article_separator == line) {
                edit_write(out, "\n");
                separated = true;
                break;
            }
            expand_template(out, g_settings.indicator, a.from, a.subject, a.message_id,
                            a.newsgroups, a.date);
            kanji_to_euc(text, line, kanji_code::euc);
            edit_write(out, text);
        }
        // The last article may end with a separator as well, so the loop looks for more input
        // before it expects another header.
        if (!separated || quote_at_end(in))
            break;
    }
}

bool quote_read_fields(std::FILE* in, std::span<header_field> table, int flags) {
    header_extract(in, table, flags);
    bool any = false;
    for (header_field& f : table) {
        // A single space marks a field that is present but empty. It is cleared before the test,
        // so a header with only such fields counts as having none.
        if (*f.value == " ")
            f.value->clear();
        any = any || !f.value->empty();
    }
    return any;
}

file_ptr quote_begin_edit_file(const std::string& custom_field, bool converted, bool move_aside,
                               const char* error) {
    file_ptr f = move_aside ? edit_message_create() : private_file_create(edit_message_path(), "w");
    if (!f) {
        print_error("%s", error);
        return nullptr;
    }
    quote_write_custom_field(f.get(), custom_field, converted);
    return f;
}

void quote_write_custom_field(std::FILE* f, const std::string& field, bool converted) {
    if (field.empty())
        return;
    if (converted) {
        edit_write(f, field + "\n");
    } else {
        std::fputs(field.c_str(), f);
        std::fputc('\n', f);
    }
}

bool quote_finish_edit_file(file_ptr& f, const char* error) {
    // The flush brings out a write error still waiting in the buffer, and ferror reports those of
    // earlier writes whose results were dropped. Both must come before the reset, which closes the
    // stream and leaves f null on either outcome.
    bool ok = std::fflush(f.get()) == 0 && !std::ferror(f.get());
    f.reset();
    if (!ok)
        print_error("%s", error);
    return ok;
}

}  // namespace qavel
