// The display conversion of stored articles: header selection and decoding, body decoding.
#include "mime/display_convert.h"

#include <cstdio>

#include "app/app_state.h"
#include "app/private_file.h"
#include "app/temp_file.h"
#include "app/settings.h"
#include "kanji/kanji_charset.h"
#include "mime/mime_header.h"
#include "mime/mime_part.h"
#include "mime/mime_state.h"
#include "mime/mime_transfer.h"
#include "mime/mime_view.h"
#include "mime/mime_words.h"
#include "mime/mime_text.h"
#include "screen/date.h"
#include "screen/message.h"

namespace qavel {

// clang-format off
const char* const display_header_names[k_display_header_count] = {
    "X-Nsubject:", "Date:", "Content-Type:", "Content-Transfer-Encoding:",
    "Content-Disposition:", "From:", "To:", "Apparently-To:", "Cc:", "Bcc:", "Reply-To:",
    "In-Reply-To:", "Subject:", "Newsgroups:", "Followup-To:", "Distribution:", "Organization:",
};
// clang-format on

namespace {

using mime_text::equal_nocase;
using mime_text::starts_with_nocase;

// Positions in display_header_names that get their own treatment.
constexpr int k_index_x_nsubject = 0;
constexpr int k_index_date = 1;
constexpr int k_index_content_type = 2;
constexpr int k_index_encoding = 3;
constexpr int k_index_disposition = 4;
// Not in the table: shown like an ordinary header, or not gathered at all.
constexpr int k_index_other = -1;
constexpr int k_index_dropped = -2;
// A header cut at k_convert_header_max: what was gathered is shown, its further lines not.
constexpr int k_index_cut = -3;

bool is_blank_line(std::string_view line) { return line.empty() || line == "\n" || line == "\r\n"; }

int display_index(std::string_view line) {
    int found = k_index_other;
    for (int k = 0; k < static_cast<int>(k_display_header_count); ++k) {
        if (starts_with_nocase(line, display_header_names[k])) {
            found = k;
        }
    }
    return found;
}

// The value of a gathered header: what follows its name, leading white space skipped.
std::string_view header_value(std::string_view header, int index) {
    std::string_view value = header.substr(std::string_view(display_header_names[index]).size());
    const size_t start = value.find_first_not_of(" \t\r\n");
    return start == std::string_view::npos ? std::string_view() : value.substr(start);
}

bool is_b64_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Where a piece of an over-long coded line is cut so that its head decodes completely:
// base64 keeps whole groups of four, quoted-printable keeps a "=" sequence together.
size_t split_piece(std::string_view piece, int encoding) {
    if (encoding == k_mime_encoding_quoted_printable) {
        const size_t equals = piece.rfind('=');
        if (equals != std::string_view::npos && piece.size() - equals < 3) {
            return equals;
        }
        return piece.size();
    }
    size_t characters = 0;
    for (char c : piece) {
        if (!is_b64_space(c)) {
            ++characters;
        }
    }
    size_t extra = characters % 4;
    size_t keep = piece.size();
    while (extra > 0 && keep > 0) {
        --keep;
        if (!is_b64_space(piece[keep])) {
            --extra;
        }
    }
    return keep;
}

// The output codes that text is converted to; any other is written as it stands.
bool converts_to(kanji_code code) {
    return code == kanji_code::jis || code == kanji_code::sjis || code == kanji_code::euc ||
           code == kanji_code::utf8;
}

// Where a UTF-8 text stops being whole: before a character that its end cuts short.
size_t utf8_whole_end(std::string_view text) {
    size_t start = text.size();
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80) {
            continue;
        }
        const size_t want = c >= 0xF0 ? 4 : (c >= 0xE0 ? 3 : (c >= 0xC0 ? 2 : 1));
        if (want > back) {
            start = text.size() - back;
        }
        break;
    }
    return start;
}

// An exported article is read again as an article (quoted, answered, saved): every line of
// an unfolded header after its first, whether unfolding broke it there or a decoded word held
// a line feed, continues the header instead of beginning a header (or ending the header,
// when empty) of its own.
void continue_inner_lines(std::string& header) {
    std::string out;
    out.reserve(header.size() + 8);
    for (size_t i = 0; i < header.size(); ++i) {
        const bool inner = header[i] == '\n' && i + 1 < header.size();
        if (inner && header[i + 1] == '\n') {
            continue;
        }
        out.push_back(header[i]);
        if (inner && header[i + 1] != ' ' && header[i + 1] != '\t') {
            out.push_back(' ');
        }
    }
    header.swap(out);
}

class converter {
  public:
    converter(std::FILE* input, std::FILE* output, kanji_code code, header_mode mode)
        : input_(input), output_(output), code_(code), mode_(mode) {}

    // 0, 1 (a viewer showed it, or a multipart article is to be handed over), or -1.
    int run();
    bool write_failed() const { return write_failed_; }
    // The boundary of a multipart article to hand to the part select mode, else empty.
    const std::string& multipart_boundary() const { return handover_; }
    bool alternative() const { return handover_subtype_ == k_mime_subtype_alternative; }

  private:
    struct article {
        std::string header;
        int index = k_index_other;
        bool gathering = false;
        int type = 0;
        int subtype = 0;
        int encoding = 0;
        std::string boundary;
        std::string file_name;
        std::string leftover;
        std::string carry;  // coded text cut at the end of a piece
        bool multipart = false;
        bool as_text = false;   // a multipart article shown undecoded
        bool utf8 = false;      // the body is charset=UTF-8
        kanji_charset charset = kanji_charset::unknown;  // of the body's label
        std::string utf8_tail;  // a character cut at the end of a piece of the body
        bool decoded = false;   // the body is base64 or quoted-printable
    };

    enum class phase_end { body, next_article, end_of_input, multipart };

    phase_end header_phase();
    phase_end raw_header_phase();
    // The output text of the gathered header; sets multipart when the article is handed over.
    std::string complete_header();
    std::string date_text();
    void content_type(std::string_view value);
    // -1 / 1 from a viewer, 0 to go on.
    int offer_viewer();
    phase_end body_phase();
    // Writes what is left of a decoded body, ending its line if asked.
    void flush_coded(bool end_line);

    void emit(std::string_view text);
    // EUC text (a decoded header, a labelled body) converted to the output code.
    void emit_euc(std::string_view text);
    // Body text: as emit, except that a UTF-8 body is taken as UTF-8 whatever it looks like.
    void emit_body(std::string_view text);
    // Writes a UTF-8 character left cut at the end of the body, broken as it is.
    void flush_utf8_tail();
    // UTF-8 text converted to the output code.
    void emit_utf8(std::string_view text);
    void emit_raw(std::string_view text);
    // Writes converted_, its lines broken first when they are decoded text that the
    // conversion has made too long.
    void emit_converted();

    std::FILE* input_;
    std::FILE* output_;
    kanji_code code_;
    header_mode mode_;
    article a_;
    bool header_euc_ = false;  // the header just completed is decoded EUC text
    std::string handover_;
    int handover_subtype_ = 0;
    std::string line_;
    std::string converted_;
    size_t column_ = 0;  // bytes written since the last newline
    bool write_failed_ = false;
};

void converter::emit_raw(std::string_view text) {
    if (text.empty()) {
        return;
    }
    if (std::fwrite(text.data(), 1, text.size(), output_) != text.size()) {
        write_failed_ = true;
    }
    const size_t newline = text.rfind('\n');
    column_ = newline == std::string_view::npos ? column_ + text.size() : text.size() - newline - 1;
}

void converter::emit_converted() {
    // Decoded lines are broken before the conversion, but JIS escapes and UTF-8 make them
    // longer again; the readers of the output take text lines of k_shown_line_max bytes.
    if (a_.decoded) {
        break_converted_lines(converted_, code_, column_);
    }
    emit_raw(converted_);
}

void converter::emit(std::string_view text) {
    if (!converts_to(code_)) {
        emit_raw(text);
        return;
    }
    kanji_to_code(converted_, text, g_settings.default_code, code_);
    emit_converted();
}

void converter::emit_euc(std::string_view text) {
    // Without a conversion the text goes out in JIS, as the articles of news and mail are
    // written and as the encoded words of their headers mostly were.
    euc_to_code(converted_, text, converts_to(code_) ? code_ : kanji_code::jis);
    emit_converted();
}

void converter::emit_body(std::string_view text) {
    if (!a_.utf8) {
        if (a_.charset == kanji_charset::unknown || !converts_to(code_)) {
            emit(text);
            return;
        }
        std::string euc;
        charset_to_euc(euc, text, a_.charset, g_settings.default_code);
        emit_euc(euc);
        return;
    }
    std::string whole = std::move(a_.utf8_tail);
    a_.utf8_tail.clear();
    whole.append(text);
    const size_t end = utf8_whole_end(whole);
    a_.utf8_tail.assign(whole, end);
    whole.resize(end);
    emit_utf8(whole);
}

void converter::flush_utf8_tail() {
    if (a_.utf8_tail.empty()) {
        return;
    }
    // The cut character comes out in the converter's visible form for bytes that are no
    // UTF-8, rather than vanishing.
    const std::string tail = std::move(a_.utf8_tail);
    a_.utf8_tail.clear();
    emit_utf8(tail);
}

void converter::emit_utf8(std::string_view text) {
    const bool as_it_is = !converts_to(code_) || (code_ == kanji_code::utf8 && utf8_valid(text));
    if (as_it_is && (!a_.decoded || code_ != kanji_code::utf8)) {
        emit_raw(text);
        return;
    }
    if (as_it_is) {
        converted_.assign(text);  // its lines may still need breaking
    } else {
        std::string euc;
        utf8_text_to_euc(euc, text);
        euc_to_code(converted_, euc, code_);
    }
    emit_converted();
}

std::string converter::date_text() {
    if (!g_settings.jst_mode) {
        return a_.header;
    }
    const std::string value(header_value(a_.header, k_index_date));
    const parsed_date date = parse_date(value);
    const date_fields& f = date.fields;
    // A date that cannot be read is better shown as it came than as "???, 0 ??? 0000".
    if (f.year == 0 || f.month < 1 || f.month > 12 || f.weekday < 0 || f.weekday > 7) {
        return a_.header;
    }
    char text[k_message_max];
    std::snprintf(text, sizeof text, "%s %s, %d %s %04d %02d:%02d:%02d %s\n",
                  "Date:", weekday_names[f.weekday], f.day, month_names[f.month], f.year, f.hour,
                  f.minute, f.second, date.zone.c_str());
    return text;
}

void converter::content_type(std::string_view value) {
    const size_t pos = mime_parse_content_type(value, a_.type, a_.subtype);
    if (mode_ == header_mode::exporting && a_.type != k_mime_type_text) {
        a_.type = 0;
    }
    if (pos == std::string_view::npos) {
        return;
    }
    const std::string_view parameters = value.substr(pos);
    std::string charset;
    if (mime_get_parameter(parameters, "charset=", charset) == 0) {
        a_.charset = kanji_charset_of(charset);
        a_.utf8 = a_.charset == kanji_charset::utf8;
    }
    if (a_.type == k_mime_type_multipart) {
        if (mime_get_parameter(parameters, "boundary=", a_.boundary) == 0 && !a_.boundary.empty()) {
            if (mime_multipart_available()) {
                a_.multipart = true;
            } else {
                // No part select mode to hand it to: the article is shown as it stands.
                a_.type = 0;
                a_.as_text = true;
            }
        }
    } else if (mime_viewed_type(a_.type)) {
        // Images and sound carry their names here as often as applications do.
        mime_get_file_name(parameters, "name", a_.file_name, g_settings.default_code);
    }
}

std::string converter::complete_header() {
    a_.gathering = false;
    const int index = a_.index;
    const bool mime = g_settings.mime_format != 0;
    auto mime_line = [&]() { return mode_ == header_mode::reading ? std::string() : a_.header; };
    switch (index) {
        case k_index_x_nsubject: {
            if (!g_app.x_nsubj_active) {
                return {};
            }
            std::string restored;
            jis_restore_escapes(restored, a_.header);
            return restored;
        }
        case k_index_date:
            return date_text();
        case k_index_content_type:
            if (!mime) {
                break;
            }
            content_type(header_value(a_.header, index));
            return mime_line();
        case k_index_encoding:
            if (!mime) {
                break;
            }
            mime_parse_encoding(header_value(a_.header, index), a_.encoding);
            return mime_line();
        case k_index_disposition:
            if (!mime) {
                break;
            }
            mime_get_file_name(header_value(a_.header, index), "filename", a_.file_name,
                               g_settings.default_code);
            return mime_line();
        default:
            break;
    }
    if (!mime || mode_ == header_mode::confirm) {
        return a_.header;
    }
    std::string shown;
    header_euc_ = mime_unfold_header(a_.header, shown, g_settings.default_code) == 1;
    if (mode_ == header_mode::exporting) {
        continue_inner_lines(shown);
    }
    return shown;
}

converter::phase_end converter::raw_header_phase() {
    while (mime_read_line(input_, line_, k_convert_line_max)) {
        emit(line_);
        if (is_blank_line(line_)) {
            return phase_end::body;
        }
    }
    return phase_end::end_of_input;
}

converter::phase_end converter::header_phase() {
    for (;;) {
        const bool got = mime_read_line(input_, line_, k_convert_line_max);
        if (got && (line_[0] == ' ' || line_[0] == '\t') &&
            (a_.gathering || a_.index == k_index_dropped)) {
            if (a_.index == k_index_dropped || a_.index == k_index_cut) {
                continue;
            }
            if (a_.header.size() + line_.size() > k_convert_header_max) {
                a_.index = k_index_cut;
                continue;
            }
            a_.header += line_;
            continue;
        }
        if (a_.gathering) {
            header_euc_ = false;
            const std::string text = complete_header();
            if (a_.multipart) {
                return phase_end::multipart;
            }
            if (header_euc_) {
                emit_euc(text);
            } else {
                emit(text);
            }
        }
        if (!got || is_blank_line(line_)) {
            emit(line_);
            return got ? phase_end::body : phase_end::end_of_input;
        }
        if (line_ == k_article_separator) {
            emit("\n");
            emit_raw(line_);
            return phase_end::next_article;
        }
        a_.index = display_index(line_);
        if (a_.index == k_index_other && mode_ == header_mode::reading) {
            a_.index = k_index_dropped;
        }
        a_.gathering = a_.index != k_index_dropped;
        if (a_.gathering) {
            a_.header.assign(line_, 0, k_convert_header_max);
        }
    }
}

int converter::offer_viewer() {
    if (a_.type < 2) {
        return 0;
    }
    int result = 0;
    if (g_mime.view_part != nullptr) {
        result = g_mime.view_part(input_, a_.type, a_.subtype, a_.encoding, a_.file_name);
    }
    if (result == 0) {
        a_.encoding = 0;
    }
    return result;
}

converter::phase_end converter::body_phase() {
    if (a_.as_text) {
        a_.encoding = 0;
    }
    const bool decoding =
        a_.encoding == k_mime_encoding_quoted_printable || a_.encoding == k_mime_encoding_base64;
    a_.decoded = decoding;
    std::string working;
    while (mime_read_line(input_, line_, k_convert_line_max)) {
        if (!decoding) {
            if (line_ == k_article_separator) {
                flush_utf8_tail();
                emit_raw(line_);
                return phase_end::next_article;
            }
            emit_body(line_);
            continue;
        }
        if (line_ == k_article_separator) {
            // Looked for before decoding too: base64 would turn it into nothing, and the
            // articles after it into noise. It must stay alone on its line.
            flush_coded(true);
            emit_raw(line_);
            return phase_end::next_article;
        }
        working.clear();
        std::string_view coded = line_;
        if (!a_.carry.empty()) {
            a_.carry += line_;
            line_.swap(a_.carry);
            a_.carry.clear();
            coded = line_;
        }
        if (coded.back() != '\n' || a_.encoding == k_mime_encoding_base64) {
            // A piece of a longer line: what could start a group or an escape waits for the
            // next piece, so that no data is lost where the line was cut. Base64 may be
            // wrapped at any width (RFC 2045, 6.8): a group that a line break cuts is
            // completed by the next line.
            const size_t keep = split_piece(coded, a_.encoding);
            a_.carry.assign(coded.substr(keep));
            coded = coded.substr(0, keep);
        }
        if (a_.encoding == k_mime_encoding_quoted_printable) {
            mime_qp_decode(coded, working);
        } else {
            mime_b64_decode(coded, working);
        }
        if (working.find('\n') == std::string::npos &&
            a_.leftover.size() + working.size() <= k_break_line_bytes) {
            // Soft line breaks join short pieces: nothing to break or write yet.
            a_.leftover += working;
            continue;
        }
        working.insert(0, a_.leftover);
        a_.leftover.clear();
        if (a_.utf8) {
            break_long_utf8_line(working);
        } else {
            break_long_line(working);
        }
        if (working == k_article_separator) {
            flush_utf8_tail();
            emit_raw(working);
            return phase_end::next_article;
        }
        const size_t last = working.rfind('\n');
        if (last == std::string::npos) {
            a_.leftover.swap(working);
            continue;
        }
        emit_body(std::string_view(working).substr(0, last + 1));
        a_.leftover.assign(working, last + 1);
        working.clear();
    }
    flush_coded(false);
    flush_utf8_tail();
    return phase_end::end_of_input;
}

void converter::flush_coded(bool end_line) {
    if (!a_.carry.empty()) {
        if (a_.encoding == k_mime_encoding_quoted_printable) {
            mime_qp_decode(a_.carry, a_.leftover);
        } else {
            mime_b64_decode(a_.carry, a_.leftover);
        }
        a_.carry.clear();
    }
    if (end_line && !a_.leftover.empty()) {
        a_.leftover.push_back('\n');
    }
    emit_body(a_.leftover);
    a_.leftover.clear();
    if (end_line) {
        flush_utf8_tail();
    }
}

int converter::run() {
    for (;;) {
        a_ = article{};
        phase_end end = mode_ == header_mode::raw ? raw_header_phase() : header_phase();
        if (end == phase_end::multipart) {
            handover_ = a_.boundary;
            handover_subtype_ = a_.subtype;
            return 1;
        }
        if (end == phase_end::end_of_input) {
            return 0;
        }
        if (end == phase_end::body) {
            if (mode_ != header_mode::raw) {
                const int viewed = offer_viewer();
                if (viewed != 0) {
                    return viewed;
                }
            }
            end = body_phase();
        }
        if (end == phase_end::end_of_input) {
            return 0;
        }
    }
}

}  // namespace

int display_convert(const std::string& input_path, const std::string& output_path,
                    kanji_code output_code, header_mode mode) {
    file_ptr input(std::fopen(input_path.c_str(), "r"));
    if (!input) {
        print_error("Can't read input file.");
        return -1;
    }
    file_ptr output = private_file_create(output_path, "w");
    if (!output) {
        print_error("Can't create output file.");
        return -1;
    }
    converter conversion(input.get(), output.get(), output_code, mode);
    const int result = conversion.run();
    const bool failed = conversion.write_failed() || std::fclose(output.release()) != 0;
    input.reset();
    if (!conversion.multipart_boundary().empty()) {
        if (mode == header_mode::reading && conversion.alternative()) {
            // Readers show the plain text of an alternative; "V" still lists every part.
            const std::string plain = make_temp_name("AT");
            if (mime_extract_plain_alternative(input_path, conversion.multipart_boundary(),
                                               plain) == 0) {
                const int shown = display_convert(plain, output_path, output_code, mode);
                temp_file_remove(plain);
                return shown;
            }
        }
        mime_enter_multipart(input_path, conversion.multipart_boundary());
        return 1;
    }
    if (failed && result == 0) {
        print_error("Can't write output file.");
        return -1;
    }
    return result;
}

}  // namespace qavel
