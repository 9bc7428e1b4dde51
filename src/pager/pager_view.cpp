// The pager's view of one file: byte offsets of the screen's first and last rows, and the
// moves that read the file forward or backward from them without a table of lines.
#include "pager/pager_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kanji/kanji.h"
#include "pager/pager_row.h"
#include "screen/message.h"

namespace qavel {

pager_file::~pager_file() { close(); }

pager_file::pager_file(pager_file&& other) noexcept
    : fd_(other.fd_),
      cache_(std::move(other.cache_)),
      cache_offset_(other.cache_offset_),
      cache_length_(other.cache_length_) {
    other.fd_ = -1;
    other.cache_offset_ = -1;
    other.cache_length_ = 0;
}

pager_file& pager_file::operator=(pager_file&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        cache_ = std::move(other.cache_);
        cache_offset_ = other.cache_offset_;
        cache_length_ = other.cache_length_;
        other.fd_ = -1;
        other.cache_offset_ = -1;
        other.cache_length_ = 0;
    }
    return *this;
}

bool pager_file::open(const std::string& path) {
    close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

void pager_file::adopt(int fd) {
    close();
    fd_ = fd;
}

void pager_file::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    cache_offset_ = -1;
    cache_length_ = 0;
}

size_t pager_file::read_at(long offset, char* buffer, size_t n) const {
    if (fd_ < 0 || offset < 0) return 0;
    size_t done = 0;
    while (done < n) {
        const size_t got = cached_read(offset + static_cast<long>(done), buffer + done, n - done);
        if (got == 0) break;
        done += got;
    }
    return done;
}

// What of [offset, offset + n) the block holding offset has, the block read first when it
// is not the one kept (or ended before offset: a file may grow while shown).
size_t pager_file::cached_read(long offset, char* buffer, size_t n) const {
    const long block = offset - offset % static_cast<long>(k_cache_block);
    if (cache_offset_ != block || offset - block >= static_cast<long>(cache_length_)) {
        if (!cache_) cache_ = std::make_unique_for_overwrite<char[]>(k_cache_block);
        cache_offset_ = block;
        cache_length_ = 0;
        while (cache_length_ < k_cache_block) {
            const ssize_t got = ::pread(fd_, cache_.get() + cache_length_,
                                        k_cache_block - cache_length_,
                                        block + static_cast<long>(cache_length_));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            cache_length_ += static_cast<size_t>(got);
        }
    }
    const long at = offset - block;
    if (at >= static_cast<long>(cache_length_)) return 0;
    const size_t take = std::min(n, cache_length_ - static_cast<size_t>(at));
    std::memcpy(buffer, cache_.get() + at, take);
    return take;
}

namespace {

// Reads a file front to back through one block, for the scans that go over many lines.
class block_reader {
public:
    explicit block_reader(const pager_file& file) : file_(file) {}

    // The file line at pos (without its line feed) and the offset after it; false at the end.
    bool read_line(long pos, std::string& line, long& next) {
        line.clear();
        long p = pos;
        int c;
        while ((c = byte_at(p)) >= 0) {
            ++p;
            if (c == '\n') break;
            line += static_cast<char>(c);
            if (line.size() == k_pager_line_max) break;
        }
        next = p;
        return p > pos;
    }

private:
    int byte_at(long pos) {
        if (pos < block_offset_ || pos >= block_offset_ + static_cast<long>(block_length_)) {
            block_offset_ = pos;
            block_length_ = file_.read_at(pos, block_, sizeof block_);
            if (block_length_ == 0) return -1;
        }
        return static_cast<unsigned char>(block_[pos - block_offset_]);
    }

    const pager_file& file_;
    long block_offset_ = 0;
    size_t block_length_ = 0;
    char block_[k_pager_block];
};

// True when no line feed lies in [from, to): scanned backward in blocks.
bool no_line_feed(const pager_view& view, long from, long to) {
    char block[k_pager_block];
    while (to > from) {
        const long start = std::max(from, to - static_cast<long>(k_pager_block));
        const size_t got = view.file.read_at(start, block, static_cast<size_t>(to - start));
        if (got == 0) return true;
        if (std::memchr(block, '\n', got) != nullptr) return false;
        to = start;
    }
    return true;
}

// A multiple of the anchor span with no line feed in the span before it starts a row of its
// own. Rows of a line longer than the span are thus found from the nearest such anchor
// instead of the line's start, so that moving back through a huge line without line feeds
// reads a bounded stretch of it, and both directions still cut the same rows.
bool forced_anchor(const pager_view& view, long x, long known_clear_from) {
    const long span = view.anchor_span;
    if (x <= 0 || x % span != 0) return false;
    return no_line_feed(view, x - span, std::min(known_clear_from, x));
}

bool read_row_with(pager_view& view, long pos, pager_row& row, int& jis_state) {
    if (pos < 0) return false;
    // One byte before the row tells whether it starts a line.
    char buffer[k_pager_line_max + 2];
    const long from = pos > 0 ? pos - 1 : 0;
    const size_t lead = pos > 0 ? 1 : 0;
    const size_t got = view.file.read_at(from, buffer, k_pager_line_max + 1 + lead);
    if (got <= lead) return false;
    const bool line_start = pos == 0 || buffer[0] == '\n';
    const std::string_view avail(buffer + lead, got - lead);
    size_t length = std::min(avail.size(), k_pager_line_max);
    const size_t lf = avail.substr(0, length + 1).find('\n');
    bool has_lf = lf != std::string_view::npos;
    if (has_lf) length = lf;
    bool whole_line = has_lf || avail.size() <= k_pager_line_max;
    const long anchor = (pos / view.anchor_span + 1) * view.anchor_span;
    if (anchor - pos <= static_cast<long>(length) && forced_anchor(view, anchor, pos)) {
        length = static_cast<size_t>(anchor - pos);
        has_lf = false;
        whole_line = false;
    }
    const std::string_view content = avail.substr(0, length);

    // A JIS line ends in single-byte text; one that does not must not carry its two-byte run
    // into the lines after it (moving back starts every line so already).
    if (line_start) jis_state = k_jis_single;
    size_t used = pager_cut_row(row.text, content, view.width, jis_state);
    if (used == 0 && !content.empty()) used = 1;
    row.start = pos;
    row.end = pos + static_cast<long>(used) + (used == content.size() && has_lf ? 1 : 0);
    std::string_view last = content;
    if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
    row.page_break = line_start && whole_line && !last.empty() && last.back() == k_form_feed;
    row.line_end = pos + static_cast<long>(content.size()) + (has_lf ? 1 : 0);
    return true;
}

// Where the rows holding the byte just before pos are cut from: the start of its line (a line
// feed there belongs to that line), or the forced anchor inside a very long line.
long line_start_before(const pager_view& view, long pos) {
    const long q = pos - 1;
    const long span = view.anchor_span;
    const long anchor = (q / span) * span;
    const long floor = std::max(0L, anchor - span);
    long end = q;  // search [floor, end) for the line feed that ends the line before
    char block[k_pager_block];
    while (end > floor) {
        const long from = std::max(floor, end - static_cast<long>(k_pager_block));
        const size_t got = view.file.read_at(from, block, static_cast<size_t>(end - from));
        if (got == 0) break;
        for (size_t i = got; i > 0; --i) {
            if (block[i - 1] == '\n') return from + static_cast<long>(i);
        }
        end = from;
    }
    return anchor;
}

struct line_count {
    long offset = 0;
    int lines = 1;       // the file line that holds offset
    size_t length = 0;   // bytes of that line before offset
};

// Counts file lines from c.offset up to target (not past the end of the file).
void count_to(const pager_view& view, line_count& c, long target) {
    char block[k_pager_block];
    while (c.offset < target) {
        const size_t want = static_cast<size_t>(
            std::min(static_cast<long>(sizeof block), target - c.offset));
        const size_t got = view.file.read_at(c.offset, block, want);
        if (got == 0) return;
        const char* p = block;
        const char* const stop = block + got;
        while (p < stop) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', stop - p));
            const size_t run = static_cast<size_t>((lf ? lf : stop) - p);
            c.lines += static_cast<int>((c.length + run) / k_pager_line_max);
            c.length = (c.length + run) % k_pager_line_max;
            if (!lf) break;
            ++c.lines;
            c.length = 0;
            p = lf + 1;
        }
        c.offset += static_cast<long>(got);
    }
}

// Establishes the top the search starts from and converts the pattern as the lines will be.
bool start_search(pager_view& view, std::string_view pattern, int assumed_code,
                  std::string& euc_pattern) {
    prev_line(view, 0);
    if (view.top < 0) return false;
    kanji_to_euc(euc_pattern, pattern, static_cast<kanji_code>(assumed_code));
    return true;
}

void take_match(pager_view& view, long top) {
    view.top = top;
    view.last_match = top;
    view.bottom = -1;
    view.top_line = -1;
    view.page_break_row = 0;
}

bool line_matches_euc(std::string_view line, const std::string& pattern,
                      int assumed_code, std::string& scratch) {
    kanji_to_euc(scratch, line, static_cast<kanji_code>(assumed_code));
    return pager_line_matches(scratch, pattern);
}

}  // namespace

bool pager_view_open(pager_view& view, const std::string& path, int width, int page) {
    pager_file file;
    if (!file.open(path)) return false;
    // A directory opens for reading too, but has no text to show.
    struct stat st {};
    if (::fstat(file.descriptor(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    pager_view_start(view, std::move(file), path, width, page);
    return true;
}

void pager_view_start(pager_view& view, pager_file file, const std::string& name, int width,
                      int page) {
    view = pager_view{};
    view.file = std::move(file);
    view.path = name;
    view.width = std::max(width, 2);
    view.page = std::max(page, 1);
    // The size is taken once; a file that grows while shown is still read as far as it goes.
    struct stat st {};
    view.size = ::fstat(view.file.descriptor(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    view.top = 0;
    view.top_line = 1;
}

bool pager_read_row(pager_view& view, long pos, pager_row& row) {
    return read_row_with(view, pos, row, view.jis_state);
}

long pager_row_before(pager_view& view, long pos) {
    if (pos <= 0) return -1;
    const long start = line_start_before(view, pos);
    int jis_state = k_jis_single;
    pager_row row;
    long r = start;
    while (read_row_with(view, r, row, jis_state)) {
        if (row.end >= pos || row.end <= r) return r;
        r = row.end;
    }
    return r;
}

int prev_line(pager_view& view, int n) {
    if (view.top < 0) {
        if (view.bottom < 0) {
            print_error("Program error at prev_line.");
            return 0;
        }
        long top = view.bottom;
        for (int i = 0; i < view.rows_shown; ++i) {
            const long p = pager_row_before(view, top);
            if (p < 0) break;
            top = p;
        }
        view.top = top;
    }
    view.jis_state = k_jis_single;
    int moved = 0;
    for (; moved < n; ++moved) {
        const long p = pager_row_before(view, view.top);
        if (p < 0) break;
        view.top = p;
    }
    if (moved > 0) {
        view.bottom = -1;
        view.top_line = -1;
        view.hit_end = false;
    }
    return moved;
}

int next_line(pager_view& view, int n, const pager_row_sink& sink, bool stop_at_break) {
    pager_row row;
    if (view.bottom < 0) {
        if (view.top < 0) {
            print_error("Program error at next_line.");
            return 0;
        }
        view.jis_state = k_jis_single;
        long pos = view.top;
        for (int i = 0; i < view.rows_shown; ++i) {
            if (!pager_read_row(view, pos, row)) break;
            pos = row.end;
            if (row.page_break && view.page_break_row == i + 1) {
                pos = row.line_end;
                break;
            }
        }
        view.bottom = pos;
    }
    view.jis_state = k_jis_single;
    if (n > 0) view.hit_end = false;
    long pos = view.bottom;
    int moved = 0;
    while (moved < n) {
        if (!pager_read_row(view, pos, row)) {
            view.hit_end = true;
            break;
        }
        ++moved;
        if (sink) sink(row);
        if (row.page_break && stop_at_break) {
            pos = row.line_end;
            break;
        }
        pos = row.end;
    }
    view.bottom = pos;
    if (moved > 0) {
        view.top = -1;
        view.top_line = -1;
    }
    return moved;
}

void pager_goto_line(pager_view& view, int n) {
    if (n < 1) n = 1;
    line_count c;
    if (view.count_lines < n || (view.count_lines == n && view.count_length == 0)) {
        c = {view.count_offset, view.count_lines, view.count_length};
    }
    char block[k_pager_block];
    while (!(c.lines == n && c.length == 0)) {
        const size_t got = view.file.read_at(c.offset, block, sizeof block);
        if (got == 0) break;
        size_t i = 0;
        for (; i < got && !(c.lines == n && c.length == 0); ++i) {
            if (block[i] == '\n' || ++c.length == k_pager_line_max) {
                ++c.lines;
                c.length = 0;
            }
        }
        c.offset += static_cast<long>(i);
    }
    view.top = c.offset;
    view.top_line = c.lines;
    view.bottom = -1;
    view.count_offset = c.offset;
    view.count_lines = c.lines;
    view.count_length = c.length;
}

int pager_top_line(pager_view& view) {
    if (view.top_line >= 0) return view.top_line;
    prev_line(view, 0);
    if (view.top < 0) return 0;
    line_count c;
    if (view.count_offset <= view.top) {
        c = {view.count_offset, view.count_lines, view.count_length};
    }
    count_to(view, c, view.top);
    view.count_offset = c.offset;
    view.count_lines = c.lines;
    view.count_length = c.length;
    view.top_line = c.lines;
    return view.top_line;
}

bool pager_at_end(pager_view& view) {
    if (view.bottom < 0) next_line(view, 0);
    return view.hit_end || (view.size >= 0 && view.bottom >= view.size);
}

bool pager_line_matches(std::string_view line, std::string_view pattern) {
    if (pattern.empty()) return true;
    if (line.size() < pattern.size()) return false;
    for (size_t i = 0; i + pattern.size() <= line.size(); ++i) {
        size_t j = 0;
        for (; j < pattern.size(); ++j) {
            char a = line[i + j];
            char b = pattern[j];
            if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
            if (a != b) break;
        }
        if (j == pattern.size()) return true;
    }
    return false;
}

bool pager_search_forward(pager_view& view, std::string_view pattern, int assumed_code) {
    std::string euc_pattern;
    if (!start_search(view, pattern, assumed_code, euc_pattern)) return false;
    long pos = view.top;
    if (view.top == view.last_match) {
        int jis_state = k_jis_single;
        pager_row row;
        if (!read_row_with(view, pos, row, jis_state)) return false;
        pos = row.end;
    }
    block_reader reader(view.file);
    std::string line;
    std::string scratch;
    long next = 0;
    while (reader.read_line(pos, line, next)) {
        if (line_matches_euc(line, euc_pattern, assumed_code, scratch)) {
            const long top = pager_row_before(view, next);
            take_match(view, top < 0 ? 0 : top);
            return true;
        }
        pos = next;
    }
    return false;
}

bool pager_search_backward(pager_view& view, std::string_view pattern, int assumed_code) {
    std::string euc_pattern;
    if (!start_search(view, pattern, assumed_code, euc_pattern)) return false;
    std::string chunk;
    std::string scratch;
    char buffer[k_pager_line_max];
    long pos = view.top;
    while (pos > 0) {
        const long start = line_start_before(view, pos);
        // The line's text without its line feed, read in file-line pieces.
        char last = 0;
        view.file.read_at(pos - 1, &last, 1);
        const long end = last == '\n' ? pos - 1 : pos;
        bool found = false;
        for (long p = start; p < end || (p == start && end == start); ) {
            const size_t want = static_cast<size_t>(
                std::min(static_cast<long>(k_pager_line_max), end - p));
            const size_t got = want > 0 ? view.file.read_at(p, buffer, want) : 0;
            chunk.assign(buffer, got);
            if (line_matches_euc(chunk, euc_pattern, assumed_code, scratch)) {
                found = true;
                break;
            }
            if (got == 0) break;
            p += static_cast<long>(got);
        }
        if (found) {
            take_match(view, start);
            return true;
        }
        pos = start;
    }
    return false;
}

}  // namespace qavel
