// What the composers that answer or pass on articles share: the articles converted for
// quoting, their values for the templates, and the quotation itself.
#pragma once

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "net/header_extract.h"

namespace qavel {

// The values an article gives the templates (EUC; each may be empty).
struct quoted_article {
    std::string from;
    std::string subject;  // escapes restored, at most k_kept_value_max bytes
    std::string message_id;
    std::string newsgroups;
    std::string date;
};

// Converts the file of articles (separated by the separator line) for quoting into a
// temporary file with the tag and opens it; the name is removed at once (the stream stays
// readable). nullptr, with the error shown, when that fails.
file_ptr quote_open_articles(const std::string& article_file, const char* tag,
                             const char* error);
// True at the end of the converted file.
bool quote_at_end(std::FILE* in);

// A Subject or X-Nsubject of an article answered: escapes restored, at most 255 bytes.
std::string quote_restored(std::string_view value);
// The built-in attribution, "In article %I\n%F writes:\n" or its Japanese form.
const char* quote_default_attribution();

// Reads the header of the next article into the values; false when it has none of the
// fields the composer reads (quoting ends).
using quote_reader = std::function<bool(std::FILE* in, quoted_article& article)>;
// The attribution template for an article.
using quote_attribution = std::function<std::string(const quoted_article& article)>;
// From the start of the converted file, every article: its attribution and a newline, then
// each line with the indicator before it; an empty line after each article that a separator
// line ends.
void quote_articles(std::FILE* in, std::FILE* out, const quote_reader& read,
                    const quote_attribution& attribution);

// Reads the fields of the next article's header (header_extract with the flags); a present
// empty field becomes empty. True when any field has a value.
bool quote_read_fields(std::FILE* in, std::span<header_field> table, int flags);

// Begins an edit file: moved aside (unless keep_backup is false: forward and relay write it
// anew for every article) and created private, the custom header lines of the setting
// (news_field, mail_field) first. nullptr, with the error shown, when it cannot be created.
file_ptr quote_begin_edit_file(const std::string& custom_field, bool converted, bool move_aside,
                               const char* error);

// The custom header lines of a setting (news_field, mail_field) and a newline, if any.
void quote_write_custom_field(std::FILE* f, const std::string& field, bool converted);
// Flushes and closes the edit file: false, with the error shown, on a write error.
bool quote_finish_edit_file(file_ptr& f, const char* error);

}  // namespace qavel
