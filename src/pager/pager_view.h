// The pager's view of one file: byte offsets of the screen's first and last rows, and the
// moves that read the file forward or backward from them without a table of lines.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qavel {

// A file line is what one read of at most this many bytes (up to a line feed) returns;
// longer lines count as several file lines.
inline constexpr size_t k_pager_line_max = 1023;
// Backward reads go in blocks of this size.
inline constexpr size_t k_pager_block = 1024;
inline constexpr int k_form_feed = 0x0c;
// Inside a line longer than this, rows are also cut at multiples of it (see pager_view.cpp).
inline constexpr long k_pager_anchor_span = 65536;

// A read-only file descriptor that closes itself.
class pager_file {
public:
    pager_file() = default;
    ~pager_file();
    pager_file(pager_file&& other) noexcept;
    pager_file& operator=(pager_file&& other) noexcept;
    pager_file(const pager_file&) = delete;
    pager_file& operator=(const pager_file&) = delete;

    bool open(const std::string& path);
    // Takes over an open descriptor (the help text, whose file is already removed).
    void adopt(int fd);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // Reads up to n bytes at offset; returns the count (0 at the end or on error).
    size_t read_at(long offset, char* buffer, size_t n) const;

private:
    // The pager reads a row at a time, forward and back over the same stretch: one block of
    // the file is kept, so that paging costs a read per block rather than one per row.
    static constexpr size_t k_cache_block = 1 << 16;
    size_t cached_read(long offset, char* buffer, size_t n) const;

    int fd_ = -1;
    mutable std::unique_ptr<char[]> cache_;
    mutable long cache_offset_ = -1;
    mutable size_t cache_length_ = 0;
};

// One screen row as cut from the file.
struct pager_row {
    std::string text;     // ready for the screen, shift sequences balanced
    long start = 0;       // offset of the row's first byte
    long end = 0;         // offset just after the row (after the line feed when it ends a line)
    bool page_break = false;  // first row of a line whose last character is a form feed
    long line_end = 0;    // for a page break: the offset just after that line
};

struct pager_view {
    pager_file file;
    std::string path;
    long size = -1;          // -1 when unknown
    int width = 79;          // cells per row
    int page = 23;           // text rows on a full screen
    long anchor_span = k_pager_anchor_span;

    long top = -1;           // offset of the first screen row; -1 unset
    long bottom = -1;        // offset just after the last screen row; -1 unset
    int top_line = -1;       // 1-based file line holding the first row; -1 unset
    int rows_shown = 0;
    long last_match = -1;    // top produced by the last successful search
    int jis_state = 0;
    int page_break_row = 0;  // 1-based screen row ending with a page break, 0 for none
    bool hit_end = false;    // the last read reached the end of the file

    // Where the last line count stopped, so that moving on counts only the new part.
    long count_offset = 0;
    int count_lines = 1;
    size_t count_length = 0;
};

// Opens the file and takes its size; the view starts at the beginning.
bool pager_view_open(pager_view& view, const std::string& path, int width, int page);
// The same over a file already open; `name` is only shown.
void pager_view_start(pager_view& view, pager_file file, const std::string& name, int width,
                      int page);

// Cuts the row that starts at pos, carrying view.jis_state. False at the end of the file.
bool pager_read_row(pager_view& view, long pos, pager_row& row);
// The start of the row that ends at (or holds the byte just before) pos; -1 at the start.
long pager_row_before(pager_view& view, long pos);

using pager_row_sink = std::function<void(const pager_row& row)>;

// Moves the top back by n rows (0 only establishes it); returns the rows moved.
int prev_line(pager_view& view, int n);
// Moves the bottom forward by n rows (0 only establishes it); returns the rows moved.
// Each row passed is given to the sink; with stop_at_break the move ends after a page-break
// row, leaving the bottom after that row's whole line.
int next_line(pager_view& view, int n, const pager_row_sink& sink = nullptr,
              bool stop_at_break = false);
// Line n at the top (n <= 1: the beginning).
void pager_goto_line(pager_view& view, int n);
// The top line, counted from the start of the file when unset.
int pager_top_line(pager_view& view);
// True when the screen reaches the end of the file.
bool pager_at_end(pager_view& view);

// Case-insensitive search for pattern (EUC; lines are converted from assumed_code first).
// Forward starts at the top (one row further on when the top is the last match); backward
// at the line before the top. On a match the top moves and true is returned; otherwise the
// view is unchanged.
bool pager_search_forward(pager_view& view, std::string_view pattern, int assumed_code);
bool pager_search_backward(pager_view& view, std::string_view pattern, int assumed_code);

// The case-insensitive comparison at every byte position used by the searches.
bool pager_line_matches(std::string_view line, std::string_view pattern);

}  // namespace qavel
