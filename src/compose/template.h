// Message templates: attribution, quotation prefix and forward markers with escapes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace qavel {

// The whole expansion fits one 1024-byte line buffer; longer output is cut.
inline constexpr size_t k_template_output_max = 1023;

// The article a template is expanded for; every value may be empty.
struct template_article {
    std::string_view from;
    std::string_view subject;
    std::string_view message_id;
    std::string_view newsgroups;
    std::string_view date;
};

// Expands the "%x" escapes (with "{if set,otherwise}" alternatives) and the backslash
// escapes of a template. The result is EUC, at most k_template_output_max bytes, never cut
// inside a two-byte character.
std::string expand_template_text(std::string_view text, const template_article& article);

// Expands the template and writes it to the edit file in edit_code. No newline is added.
void expand_template(std::FILE* stream, std::string_view text, std::string_view from,
                     std::string_view subject, std::string_view message_id,
                     std::string_view newsgroups, std::string_view date);

}  // namespace qavel
