// Message templates: attribution, quotation prefix and forward markers with escapes.
#include "compose/template.h"

#include <cstdio>

#include "app/edit_file.h"
#include "app/settings.h"
#include "kanji/kanji.h"
#include "net/address_list.h"
#include "screen/address.h"
#include "screen/date.h"
#include "screen/message.h"

namespace qavel {

namespace {

// Indexed by weekday 1 (Sunday) to 7.
const char* const k_japanese_weekdays[8] = {"??", "日", "月", "火", "水", "木", "金", "土"};
constexpr const char* k_japanese_morning = "午前";
constexpr const char* k_japanese_afternoon = "午後";

// Collects the expansion, keeping it within the line buffer and whole EUC characters.
class template_output {
  public:
    void put(std::string_view bytes) {
        // Once something has been cut, later text is dropped even if it would fit, so the result
        // is a prefix of the full expansion and not a text with a gap.
        if (full_) {
            return;
        }
        size_t room = k_template_output_max - text_.size();
        if (bytes.size() <= room) {
            text_.append(bytes);
            return;
        }
        // Template text arrives byte by byte, so the first half of a two-byte character can take
        // the last free place. The second half then finds room 0, and cut_to_character removes the
        // first half again.
        text_.append(bytes.substr(0, room));
        full_ = true;
        cut_to_character();
    }
    void put(char c) { put(std::string_view(&c, 1)); }
    void newline() {
        put('\n');
        // A newline that no longer fitted starts no line.
        if (!full_) {
            line_start_ = text_.size();
        }
    }
    // Counted in EUC bytes, not characters: a two-byte character adds 2 to the width that a
    // backslash number is compared with.
    size_t line_length() const { return text_.size() - line_start_; }
    std::string take() { return std::move(text_); }

  private:
    // A cut may fall inside a two- or three-byte EUC character; drop the partial one.
    void cut_to_character() {
        size_t i = 0;
        while (i < text_.size()) {
            unsigned char b = static_cast<unsigned char>(text_[i]);
            size_t length = b == 0x8F ? 3 : (b >= 0x80 ? 2 : 1);
            if (i + length > text_.size()) {
                break;
            }
            i += length;
        }
        text_.resize(i);
    }

    std::string text_;
    size_t line_start_ = 0;
    bool full_ = false;
};

// std::isdigit is undefined for a negative char, which an EUC byte can be; this comparison takes
// any char.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void write_escaped_character(char c, template_output& out) {
    if (c == 'n') {
        out.newline();
    } else if (c == 't') {
        out.put('\t');
    } else {
        // Any other character stands for itself, which is how a template writes a literal
        // backslash, percent sign, comma or closing brace.
        out.put(c);
    }
}

// pos is just after a backslash; returns the position after the escape.
size_t write_backslash(std::string_view text, size_t pos, template_output& out) {
    // A backslash that ends the text writes nothing.
    if (pos >= text.size()) {
        return text.size();
    }
    // Digits after the backslash are a minimum line length for the character that follows them.
    // "\40n" breaks the line if it already holds 40 bytes or more; at 39 the whole escape
    // disappears.
    size_t end = pos;
    size_t width = 0;
    while (end < text.size() && is_digit(text[end])) {
        // Further digits are skipped once the width passes the output limit, so a long number
        // cannot overflow. No line can grow that long, so the character is then not written.
        if (width <= k_template_output_max) {
            width = width * 10 + static_cast<size_t>(text[end] - '0');
        }
        ++end;
    }
    if (end == pos) {
        write_escaped_character(text[pos], out);
        return pos + 1;
    }
    if (end >= text.size()) {
        return text.size();
    }
    // Lets a template break or pad a line only once it has grown to the given width.
    if (out.line_length() >= width) {
        write_escaped_character(text[end], out);
    }
    return end + 1;
}

// Used for the alternatives in braces: backslash escapes work there, but a percent sign is copied
// as it is, so values cannot be nested.
void write_plain(std::string_view text, template_output& out) {
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\\') {
            i = write_backslash(text, i + 1, out);
        } else {
            out.put(text[i]);
            ++i;
        }
    }
}

// Without c in the text, find gives npos and substr returns the whole text.
std::string_view before(std::string_view text, char c) { return text.substr(0, text.find(c)); }

std::string two_digits(int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", value);
    return buf;
}

std::string converted(std::string_view raw) {
    std::string euc;
    read_convert_hook(euc, raw, g_settings.default_code);
    return euc;
}

// Worked out once per expansion. The name stays in its raw code until "%c" converts it, and
// article points at the caller's object, so the values must not outlive the call.
struct template_values {
    std::string bare;
    std::string name;
    std::string display;
    bool own = false;
    parsed_date date;
    const template_article* article = nullptr;
};

// The value of "%letter"; false for a letter that is no escape. own_test tells whether the
// value gives way to the second alternative for the user's own articles.
bool escape_value(char letter, const template_values& v, std::string& value, bool& own_test) {
    const date_fields& d = v.date.fields;
    own_test = false;
    char buf[16];
    switch (letter) {
        case 'F':
            value = v.display;
            own_test = true;
            break;
        case 'J':
            value = std::string(before(v.display, ' '));
            own_test = true;
            break;
        case 'c':
            value = v.name.empty() ? std::string(before(v.display, '@')) : converted(v.name);
            own_test = true;
            break;
        case 'f':
            value = std::string(before(v.display, '@'));
            own_test = true;
            break;
        case 'j':
            value = std::string(before(before(v.display, '@'), ' '));
            own_test = true;
            break;
        // From here on own_test stays false: "%R{a,b}" shows the address on the user's own
        // articles too, where "%F{a,b}" would give only b.
        case 'R':
            value = v.bare;
            break;
        case 'r':
            value = std::string(before(v.bare, '@'));
            break;
        case 'N':
            value = std::string(v.article->newsgroups);
            break;
        case 'I':
            value = std::string(v.article->message_id);
            break;
        case 's':
            value = converted(v.article->subject);
            break;
        case 'Y':
            std::snprintf(buf, sizeof buf, "%04d", d.year);
            value = buf;
            break;
        case 'y':
            value = two_digits(d.year % 100);
            break;
        case 'm':
            value = two_digits(d.month);
            break;
        case 'b':
            // A month outside the table falls back to entry 0 instead of reading past its end; the
            // weekdays below do the same.
            value = month_names[(d.month >= 0 && d.month <= 12) ? d.month : 0];
            break;
        case 'd':
            value = two_digits(d.day);
            break;
        case 'H':
            value = two_digits(d.hour);
            break;
        case 'h':
            // Runs from 00 to 11: hour 12 gives "00" and hour 13 gives "01", both "PM" with "%p".
            value = two_digits(d.hour % 12);
            break;
        case 'M':
            value = two_digits(d.minute);
            break;
        case 'S':
            value = two_digits(d.second);
            break;
        case 'w':
            value = weekday_names[(d.weekday >= 0 && d.weekday <= 7) ? d.weekday : 0];
            break;
        case 'W':
            value =
                text_euc(k_japanese_weekdays[(d.weekday >= 0 && d.weekday <= 7) ? d.weekday : 0]);
            break;
        case 'p':
            value = d.hour < 12 ? "AM" : "PM";
            break;
        case 'P':
            value = text_euc(d.hour < 12 ? k_japanese_morning : k_japanese_afternoon);
            break;
        case 'z':
            value = v.date.zone;
            break;
        default:
            return false;
    }
    return true;
}

// The alternatives of "{first,second}" starting at the "{"; returns the position after "}".
size_t split_alternatives(std::string_view text, size_t open, std::string_view& first,
                          std::string_view& second, bool& has_second) {
    size_t start = open + 1;
    size_t comma = std::string_view::npos;
    size_t i = start;
    while (i < text.size() && text[i] != '}') {
        if (text[i] == '\\') {
            // Steps over the escaped character, so "\," and "\}" neither split nor close. The
            // backslash stays in the piece for write_plain to resolve.
            i += 2;
            continue;
        }
        // Only the first comma splits; later ones belong to the second alternative.
        if (text[i] == ',' && comma == std::string_view::npos) {
            comma = i;
        }
        ++i;
    }
    // Without a closing brace the alternatives run to the end of the text. The clamp is needed
    // because a backslash as last character moves i one past it.
    size_t close = i < text.size() ? i : text.size();
    has_second = comma != std::string_view::npos;
    // For "{a,b}" with open 0, start is 1, comma 2 and close 4: first is "a", second is "b", and
    // the position returned is 5.
    first = text.substr(start, (has_second ? comma : close) - start);
    second = has_second ? text.substr(comma + 1, close - comma - 1) : std::string_view{};
    return close < text.size() ? close + 1 : text.size();
}

}  // namespace

std::string expand_template_text(std::string_view text, const template_article& article) {
    template_values v;
    v.article = &article;
    v.bare = first_bare_address(article.from);
    v.name = address_comment_name(article.from);
    v.own = is_my_address(v.bare) == 1;
    if (g_settings.japanese_mode) {
        family_name(v.display, v.bare);
    } else {
        v.display = v.bare;
    }
    v.date = parse_date(article.date);

    template_output out;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\') {
            i = write_backslash(text, i + 1, out);
            continue;
        }
        if (c != '%') {
            out.put(c);
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) {
            out.put('%');  // a lone "%" at the end stays as written
            break;
        }
        std::string value;
        bool own_test = false;
        if (!escape_value(text[i + 1], v, value, own_test)) {
            // An unknown letter is kept with its percent sign, so "%q" and "%%" both come out
            // unchanged.
            out.put(text.substr(i, 2));
            i += 2;
            continue;
        }
        i += 2;
        if (i < text.size() && text[i] == '{') {
            std::string_view first;
            std::string_view second;
            bool has_second = false;
            i = split_alternatives(text, i, first, second, has_second);
            // With "%F{x,y}", another person's article gives the value and then x, while the
            // user's own gives y alone. An empty value also selects y, and without a second
            // alternative nothing is written.
            bool suppressed = own_test && v.own;
            if (!suppressed && !value.empty()) {
                out.put(value);
                write_plain(first, out);
            } else if (has_second) {
                write_plain(second, out);
            }
        } else {
            // Values go out directly and are not scanned again, so a percent sign or backslash in
            // an article's Subject is not taken for an escape. Without braces the value is written
            // for the user's own articles as well.
            out.put(value);
        }
    }
    return out.take();
}

void expand_template(std::FILE* stream, std::string_view text, std::string_view from,
                     std::string_view subject, std::string_view message_id,
                     std::string_view newsgroups, std::string_view date) {
    template_article article{from, subject, message_id, newsgroups, date};
    // The expansion can still hold percent signs from the template or the article, so it is passed
    // as the argument of "%s" and not as the format.
    std::string expansion = expand_template_text(text, article);
    // A failed write shows when the composer checks the edit file as it closes it.
    (void)edit_file_write(stream, "%s", expansion.c_str());
}

}  // namespace qavel
