// Searching text: the search-string prompt and the case-blind substring search.
#include "screen/search_prompt.h"

#include "screen/line_editor.h"
#include "screen/message.h"

namespace qavel {

namespace {

// Both directions share this string, and an aborted prompt leaves it as it was.
std::string g_last_search;

const char* const k_forward_japanese = "前方検索したい文字列を入力して下さい:";
const char* const k_backward_japanese = "後方検索したい文字列を入力して下さい:";
const char* const k_searching_japanese = "検索中です。(^C:中断)";
const char* const k_aborted_japanese = "検索を中止しました。";

// Works on ASCII letters alone and without the locale, so bytes of two-byte characters outside A-Z
// pass through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string search_prompt(int direction) {
    std::string text = g_last_search;
    bool backward = direction == k_search_backward;
    // A direction other than k_search_backward gets the forward texts.
    bool given = line_edit(
        k_edit_plain, backward ? k_backward_japanese : k_forward_japanese,
        backward ? "Input backward search string:" : "Input forward search string:", text);
    if (!given) {
        show_message_lang(k_aborted_japanese, "Search aborted.");
        return {};
    }
    g_last_search = text;
    show_progress_lang(k_searching_japanese, "Searching.(^C:abort)");
    return text;
}

size_t find_ignoring_case(std::string_view text, std::string_view pattern) {
    if (pattern.size() > text.size()) {
        return std::string_view::npos;
    }
    // With 5 bytes of text and a pattern of 3, i runs from 0 to 2, so text[i + j] stays inside the
    // text. An empty pattern matches at 0, even in an empty text.
    for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < pattern.size() && lower(text[i + j]) == lower(pattern[j])) {
            ++j;
        }
        if (j == pattern.size()) {
            return i;
        }
    }
    return std::string_view::npos;
}

const std::string& last_search_string() { return g_last_search; }

void search_prompt_reset() { g_last_search.clear(); }

}  // namespace qavel
