// The mark-file: subscriptions and read ranges of every known group, one line per group.
#include "news/mark_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "app/app_state.h"
#include "app/private_file.h"
#include "app/settings.h"
#include "news/news_links.h"
#include "news/news_state.h"

namespace qavel {

namespace {

constexpr const char* k_loading_ja = "未読管理ファイルをロード中です。";
constexpr const char* k_saving_ja = "未読管理ファイルをセーブ中です。";

// Mode of a new mark-file when there is no old one to copy it from.
constexpr mode_t k_new_file_mode = 0644;
// The emergency file: nobody chose its mode, and the marks may be as private as the
// mark-file they come from.
constexpr mode_t k_emergency_mode = 0600;
// Links followed when saving through a symbolic link, as the kernel's own limit.
constexpr int k_link_depth_max = 40;

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A file descriptor that closes itself.
class fd_owner {
  public:
    explicit fd_owner(int fd) : fd_(fd) {}
    ~fd_owner() { close(); }
    fd_owner(const fd_owner&) = delete;
    fd_owner& operator=(const fd_owner&) = delete;
    int get() const { return fd_; }
    int close() {
        const int r = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return r;
    }

  private:
    int fd_;
};

// Buffered output straight to a descriptor: no allocation, so the termination path can use
// it, and one write per 64 KB.
class fd_writer {
  public:
    explicit fd_writer(int fd) : fd_(fd) {}
    void put(std::string_view s) {
        while (!s.empty()) {
            if (used_ == sizeof buffer_) {
                flush();
            }
            const size_t n = std::min(s.size(), sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, s.data(), n);
            used_ += n;
            s.remove_prefix(n);
        }
    }
    void put_number(int n) {
        char digits[16];
        size_t i = sizeof digits;
        unsigned u = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
        do {
            digits[--i] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (n < 0) {
            digits[--i] = '-';
        }
        put(std::string_view(digits + i, sizeof digits - i));
    }
    bool flush() {
        size_t done = 0;
        while (done < used_ && !failed_) {
            const ssize_t w = ::write(fd_, buffer_ + done, used_ - done);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                failed_ = true;
            } else {
                done += static_cast<size_t>(w);
            }
        }
        used_ = 0;
        return !failed_;
    }
    bool failed() const { return failed_; }

  private:
    int fd_;
    bool failed_ = false;
    size_t used_ = 0;
    char buffer_[65536];
};

void write_line(fd_writer& out, std::string_view name, bool unsubscribed, const mark_list& marks) {
    out.put(name);
    out.put(unsubscribed ? "! " : ": ");
    bool first = true;
    for (const mark_range& r : marks.ranges()) {
        if (!first) {
            out.put(",");
        }
        first = false;
        out.put_number(r.first);
        if (r.last != r.first) {
            out.put("-");
            out.put_number(r.last);
        }
    }
    out.put("\n");
}

// Lines of the old file keep their places; a group new since the last run follows the group
// before it in the table (or opens the file), bogus groups stay at their lines.
void write_marks(fd_writer& out, const std::vector<news_group>& groups,
                 const std::vector<group_marks>& marks) {
    const auto& bogus = g_news.bogus;
    const size_t n = std::min(groups.size(), marks.size());
    size_t b = 0;
    auto bogus_up_to = [&](int line) {
        for (; b < bogus.size() && bogus[b].line <= line; ++b) {
            write_line(out, bogus[b].name, bogus[b].unsubscribed, bogus[b].marks);
        }
    };
    auto group_and_followers = [&](size_t i) {
        write_line(out, groups[i].name, marks[i].unsubscribed, marks[i].marks);
        for (++i; i < n && marks[i].line < 0; ++i) {
            write_line(out, groups[i].name, marks[i].unsubscribed, marks[i].marks);
        }
    };
    bogus_up_to(0);
    for (size_t i = 0; i < n && marks[i].line < 0; ++i) {
        write_line(out, groups[i].name, marks[i].unsubscribed, marks[i].marks);
    }
    for (int g : g_news.line_order) {
        if (g < 0 || static_cast<size_t>(g) >= n || marks[g].line < 0) {
            continue;
        }
        bogus_up_to(marks[g].line);
        group_and_followers(static_cast<size_t>(g));
    }
    bogus_up_to(INT_MAX);
}

// The save itself; quiet for the termination path.
result save_to(const std::string& name, bool quiet, const std::vector<news_group>& groups,
               const std::vector<group_marks>& marks) {
    auto error = [&](const char* text) {
        if (!quiet) {
            news_error("%s", text);
        }
    };
    mode_t mode = quiet ? k_emergency_mode : k_new_file_mode;
    bool old_exists = false;
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0) {
        old_exists = true;
        if (!quiet) {
            mode = (st.st_mode & 01777) | S_IRUSR | S_IWUSR;
        }
    } else if (errno != ENOENT) {
        error("Can't get stat of old mark-file.");
    }

    // A stale file beside from a save that was killed is ours to replace.
    const std::string fresh = name + ".new";
    int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST && ::unlink(fresh.c_str()) == 0) {
        fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        error("Can't save mark-file.");
        return result::connection;
    }
    fd_owner file(fd);
    if (!quiet) {
        news_progress(k_saving_ja, "Saving mark-file.");
    }
    {
        fd_writer out(fd);
        write_marks(out, groups, marks);
        out.flush();
        if (out.failed() || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0 || file.close() != 0) {
            error("Can't save mark-file.");
            ::unlink(fresh.c_str());
            return result::connection;
        }
    }

    // The old file becomes the backup by a second link, so the real name never goes away.
    // Where the file system has no hard links, a rename leaves it missing for an instant.
    if (old_exists) {
        const std::string backup = name + "~";
        if (::unlink(backup.c_str()) != 0 && errno != ENOENT) {
            error("Can't rename mark-file.");
            ::unlink(fresh.c_str());
            return result::connection;
        }
        if (::link(name.c_str(), backup.c_str()) != 0 &&
            ::rename(name.c_str(), backup.c_str()) != 0) {
            error("Can't rename mark-file.");
            ::unlink(fresh.c_str());
            return result::connection;
        }
    }
    if (::rename(fresh.c_str(), name.c_str()) != 0) {
        error("Can't rename mark-file.");
        ::unlink(fresh.c_str());
        return result::connection;
    }
    directory_sync(name);
    return result::ok;
}

// The file a name stands for: symbolic links followed to the end (a link to a file not yet
// there gives that file). False for a loop or a link that cannot be read.
bool link_target(const std::string& name, std::string& target) {
    target = name;
    for (int depth = 0; depth < k_link_depth_max; ++depth) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return true;
        }
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size()) {
            return false;
        }
        link.resize(static_cast<size_t>(n));
        const size_t slash = target.rfind('/');
        if (link.empty() || link[0] == '/' || slash == std::string::npos) {
            target = link;
        } else {
            target = target.substr(0, slash + 1) + link;
        }
    }
    return false;
}

bool read_whole_file(const std::string& name, std::string& text) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    fd_owner file(fd);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        text.reserve(static_cast<size_t>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t r = ::read(fd, buffer, sizeof buffer);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return r == 0;
        }
        text.append(buffer, static_cast<size_t>(r));
    }
}

}  // namespace

// --- parser ---------------------------------------------------------------------------------

void mark_file_parser::warn(const char* format, ...) {
    char text[k_mark_line_max + 64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (kept_ != nullptr) {
        kept_->emplace_back(text);
    } else {
        news_warning("%s", text);
    }
}

bool mark_file_parser::at_line_end() const {
    return pos_ >= text_.size() || text_[pos_] == '\n' ||
           (text_[pos_] == '\r' && (pos_ + 1 >= text_.size() || text_[pos_ + 1] == '\n'));
}

void mark_file_parser::skip_line_end() {
    while (pos_ < text_.size() && text_[pos_] != '\n') {
        ++pos_;
    }
    if (pos_ < text_.size()) {
        ++pos_;
        ++line_;
    }
}

void mark_file_parser::skip_to_line_end() {
    while (!at_line_end()) {
        ++pos_;
    }
}

// Blanks, tabs and a backslash that continues the list on the next line.
void mark_file_parser::skip_blanks() {
    for (;;) {
        while (pos_ < text_.size() && is_blank(text_[pos_])) {
            ++pos_;
        }
        if (pos_ < text_.size() && text_[pos_] == '\\') {
            const size_t keep = pos_;
            ++pos_;
            if (at_line_end() && pos_ < text_.size()) {
                skip_line_end();
                continue;
            }
            pos_ = keep;
        }
        return;
    }
}

int mark_file_parser::read_number() {
    long long n = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
        n = std::min<long long>(n * 10 + (text_[pos_] - '0'), INT_MAX);
        ++pos_;
    }
    return static_cast<int>(n);
}

// A faulty item costs only itself: the list goes on after the next ','. Each line warns
// once, however many faulty items it holds.
void mark_file_parser::read_items(mark_file_record& record) {
    auto syntax = [&](int kind) {
        if (!record.warned) {
            warn("Line %4d : Syntax error-%d in mark-file.", line_, kind);
            record.warned = true;
        }
        skip_item();
    };
    for (;;) {
        skip_blanks();
        if (at_line_end()) {
            return;
        }
        if (text_[pos_] == ',') {
            ++pos_;
            continue;
        }
        if (!is_digit(text_[pos_])) {
            syntax(2);
            continue;
        }
        const int low = read_number();
        skip_blanks();
        if (at_line_end() || text_[pos_] == ',') {
            record.items.push_back({low, low});
            continue;
        }
        if (text_[pos_] != '-') {
            syntax(2);
            continue;
        }
        ++pos_;
        skip_blanks();
        if (at_line_end()) {
            return;
        }
        if (!is_digit(text_[pos_])) {
            syntax(2);
            continue;
        }
        const int high = read_number();
        if (high < low) {
            syntax(3);
            continue;
        }
        skip_blanks();
        if (!at_line_end() && text_[pos_] != ',') {
            syntax(4);
            continue;
        }
        record.items.push_back({low, high});
    }
}

// To the ',' after a faulty item, or to the end of the list; a backslash that continues the
// list on the next line is left for skip_blanks.
void mark_file_parser::skip_item() {
    while (!at_line_end() && text_[pos_] != ',') {
        if (text_[pos_] == '\\') {
            const size_t keep = pos_;
            ++pos_;
            if (at_line_end() && pos_ < text_.size()) {
                pos_ = keep;
                return;
            }
            continue;
        }
        ++pos_;
    }
}

bool mark_file_parser::next(mark_file_record& record) {
    while (pos_ < text_.size()) {
        while (pos_ < text_.size() && is_blank(text_[pos_])) {
            ++pos_;
        }
        if (at_line_end() || text_[pos_] == '#') {
            skip_line_end();
            continue;
        }
        // The name ends at the first ':' or '!' followed by a blank, a tab or the line end,
        // so names holding either character still load; failing that, at the first one
        // followed by a digit, as other readers write "name:1-5".
        const size_t start = pos_;
        auto separator = [&](auto&& ends_name) {
            for (size_t i = start; i < text_.size() && text_[i] != '\n'; ++i) {
                if ((text_[i] == ':' || text_[i] == '!') &&
                    ends_name(i + 1 < text_.size() ? text_[i + 1] : '\n')) {
                    return i;
                }
                if (i - start >= k_group_name_max) {
                    break;
                }
            }
            return std::string_view::npos;
        };
        size_t sep =
            separator([](char next) { return is_blank(next) || next == '\n' || next == '\r'; });
        if (sep == std::string_view::npos) {
            sep = separator([](char next) { return is_digit(next); });
        }
        if (sep == std::string_view::npos || sep == start) {
            size_t end = start;
            while (end < text_.size() && text_[end] != '\n' && text_[end] != ':' &&
                   text_[end] != '!' && !is_blank(text_[end])) {
                ++end;
            }
            if (sep == std::string_view::npos && end - start > k_group_name_max) {
                warn("Line %4d : Too long news group name %.*s.", line_,
                             static_cast<int>(k_group_name_max), text_.data() + start);
            } else {
                warn("Line %4d : Syntax error-1 in mark-file.", line_);
            }
            skip_line_end();
            continue;
        }
        record.name = text_.substr(start, sep - start);
        record.unsubscribed = text_[sep] == '!';
        record.line = line_;
        record.items.clear();
        record.warned = false;
        pos_ = sep + 1;
        read_items(record);
        skip_line_end();
        return true;
    }
    return false;
}

// --- load and save --------------------------------------------------------------------------

namespace {

static_assert(k_group_name_max <= UINT8_MAX);

// A group line of a parsed mark-file; its ranges lie in the list shared by all lines.
struct parsed_line {
    uint32_t name_at;  // in the text
    int line;
    uint32_t first_range;
    uint32_t range_count;
    uint8_t name_size;
    bool unsubscribed;
    bool warned;
};

struct parsed_file {
    std::string asked;  // the name the load is asked for, with its exact flag
    bool exact = false;
    bool read = false;   // false: the file could not be read
    std::string name;    // the file read: asked, or its per-server variant
    std::string text;
    std::vector<parsed_line> lines;
    std::vector<mark_range> ranges;
    std::vector<std::string> warnings;  // of a parse ahead of the load, given by the load
    bool parsed = false;
};

// A mark-file read and parsed ahead of its load.
std::optional<parsed_file> g_preloaded;

// Reads the file a load is asked for: the per-server variant when there is one.
parsed_file read_marks(const std::string& name, bool exact) {
    parsed_file file;
    file.asked = name;
    file.exact = exact;
    const std::string server = news_server_name();
    const std::string per_server = name + "-" + server;
    if (!exact && !server.empty() && read_whole_file(per_server, file.text)) {
        file.name = per_server;
    } else {
        file.text.clear();
        if (!read_whole_file(name, file.text)) {
            return file;
        }
        file.name = name;
    }
    file.read = true;
    return file;
}

void parse_marks(parsed_file& file, std::vector<std::string>* kept_warnings) {
    mark_file_parser parser(file.text);
    parser.keep_warnings(kept_warnings);
    file.lines.reserve(static_cast<size_t>(std::count(file.text.begin(), file.text.end(), '\n')) + 1);
    mark_file_record record;
    while (parser.next(record)) {
        file.lines.push_back({static_cast<uint32_t>(record.name.data() - file.text.data()),
                              record.line, static_cast<uint32_t>(file.ranges.size()),
                              static_cast<uint32_t>(record.items.size()),
                              static_cast<uint8_t>(record.name.size()), record.unsubscribed,
                              record.warned});
        file.ranges.insert(file.ranges.end(), record.items.begin(), record.items.end());
    }
}

}  // namespace

void mark_file_preload(const std::string& name) {
    g_preloaded = read_marks(name, false);
    if (g_preloaded->read) {
        parse_marks(*g_preloaded, &g_preloaded->warnings);
        g_preloaded->parsed = true;
    }
}

void mark_file_preload_drop() { g_preloaded.reset(); }

void mark_file_load(std::string& name, bool exact) {
    if (g_news.groups.empty()) {
        g_preloaded.reset();
        return;
    }
    mark_change_bracket bracket;
    g_news.marks.assign(g_news.groups.size(), group_marks{});
    g_news.bogus.clear();
    g_news.highest_line = 0;
    for (size_t i = 0; i < g_news.groups.size(); ++i) {
        mark_count_unread(static_cast<int>(i));
    }
    g_news.line_order.clear();

    parsed_file file;
    if (g_preloaded && g_preloaded->asked == name && g_preloaded->exact == exact) {
        file = std::move(*g_preloaded);
    } else {
        file = read_marks(name, exact);
    }
    g_preloaded.reset();
    if (!file.read) {
        news_error("Can't load mark-file.");
        return;
    }
    name = file.name;
    news_progress(k_loading_ja, "Loading mark-file.");
    if (file.parsed) {
        for (const std::string& w : file.warnings) {
            news_warning("%s", w.c_str());
        }
    } else {
        parse_marks(file, nullptr);
    }

    // Lines arrive in ascending order, so the line order is collected as they come; a group
    // named twice keeps only its last line.
    std::vector<std::pair<int, int>> seen;  // group, line
    seen.reserve(std::min(g_news.groups.size(), file.lines.size()));
    // A file this program wrote is mostly in table order: the group after the last one
    // found is tried first, then a search of the table (sorted, unless a caller built it by
    // hand: then an index, so that lines of groups the server lacks cost no scan each).
    std::optional<bool> sorted;
    std::optional<group_index> index;
    size_t expected = 0;
    for (const parsed_line& record : file.lines) {
        const std::string_view record_name(file.text.data() + record.name_at, record.name_size);
        g_news.highest_line = std::max(g_news.highest_line, record.line);
        int g = -1;
        if (expected < g_news.groups.size() && g_news.groups[expected].name == record_name) {
            g = static_cast<int>(expected);
        } else {
            if (!sorted) {
                sorted = group_table_sorted();
            }
            if (*sorted) {
                g = group_table_search(record_name);
            } else {
                if (!index) {
                    index.emplace(g_news.groups);
                }
                g = index->find(record_name);
            }
        }
        if (g >= 0) {
            expected = static_cast<size_t>(g) + 1;
        }
        const auto items = std::span(file.ranges).subspan(record.first_range, record.range_count);
        if (g < 0) {
            if (!g_settings.dnas_mode) {
                continue;
            }
            news_warning("Line %4d : Bogus news group \"%.*s\" in mark-file.", record.line,
                         static_cast<int>(record_name.size()), record_name.data());
            bogus_group bogus;
            bogus.name.assign(record_name);
            bogus.line = record.line;
            bogus.unsubscribed = record.unsubscribed;
            for (const mark_range& r : items) {
                bogus.marks.add(r.first, r.last);
            }
            g_news.bogus.push_back(std::move(bogus));
            continue;
        }
        group_marks& m = g_news.marks[g];
        m.unsubscribed = record.unsubscribed;
        m.line = record.line;
        seen.emplace_back(g, record.line);
        m.marks.reserve(items.size());
        bool warned = record.warned;
        for (const mark_range& r : items) {
            const mark_check check = mark_range_read_quiet(g, r.first, r.last);
            if (check != mark_check::ok && !warned) {
                mark_check_report(check);
                warned = true;
            }
        }
        mark_count_unread(g);
    }
    g_news.line_order.clear();
    for (const auto& [g, line] : seen) {
        if (g_news.marks[g].line == line) {
            g_news.line_order.push_back(g);
        }
    }
}

result mark_file_save(const std::string& name) {
    if (g_news.groups.empty() || g_news.marks.size() != g_news.groups.size()) {
        return result::ok;
    }
    mark_change_bracket bracket;
    news_line_order_rebuild();
    // A mark-file kept elsewhere behind a link (dotfiles) is rewritten where it lives; the
    // new file must be beside its target for the rename to replace it.
    std::string target;
    if (!link_target(name, target)) {
        news_error("Can't save mark-file.");
        return result::connection;
    }
    const result saved = save_to(target, false, g_news.groups, g_news.marks);
    if (saved == result::ok && !g_news.emergency_taken.empty()) {
        ::unlink(g_news.emergency_taken.c_str());
        g_news.emergency_taken.clear();
    }
    return saved;
}

void mark_file_save_emergency(const std::string& name) {
    const bool aside = g_news.aside_groups && g_news.aside_marks;
    const auto& groups = aside ? *g_news.aside_groups : g_news.groups;
    const auto& marks = aside ? *g_news.aside_marks : g_news.marks;
    if (name.empty() || mark_change_busy() || groups.empty() || marks.size() != groups.size()) {
        return;
    }
    mark_change_bracket bracket;
    (void)save_to(name, true, groups, marks);
}

void mark_file_offer_emergency(const std::string& emergency) {
    struct stat st {};
    if (g_news.groups.empty() || emergency.empty() || ::lstat(emergency.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || ::access(emergency.c_str(), R_OK) != 0) {
        return;
    }
    // The question must fit on the message line: the home directory is written "~".
    std::string shown = emergency;
    const std::string& home = g_app.home_dir;
    if (!home.empty() && shown.size() > home.size() && shown.compare(0, home.size(), home) == 0 &&
        shown[home.size()] == '/') {
        shown = "~" + shown.substr(home.size());
    }
    if (news_confirm(1, "強制終了時の未読管理ファイル %s があります。その既読情報を使いますか?",
                     "Emergency mark-file %s found.Use its marks?", shown.c_str()) == 1) {
        std::string exact = emergency;
        mark_file_load(exact, true);
        g_news.emergency_taken = emergency;
        return;
    }
    // Kept, in case the answer was a slip; out of the way of the next start.
    (void)::rename(emergency.c_str(), (emergency + "~").c_str());
}

}  // namespace qavel
