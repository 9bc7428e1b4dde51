// Finding an article of the list by its subject or sender, or by a line of its text.
#include "article/article_search.h"

#include <algorithm>
#include <functional>
#include <string>

#include "app/settings.h"
#include "app/temp_file.h"
#include "article/article_list.h"
#include "kanji/kanji.h"
#include "mime/mime_part.h"
#include "screen/interrupt.h"
#include "screen/message.h"
#include "screen/search_prompt.h"

namespace qavel {

namespace {

// Text search reads the article in pieces of this many bytes.
constexpr size_t k_search_line_max = 1023;

// The interrupt key armed for one scan, and ignored again after it.
class interrupt_armed {
  public:
    // Tying the key to an object's lifetime covers each way out of scan: the found and aborted
    // returns inside the loop and the failed one after it all run the destructor.
    interrupt_armed() { interrupt_catch(); }
    ~interrupt_armed() { interrupt_ignore(); }
    interrupt_armed(const interrupt_armed&) = delete;
    interrupt_armed& operator=(const interrupt_armed&) = delete;
};

// Examines the entries after (before) the cursor with the matcher until one matches.
int scan(int direction, int count, int& cursor, const std::string& pattern,
         const std::function<bool(int index, const std::string& pattern)>& matches) {
    // The cap keeps a count larger than the list from indexing past the entries. On an empty list
    // neither direction enters the loop, and the search simply fails.
    count = std::min(count, article_count());
    const int step = direction == k_search_backward ? -1 : 1;
    interrupt_armed armed;
    // The entry under the cursor is not examined and the scan does not wrap: with ten entries and
    // the cursor on 4, forward looks at 5 to 9 and backward at 3 down to 0.
    for (int i = cursor + step; i >= 0 && i < count; i += step) {
        const uint16_t before = g_articles.entries[static_cast<size_t>(i)].flags;
        const bool found = matches(i, pattern);
        // Tested before found, so a match made while the key was pressed still counts as aborted.
        if (interrupted) {
            g_articles.entries[static_cast<size_t>(i)].flags = before;
            cursor = i;
            show_message_lang("中断しました。", "Aborted.");
            return 1;
        }
        if (found) {
            cursor = i;
            show_message_lang("見つけました。", "Search succeed.");
            return 0;
        }
    }
    show_message_lang("見つかりませんでした。", "Search failed.");
    return 1;
}

bool contains(std::string_view text, const std::string& pattern) {
    return find_ignoring_case(text, pattern) != std::string_view::npos;
}

bool text_contains(const std::string& path, const std::string& pattern) {
    file_ptr in(std::fopen(path.c_str(), "r"));
    // A file that cannot be opened counts as a text without the pattern, and the scan goes on to
    // the next article.
    if (!in) {
        return false;
    }
    std::string piece;
    std::string euc;
    while (mime_read_line(in.get(), piece, k_search_line_max)) {
        // The pattern is compared with the EUC form of each piece, not with the bytes as they
        // stand in the file.
        kanji_to_euc(euc, piece, g_settings.default_code);
        if (contains(euc, pattern)) {
            return true;
        }
    }
    return false;
}

}  // namespace

int search_summaries(int direction, int count, int& cursor, summary_fetcher fetcher) {
    const std::string pattern = search_prompt(direction);
    if (pattern.empty()) {
        return 1;
    }
    return scan(direction, count, cursor, pattern, [fetcher](int i, const std::string& p) {
        // The fetcher's result can be ignored because the flags tell the outcome: an entry still
        // unfetched afterwards is refused below.
        if (fetcher != nullptr && g_articles.entries[static_cast<size_t>(i)].has(k_article_unfetched)) {
            (void)fetcher(-1, i);
        }
        const article_entry& e = g_articles.entries[static_cast<size_t>(i)];
        if (e.has(k_article_gone) || e.has(k_article_unfetched)) {
            return false;
        }
        return contains(e.from, p) || contains(e.subject, p);
    });
}

int search_texts(int direction, int count, int& cursor, const article_extractor& extractor) {
    const std::string pattern = search_prompt(direction);
    if (pattern.empty()) {
        return 1;
    }
    return scan(direction, count, cursor, pattern, [&extractor](int i, const std::string& p) {
        const article_entry& e = g_articles.entries[static_cast<size_t>(i)];
        if (e.has(k_article_gone)) {
            return false;
        }
        const std::string file = make_temp_name("AS");
        // The file is read only after the extractor returned 0, so output left by a failed
        // extraction cannot match.
        const bool found = extractor(e.number, file) == 0 && text_contains(file, p);
        // A failing extractor may have removed its file already.
        if (temp_file_recorded(file)) {
            temp_file_remove(file);
        }
        return found;
    });
}

}  // namespace qavel
