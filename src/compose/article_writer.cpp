// The writers that turn an edit file into the article or mail that goes out.
//
// News and mail share every step; a profile holds what differs (the header table, texts,
// temporary-file tags, the limit), and the few steps that differ in kind ask which one runs.
#include "compose/article_writer.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <vector>

#include "app/app_state.h"
#include "app/command.h"
#include "app/edit_file.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "compose/address_header.h"
#include "compose/edit_message.h"
#include "compose/fcc.h"
#include "compose/signature.h"
#include "kanji/kanji.h"
#include "mime/display_convert.h"
#include "mime/mime_transfer.h"
#include "mime/mime_words.h"
#include "net/nntp.h"
#include "net/server_stream.h"
#include "net/smtp.h"
#include "screen/confirm.h"
#include "screen/date.h"
#include "screen/message.h"
#include "screen/terminal.h"

#ifndef QAVEL_VERSION
#define QAVEL_VERSION "0"
#endif
#ifndef QAVEL_RELEASE_DATE
#define QAVEL_RELEASE_DATE "unreleased"
#endif

namespace qavel {

namespace {

// How a row of a header table treats its header.
enum row_flag : unsigned {
    k_kept = 0x01,          // its first line is kept for later steps
    k_two_byte_ok = 0x02,   // may carry two-byte text without MIME encoding (Subject)
    k_jis_only = 0x04,      // converted to JIS, never MIME-encoded or tested (X-Nsubject)
    k_not_written = 0x08,   // never written out (Fcc; Bcc of an article)
    k_mail_copy = 0x10,     // asks for a mail copy of an article
    k_recipients = 0x20,    // written as an address header (mail)
    k_squeezed = 0x40,      // blanks after its colon removed (Newsgroups of an article)
};

struct header_row {
    const char* name;
    unsigned flags;
};

// clang-format off
constexpr header_row k_news_rows[] = {
    {"From:",         k_kept},
    {"Date:",         k_kept},
    {"Subject:",      k_two_byte_ok},
    {"Newsgroups:",   k_kept | k_squeezed},
    {"Distribution:", k_kept},
    {"Followup-To:",  0},
    {"Path:",         0},
    {"Organization:", 0},
    {"Lines:",        0},
    {"X-Nsubject:",   k_jis_only},
    {"Fcc:",          k_kept | k_not_written},
    {"Mime-Version:", 0},
    {"Content-Type:", 0},
    {"To:",           k_mail_copy},
    {"Cc:",           k_mail_copy},
    {"Bcc:",          k_mail_copy | k_not_written},
};

constexpr header_row k_mail_rows[] = {
    {"From:",         k_kept},
    {"Date:",         k_kept},
    {"Subject:",      k_two_byte_ok},
    {"To:",           k_recipients},
    {"Cc:",           k_recipients},
    {"Bcc:",          k_recipients},
    {"X-Nsubject:",   k_jis_only},
    {"Fcc:",          k_kept | k_not_written},
    {"Mime-Version:", 0},
    {"Content-Type:", 0},
    {"Message-ID:",   0},
};
// clang-format on

struct writer_profile {
    bool news;
    std::span<const header_row> rows;
    const char* read_error;
    const char* write_error;
    const char* article_tag;
    const char* filter_tag;
    const char* view_tag;
    const std::string& (*filter)();
    const char* filter_error;
    size_t size_max;
    const char* title_japanese;
    const char* question_japanese;
    const char* question_english;
    const char* failure_english;
    const char* agent;
};

const std::string& post_filter() { return g_settings.post_filter; }
const std::string& send_filter() { return g_settings.send_filter; }

const writer_profile k_news_profile = {
    true,
    k_news_rows,
    "Can't open news read file.",
    "Can't open news write file.",
    "PS",
    "PU",
    "PV",
    post_filter,
    "Post filter error.",
    k_news_size_max,
    "投稿確認",
    "記事を投稿してよろしいですか?",
    "Post article.Are you sure?",
    "Post article failed.",
    "X-Newsreader:",
};

const writer_profile k_mail_profile = {
    false,
    k_mail_rows,
    "Can't open mail read file.",
    "Can't open mail write file.",
    "SS",
    "SU",
    "SV",
    send_filter,
    "Send filter error.",
    k_mail_size_max,
    "送信確認",
    "記事を送信してよろしいですか?",
    "Send article.Are you sure?",
    "Send article failed.",
    "X-Mailer:",
};

bool g_mail_copy = false;

// The longest body line that SMTP carries, without its CR LF (RFC 5321, 4.5.3.1.6).
constexpr size_t k_body_line_max = 998;

// One header of the edit file: its name (with the colon), the first line of its value and
// its continuation lines as written.
struct edit_header {
    std::string name;
    std::vector<std::string> lines;
    size_t size = 0;
    bool overflowed = false;
    const header_row* row = nullptr;

    std::string value() const {
        std::string v;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                v += '\n';
            v += lines[i];
        }
        return v;
    }
    bool blank() const {
        for (const std::string& l : lines) {
            if (l.find_first_not_of(" \t\n") != std::string::npos)
                return false;
        }
        return true;
    }
};

// What the header phase found.
struct header_scan {
    std::vector<edit_header> headers;
    bool complete = false;  // the body separator was reached
};

// One line of the edit file, without its line end and at most 1023 bytes (the rest of a
// longer line is read and dropped; cut says so). False at the end of the file.
bool read_header_line(std::FILE* in, std::string& line, bool& cut) {
    line.clear();
    cut = false;
    std::string piece;
    bool any = false;
    while (edit_file_read_line(piece, in)) {
        any = true;
        const bool ends = !piece.empty() && piece.back() == '\n';
        if (ends)
            piece.pop_back();
        if (line.size() + piece.size() > k_edit_line_max)
            cut = true;
        if (line.size() < k_edit_line_max)
            line += piece.substr(0, k_edit_line_max - line.size());
        if (ends)
            break;
    }
    return any;
}

void warn_overflow(const std::string& name) {
    show_message_bilingual("警告 : %s フィールドがオーバーフローしました。",
                           "Warning : %s field overflow.", name.c_str());
    serious_pause();
}

bool names_recipients(const header_row* row) {
    return row && (row->flags & (k_recipients | k_mail_copy));
}

// Header names are the same in any case: a "bcc:" typed in lower case is the Bcc, never a
// line of the article for everybody to read.
const header_row* find_row(const writer_profile& profile, std::string_view name) {
    for (const header_row& row : profile.rows) {
        if (name.size() == std::strlen(row.name) &&
            ::strncasecmp(name.data(), row.name, name.size()) == 0) {
            return &row;
        }
    }
    return nullptr;
}

header_scan scan_headers(const writer_profile& profile, std::FILE* in) {
    header_scan scan;
    std::string line;
    bool cut = false;
    // Continuation lines belong to the header before them; those of a line without a
    // colon go with it.
    bool gathering = false;
    while (read_header_line(in, line, cut)) {
        if (line.empty())
            return scan;
        if (line[0] == ' ' || line[0] == '\t') {
            if (!gathering)
                continue;
            edit_header& h = scan.headers.back();
            if (h.overflowed)
                continue;
            // A line cut short overflows like one that does not fit: it is left out whole.
            if (cut || h.size + 1 + line.size() > k_header_value_max) {
                h.overflowed = true;
                warn_overflow(h.name);
                continue;
            }
            h.size += 1 + line.size();
            h.lines.push_back(line);
            continue;
        }
        gathering = false;
        if (is_body_separator(line)) {
            scan.complete = true;
            return scan;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        edit_header h;
        h.name = line.substr(0, colon + 1);
        size_t start = line.find_first_not_of(" \t", colon + 1);
        h.lines.push_back(start == std::string::npos ? std::string() : line.substr(start));
        h.size = h.lines[0].size();
        h.row = find_row(profile, h.name);
        if (h.row)
            h.name = h.row->name;  // the steps after ask for the header by this spelling
        if (h.row && (h.row->flags & k_mail_copy))
            g_mail_copy = true;
        if (cut) {
            // The value gathered so far stays; of a recipient list, its whole addresses only,
            // since a cut address could reach somebody else.
            h.overflowed = true;
            const size_t comma = h.lines[0].rfind(',');
            if (names_recipients(h.row))
                h.lines[0].resize(comma == std::string::npos ? 0 : comma);
            h.size = h.lines[0].size();
            warn_overflow(h.name);
        }
        scan.headers.push_back(std::move(h));
        gathering = true;
    }
    return scan;
}

// Blanks and tabs after the first colon go, except one directly after it: a group list
// typed as "a, b" must reach the server as "a,b".
void squeeze_after_colon(std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return;
    std::string out = line.substr(0, colon + 1);
    size_t i = colon + 1;
    if (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
        out += ' ';
        ++i;
    }
    for (; i < line.size(); ++i) {
        if (line[i] != ' ' && line[i] != '\t')
            out += line[i];
    }
    line = std::move(out);
}

// Converts one header line for sending; false when it holds text that may not go out so.
bool convert_header_line(const header_row* row, std::string_view line, std::string& out) {
    if (row && (row->flags & k_jis_only)) {
        kanji_to_jis(out, line, edit_assumed_code());
        return true;
    }
    if (static_cast<int>(send_convert_hook(out, line, edit_assumed_code())) < 0)
        return false;
    return (row && (row->flags & k_two_byte_ok)) || kanji_detect(out) == kanji_code::ascii;
}

// The kept values and what was present, by header name.
struct header_facts {
    std::string from;
    std::string date;
    std::string newsgroups;
    std::string distribution;
    std::string fcc;
    std::vector<std::string> present;

    bool has(std::string_view name) const {
        for (const std::string& p : present) {
            if (p == name)
                return true;
        }
        return false;
    }
    void keep(const edit_header& h) {
        std::string first = h.lines.empty() ? std::string() : h.lines[0];
        if (first.size() > k_kept_value_max)
            first.resize(k_kept_value_max);
        if (h.name == "From:") {
            from = first;
        } else if (h.name == "Date:") {
            date = first;
        } else if (h.name == "Newsgroups:") {
            newsgroups = first;
            newsgroups.erase(std::remove_if(newsgroups.begin(), newsgroups.end(),
                                            [](char c) { return c == ' ' || c == '\t'; }),
                             newsgroups.end());
        } else if (h.name == "Distribution:") {
            distribution = first;
        } else if (h.name == "Fcc:") {
            fcc = first;
        }
    }
};

enum class header_outcome { written, illegal };

// The header lines as they go out, in text, so that the charset can still be chosen again
// once the signature is known.
header_outcome write_headers(const header_scan& scan, std::string& out, header_facts& facts) {
    out.clear();
    facts = header_facts{};
    for (const edit_header& h : scan.headers) {
        const header_row* row = h.row;
        if (row && (row->flags & k_not_written)) {
            facts.present.push_back(h.name);
            if (row->flags & k_kept)
                facts.keep(h);
            continue;
        }
        if (row && h.blank())
            continue;
        facts.present.push_back(h.name);
        if (row && (row->flags & k_kept))
            facts.keep(h);
        if (row && (row->flags & k_recipients)) {
            if (write_address_header(out, h.name, h.value()) != 0) {
                show_message_lang("警告 : エイリアスの展開に失敗しました。",
                                  "Warning : alias expand failed.");
                serious_pause();
            }
            continue;
        }
        for (size_t i = 0; i < h.lines.size(); ++i) {
            const std::string text = i == 0 ? h.name + " " + h.lines[0] : h.lines[i];
            std::string converted;
            if (!convert_header_line(row, text, converted))
                return header_outcome::illegal;
            if (row && (row->flags & k_squeezed))
                squeeze_after_colon(converted);
            out += converted;
            out += '\n';
        }
    }
    return header_outcome::written;
}

// One piece of text (a line of at most 1023 bytes with its newline, or a part of a longer
// one) from the edit file, or from a signature file read as it stands.
bool read_piece(std::FILE* in, std::string& piece, bool edit_file) {
    if (edit_file)
        return edit_file_read_line(piece, in);
    char buffer[k_edit_line_max + 1];
    if (!std::fgets(buffer, sizeof buffer, in))
        return false;
    piece = buffer;
    return true;
}

// One whole line, the pieces of a longer one joined: converted a piece at a time, a line cut
// inside a character or an escape sequence would come out broken.
bool read_text_line(std::FILE* in, std::string& line, bool edit_file) {
    line.clear();
    std::string piece;
    while (read_piece(in, piece, edit_file)) {
        line += piece;
        if (line.back() == '\n')
            return true;
    }
    return !line.empty();
}

// True when ISO-2022-JP carries every character of the text: ASCII and JIS X 0208. A
// character beyond (an emoji in a UTF-8 file, a JIS X 0212 letter) would be replaced.
bool jis_carries(std::string_view text) {
    kanji_code code = kanji_detect(text);
    if (code == kanji_code::unknown || code == kanji_code::error)
        code = edit_assumed_code();
    switch (code) {
        case kanji_code::ascii:
        case kanji_code::sjis:
            return true;
        case kanji_code::jis:
            return text.find("\x1b$(D") == std::string_view::npos;
        case kanji_code::euc:
            return text.find('\x8f') == std::string_view::npos;
        case kanji_code::utf8:
            break;
        default:
            return true;
    }
    // One character at a time through EUC and back: a character that EUC lacks comes back as
    // the geta mark (or not at all).
    std::string euc;
    std::string back;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
        length = std::min(length, text.size() - i);
        if (length > 1) {
            const std::string_view one = text.substr(i, length);
            utf8_to_euc(euc, one);
            euc_to_utf8(back, euc);
            if (back != one)
                return false;
        }
        i += length;
    }
    return true;
}

bool headers_carried(const header_scan& scan) {
    for (const edit_header& h : scan.headers) {
        for (const std::string& line : h.lines) {
            if (!jis_carries(line))
                return false;
        }
    }
    return true;
}

// Reads the rest of the file (edit file or signature) to see whether JIS carries it, and
// goes back to where it was.
bool text_carried(std::FILE* in, bool edit_file) {
    const long start = std::ftell(in);
    bool carried = true;
    std::string piece;
    while (carried && read_text_line(in, piece, edit_file)) {
        carried = jis_carries(piece);
    }
    std::clearerr(in);
    std::fseek(in, start, SEEK_SET);
    return carried;
}

// Text to UTF-8. UTF-8 text is taken as it is: the converter goes through EUC, which has no
// room for the characters that made the mail go out in UTF-8.
void text_to_utf8(std::string& dst, std::string_view src, kanji_code assumed) {
    const kanji_code code = kanji_detect(src);
    const bool undecided = code == kanji_code::unknown || code == kanji_code::error;
    if (code == kanji_code::ascii || code == kanji_code::utf8 ||
        (undecided && assumed == kanji_code::utf8 && utf8_valid(src))) {
        dst.assign(src);
        return;
    }
    kanji_to_utf8(dst, src, assumed);
}

// The header converter of a mail that goes out in UTF-8: encoded words in UTF-8.
kanji_code utf8_send_convert(std::string& dst, std::string_view src, kanji_code assumed) {
    std::string utf8;
    text_to_utf8(utf8, src, assumed);
    return static_cast<kanji_code>(mime_encode_words_utf8(utf8, dst));
}

// Puts the UTF-8 header converter in place while it lives.
class utf8_headers {
  public:
    explicit utf8_headers(bool on) : saved_(send_convert_hook) {
        if (on)
            send_convert_hook = utf8_send_convert;
    }
    ~utf8_headers() { send_convert_hook = saved_; }
    utf8_headers(const utf8_headers&) = delete;
    utf8_headers& operator=(const utf8_headers&) = delete;

  private:
    kanji_convert_function saved_;
};

header_outcome headers_in(const header_scan& scan, bool utf8, std::string& out,
                          header_facts& facts) {
    utf8_headers converter(utf8);
    return write_headers(scan, out, facts);
}

// The lines of the body or a signature: counted, and tested for anything but ASCII.
struct text_count {
    int lines = 0;
    bool two_byte = false;
};

void count_text(std::FILE* in, text_count& count, bool edit_file) {
    std::string piece;
    while (read_piece(in, piece, edit_file)) {
        if (!piece.empty() && piece.back() == '\n')
            ++count.lines;
        if (!count.two_byte && kanji_detect(piece) != kanji_code::ascii)
            count.two_byte = true;
    }
}

// A line of text as it goes out: JIS, or UTF-8.
void convert_text(std::string& dst, std::string_view line, kanji_code assumed, bool utf8) {
    if (utf8) {
        text_to_utf8(dst, line, assumed);
    } else {
        kanji_to_jis(dst, line, assumed);
    }
}

// True when a line of the text goes out longer than SMTP carries; goes back to where it was.
bool text_has_long_line(std::FILE* in, kanji_code assumed, bool utf8, bool edit_file) {
    const long start = std::ftell(in);
    bool found = false;
    std::string line;
    std::string converted;
    while (!found && read_text_line(in, line, edit_file)) {
        convert_text(converted, line, assumed, utf8);
        const size_t length = converted.size() - (converted.back() == '\n' ? 1 : 0);
        found = length > k_body_line_max;
    }
    std::clearerr(in);
    std::fseek(in, start, SEEK_SET);
    return found;
}

// Copies text converted to JIS (or UTF-8), quoted-printable when asked; adds the bytes
// written to size.
bool copy_converted(std::FILE* in, std::FILE* out, kanji_code assumed, bool utf8, bool qp,
                    size_t& size, bool edit_file) {
    std::string line;
    std::string converted;
    std::string encoded;
    while (read_text_line(in, line, edit_file)) {
        convert_text(converted, line, assumed, utf8);
        if (qp) {
            encoded.clear();
            mime_qp_encode_line(converted, !utf8, encoded);
            converted.swap(encoded);
        }
        if (std::fwrite(converted.data(), 1, converted.size(), out) != converted.size())
            return false;
        size += converted.size();
    }
    return true;
}

// Whether the writer may choose the body's transfer encoding: the edit file names none, and
// its own Content-Type, if it has one, is text.
bool transfer_encoding_free(const header_scan& scan) {
    for (const edit_header& h : scan.headers) {
        if (h.row && h.blank())
            continue;  // not written
        if (::strcasecmp(h.name.c_str(), "Content-Transfer-Encoding:") == 0)
            return false;
        if (h.name == "Content-Type:" && !h.lines.empty() &&
            ::strncasecmp(h.lines[0].c_str(), "text/", 5) != 0) {
            return false;
        }
    }
    return true;
}

// A generated line: converted like the user's own (a full name may be Japanese), counted.
bool put_generated(std::FILE* out, const std::string& line, size_t& size, bool convert) {
    std::string text = line;
    if (convert) {
        std::string body = line.substr(0, line.size() - 1);
        std::string converted;
        if (static_cast<int>(send_convert_hook(converted, body, kanji_code::euc)) >= 0)
            text = converted + "\n";
    }
    size += text.size();
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// Eight bytes from the system's random source, or from the clock when it cannot be read.
uint64_t random_part() {
    uint64_t value = 0;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    const bool read_whole = fd >= 0 && ::read(fd, &value, sizeof value) == sizeof value;
    if (fd >= 0)
        ::close(fd);
    if (!read_whole) {
        std::timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        value = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                reinterpret_cast<uintptr_t>(&value);
    }
    return value;
}

// A new "<time.pid.random@domain>": the time and the process alone repeat when two mails go
// out within a second, or from two readers started at once on two hosts of one domain. The
// domain is the one of the user's own address, else the host's name; empty without either.
std::string new_message_id(const std::tm& local) {
    std::string domain;
    for (char c : g_app.domain_name.empty() ? server_local_host_name() : g_app.domain_name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_')
            domain += c;
    }
    while (!domain.empty() && domain.back() == '.')
        domain.pop_back();
    domain.erase(0, domain.find_first_not_of('.'));
    if (domain.empty())
        return {};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    char random[20];
    std::snprintf(random, sizeof random, "%016llx",
                  static_cast<unsigned long long>(random_part()));
    return "<" + std::string(stamp) + "." + std::to_string(::getpid()) + "." + random + "@" +
           domain + ">";
}

// The user's filter: the article on its input, its output in place of the article.
void run_filter(const writer_profile& profile, const std::string& article) {
    const std::string& filter = profile.filter();
    if (filter.empty())
        return;
    const std::string output = make_temp_name(profile.filter_tag);
    if (!temp_file_create(output, "w")) {
        print_error("%s", profile.filter_error);
        return;
    }
    const std::string command =
        filter + " < " + shell_quote(article) + " > " + shell_quote(output);
    std::fflush(nullptr);
    const int status = std::system(command.c_str());
    if (status != 0) {
        print_error("%s", profile.filter_error);
        temp_file_remove(output);
        return;
    }
    ::chmod(output.c_str(), 0600);
    if (::rename(output.c_str(), article.c_str()) != 0) {
        print_error("%s", profile.filter_error);
        temp_file_remove(output);
        return;
    }
    (void)temp_file_forget(output);
}

// The hand-over; ok or the failure with its reason noted.
bool deliver(const writer_profile& profile, const std::string& article, std::string& reason) {
    if (profile.news) {
        show_progress_lang("投稿中です。", "Posting.");
        if (g_app.news_state == service_state::network) {
            (void)nntp_probe();
            if (nntp_probe() != result::ok) {
                show_progress_lang("再接続中です。", "Reconnecting.");
                server_close(g_news_service.stream);
                if (news_server_open(true) != result::ok) {
                    reason = "The news server cannot be reached.";
                    return false;
                }
            }
        }
        if (nntp_post(article) == result::ok)
            return true;
        reason = g_news_service.post_failure;
        return false;
    }
    show_progress_lang("送信中です。", "Sending.");
    const result opened = smtp_open();
    if (opened == result::ok) {
        const result sent = smtp_send_mail(article, g_app.domain_name, g_app.user_name);
        const std::string failure = g_smtp_service.failure;
        (void)smtp_quit();
        if (sent == result::ok)
            return true;
        reason = failure;
    } else {
        reason = opened == result::unavailable ? "The mail service is not available."
                                               : g_smtp_service.failure;
    }
    return false;
}

int write_article(const writer_profile& profile, const std::string& edit_path,
                  std::string_view signature_key) {
    if (profile.news)
        g_mail_copy = false;
    file_ptr in(std::fopen(edit_path.c_str(), "r"));
    if (!in) {
        print_error("%s", profile.read_error);
        return k_write_failed;
    }
    const std::string article = make_temp_name(profile.article_tag);
    file_ptr out = temp_file_create(article, "w");
    if (!out) {
        print_error("%s", profile.write_error);
        return k_write_failed;
    }
    auto give_up = [&](int result) {
        in.reset();
        out.reset();
        temp_file_remove(article);
        return result;
    };

    const header_scan scan = scan_headers(profile, in.get());
    if (!scan.complete)
        return give_up(k_write_failed);
    // A mail goes out in UTF-8 when ISO-2022-JP cannot carry all of its text.
    bool utf8 = !profile.news && !(headers_carried(scan) && text_carried(in.get(), true));
    header_facts facts;
    std::string header_text;
    if (headers_in(scan, utf8, header_text, facts) == header_outcome::illegal) {
        give_up(0);
        const int answer = confirm(k_confirm_mime, "不正な文字が含まれています。再編集しますか?",
                                   "Illegal character set included. Edit again?");
        if (answer == k_answer_yes)
            return k_write_edit_again;
        return answer == k_answer_mime ? k_write_again : k_write_abandoned;
    }
    if (profile.news ? !(facts.has("Subject:") && facts.has("Newsgroups:"))
                     : !(facts.has("To:") || facts.has("Cc:") || facts.has("Bcc:"))) {
        return give_up(k_write_failed);
    }

    // The signature: counted now, appended after the body.
    file_ptr signature = profile.news
                             ? select_news_signature(facts.newsgroups, facts.distribution)
                             : select_mail_signature(signature_key);
    text_count signature_count;
    if (signature) {
        count_text(signature.get(), signature_count, false);
        std::rewind(signature.get());
        if (!profile.news && !utf8 && !text_carried(signature.get(), false)) {
            utf8 = true;
            (void)headers_in(scan, utf8, header_text, facts);
        }
        // The local posting command appends the signature itself.
        if (profile.news && g_app.news_state == service_state::local &&
            g_settings.inews_sig_mode) {
            signature.reset();
        }
    }
    // A mail with a line longer than SMTP carries goes out quoted-printable: servers refuse
    // such a line, and the encoding keeps the text and its lines as they are.
    bool qp = false;
    if (!profile.news && transfer_encoding_free(scan)) {
        qp = text_has_long_line(in.get(), edit_assumed_code(), utf8, true) ||
             (signature &&
              text_has_long_line(signature.get(), g_settings.default_code, utf8, false));
    }
    if (std::fwrite(header_text.data(), 1, header_text.size(), out.get()) != header_text.size()) {
        print_error("%s", profile.write_error);
        return give_up(k_write_failed);
    }

    size_t size = 0;
    bool ok = true;
    if (!facts.has("From:")) {
        facts.from = user_address();
        ok = put_generated(out.get(), "From: " + user_from_text() + "\n", size, true) && ok;
    }
    // A submission server often adds neither, and RFC 5322 asks for a Date (a mail without
    // one scores as spam); a transfer program keeps the ones it finds. The Fcc copy takes
    // this Date as the edit file's own.
    if (!profile.news) {
        const std::tm now = local_time_now();
        if (!facts.has("Date:")) {
            const std::string line = date_line(now, true);
            facts.date = line.substr(6, line.size() - 7);
            ok = put_generated(out.get(), line, size, false) && ok;
        }
        const std::string id = facts.has("Message-ID:") ? std::string() : new_message_id(now);
        if (!id.empty())
            ok = put_generated(out.get(), "Message-ID: " + id + "\n", size, false) && ok;
    }
    if (profile.news && !facts.has("Path:"))
        ok = put_generated(out.get(), "Path: " + g_app.user_name + "\n", size, false) && ok;
    if (profile.news && !facts.has("Organization:") && !g_app.organization.empty()) {
        ok = put_generated(out.get(), "Organization: " + g_app.organization + "\n", size, true) &&
             ok;
    }
    const bool mime = g_settings.mime_format == 2;
    text_count body_count;
    const bool lines_wanted = profile.news && !facts.has("Lines:");
    if (lines_wanted || mime || utf8 || qp) {
        const long body_start = std::ftell(in.get());
        count_text(in.get(), body_count, true);
        std::clearerr(in.get());
        std::fseek(in.get(), body_start, SEEK_SET);
    }
    if (lines_wanted && g_settings.add_lines_mode) {
        ok = put_generated(out.get(),
                           "Lines: " + std::to_string(body_count.lines + signature_count.lines) +
                               "\n",
                           size, false) &&
             ok;
    }
    if (mime || utf8 || qp) {
        if (!facts.has("Mime-Version:"))
            ok = put_generated(out.get(), "Mime-Version: 1.0\n", size, false) && ok;
        const bool content_type = !facts.has("Content-Type:");
        if (content_type) {
            const bool two_byte = body_count.two_byte || signature_count.two_byte;
            const char* charset = utf8 ? "UTF-8" : two_byte ? "ISO-2022-JP" : "US-ASCII";
            ok = put_generated(out.get(),
                               std::string("Content-Type: text/plain; charset=") + charset + "\n",
                               size, false) &&
                 ok;
        }
        // UTF-8 text is 8-bit: the mail says so.
        if (qp || (utf8 && content_type)) {
            ok = put_generated(out.get(),
                               std::string("Content-Transfer-Encoding: ") +
                                   (qp ? "quoted-printable" : "8bit") + "\n",
                               size, false) &&
                 ok;
        }
    }
    ok = put_generated(out.get(),
                       std::string(profile.agent) + " qavel [version " QAVEL_VERSION "] " +
                           QAVEL_RELEASE_DATE + "\n",
                       size, false) &&
         ok;
    ok = put_generated(out.get(), "\n", size, false) && ok;
    ok = ok && copy_converted(in.get(), out.get(), edit_assumed_code(), utf8, qp, size, true);
    if (signature) {
        ok = ok && copy_converted(signature.get(), out.get(), g_settings.default_code, utf8, qp,
                                  size, false);
    }
    signature.reset();
    in.reset();
    if (std::fflush(out.get()) != 0)
        ok = false;
    out.reset();
    if (!ok) {
        print_error("%s", profile.write_error);
        temp_file_remove(article);
        return k_write_failed;
    }

    run_filter(profile, article);

    if (size > profile.size_max) {
        temp_file_remove(article);
        terminal_bell();
        return confirm(k_confirm_yes_no, "記事が大き過ぎます。再編集しますか?",
                       "Too large article. Edit again?") == k_answer_yes
                   ? k_write_edit_again
                   : k_write_abandoned;
    }

    (void)show_with_pager(article, make_temp_name(profile.view_tag), static_cast<int>(header_mode::confirm),
                          text_lang(profile.title_japanese, "CONFIRM"));
    switch (confirm(k_confirm_edit, profile.question_japanese, profile.question_english)) {
        case k_answer_yes:
            break;
        case k_answer_third:
            temp_file_remove(article);
            return k_write_edit_again;
        case k_answer_mime:
            temp_file_remove(article);
            return k_write_again;
        default:
            temp_file_remove(article);
            return k_write_abandoned;
    }

    if (!facts.fcc.empty() && fcc_save(article, facts.from, facts.date, facts.fcc, utf8) != 0 &&
        confirm(k_confirm_yes_no, "FCC ファイルがセーブできませんでした。再編集しますか?",
                "Failed for FCC file save.Edit Again?") == k_answer_yes) {
        temp_file_remove(article);
        return k_write_edit_again;
    }

    compose_watch_sending(article);
    std::string reason;
    const bool delivered = deliver(profile, article, reason);
    compose_watch_sending({});
    if (delivered) {
        temp_file_remove(article);
        return k_write_sent;
    }
    print_error("%s", profile.failure_english);
    if (!reason.empty())
        print_error("%s", reason.c_str());
    std::string kept = dead_letter_save(article);
    // Without a "dead.letter" the text is still in the edit file.
    compose_note_failure(reason, kept.empty() ? edit_message_path() : kept);
    temp_file_remove(article);
    return k_write_failed;
}

}  // namespace

int news_write_article(const std::string& edit_path) {
    return write_article(k_news_profile, edit_path, {});
}

int mail_write_article(const std::string& edit_path, std::string_view signature_key) {
    return write_article(k_mail_profile, edit_path, signature_key);
}

bool news_writer_wants_mail_copy() { return g_mail_copy; }

}  // namespace qavel
