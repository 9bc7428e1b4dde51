// Whole articles into temporary files: for reading, for the composers, by Message-ID.
#include "article/article_extract.h"

#include <array>
#include <cstdio>

#include "app/command.h"
#include "app/private_file.h"
#include "app/temp_file.h"
#include "article/article_links.h"
#include "article/article_list.h"
#include "net/header_extract.h"
#include "screen/message.h"

namespace qavel {

namespace {

constexpr int k_header_mode_all = 2;

// Changes only the ASCII letters A to Z. Other bytes come back as they are, whatever the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Tries each start position in turn and gives the first match. An empty part counts as not found
// rather than as a match at 0.
size_t find_ignoring_case(std::string_view text, std::string_view part) {
    if (part.empty() || part.size() > text.size()) {
        return std::string_view::npos;
    }
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < part.size() && lower(text[i + j]) == lower(part[j])) {
            ++j;
        }
        if (j == part.size()) {
            return i;
        }
    }
    return std::string_view::npos;
}

// A Message-ID goes into an NNTP command line and a spool look-up: refuse anything that
// could end or extend that line.
bool plausible_message_id(std::string_view id) {
    if (id.empty() || id.size() > k_message_id_max) {
        return false;
    }
    for (char c : id) {
        // Where char is signed, a byte from 0x80 up would be negative and fail the test below. As
        // unsigned, it passes, and only blanks, control bytes and DEL are refused.
        unsigned char b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) {
            return false;
        }
    }
    return true;
}

// The last "<...>" item of a References: value.
std::string last_reference(std::string_view value) {
    std::string_view last;
    size_t pos = 0;
    while (pos < value.size()) {
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t' ||
                                      value[pos] == '\n' || value[pos] == '\r')) {
            ++pos;
        }
        if (pos >= value.size()) {
            break;
        }
        // An item runs from a non-blank byte through the next '>', or to the end of the value when
        // none follows. For "<a@x> <b@x>" the loop holds "<a@x>" first and ends with "<b@x>".
        size_t close = value.find('>', pos);
        size_t end = close == std::string_view::npos ? value.size() : close + 1;
        last = value.substr(pos, end - pos);
        pos = end;
    }
    return std::string(last.substr(0, k_message_id_max));
}

}  // namespace

file_ptr extract_file_open(const std::string& path) {
    // The temporary file table decides between the two: the first article of a series creates the
    // file, and later ones find it recorded and append. Creating it again would replace what was
    // already collected.
    if (temp_file_recorded(path)) {
        return private_file_append(path);
    }
    return temp_file_create(path, "w");
}

int extract_article(int number, const std::string& file) {
    file_ptr out = extract_file_open(file);
    if (!out) {
        print_error("Can't open extract file.");
        return 1;
    }
    result fetched = article_fetch(std::to_string(number), out.get());
    // Buffered output may fail only when it is flushed, so the result is taken here, before
    // reset() closes the file without reporting.
    bool written = std::fflush(out.get()) == 0 && !std::ferror(out.get());
    out.reset();
    if (fetched != result::ok || !written) {
        // This drops the whole file, including articles that earlier calls appended to it.
        temp_file_remove(file);
        return 1;
    }
    return 0;
}

int extract_marked_articles(int index, const std::string& file,
                            const article_extractor& extractor) {
    const auto& marks = g_articles.multi_marks;
    if (marks.empty()) {
        if (index < 0 || index >= article_count()) {
            return 1;
        }
        // The single article gets no separator line, and any non-zero result of the extractor
        // becomes 1.
        return extractor(g_articles.entries[index].number, file) == 0 ? 0 : 1;
    }
    for (int marked : marks) {
        // Marks are list indexes, not article numbers; one outside the current list is skipped and
        // the series goes on.
        if (marked < 0 || marked >= article_count()) {
            continue;
        }
        if (extractor(g_articles.entries[marked].number, file) != 0) {
            return 1;
        }
        // The extractor gets only the path and opens the file itself, so the file is opened again
        // here to put the separator behind the article, the last one included.
        file_ptr out = private_file_append(file);
        if (!out) {
            print_error("Can't open extract file.");
            temp_file_remove(file);
            return 1;
        }
        std::fwrite(k_article_separator_line.data(), 1, k_article_separator_line.size(), out.get());
        if (std::fflush(out.get()) != 0 || std::ferror(out.get())) {
            out.reset();
            temp_file_remove(file);
            return 1;
        }
    }
    return 0;
}

int view_article(int number, int header_mode) {
    std::string contents = make_temp_name("NC");
    std::string view = make_temp_name("NV");
    // No clean-up is needed on this path: extract_article has already removed a file it could not
    // fill.
    if (extract_article(number, contents) != 0) {
        return 1;
    }
    int shown = show_with_pager(contents, view, header_mode, std::to_string(number));
    // The Xref: header is read back from the extracted file, so this must come before the removal
    // below, and only an article that was really shown marks its copies.
    if (shown == 0) {
        // Reading a cross-posted article once is enough: its copies count as read too.
        std::FILE* in = std::fopen(contents.c_str(), "r");
        if (in != nullptr) {
            file_ptr owner(in);
            std::string xref;
            std::array<header_field, 1> table{{{"Xref:", &xref, 1024}}};
            header_extract(in, table, k_header_clear | k_header_read | k_header_strip);
            // A header that is present but empty arrives as one blank, which names no group.
            if (!xref.empty() && xref != " ") {
                mark_cross_posted(xref);
            }
        }
    }
    temp_file_remove(contents);
    return shown;
}

int view_message_id(std::string_view message_id) {
    if (!plausible_message_id(message_id)) {
        return 1;
    }
    std::string id(message_id);
    std::string contents = make_temp_name("NC");
    file_ptr out = temp_file_create(contents, "w");
    if (!out) {
        print_error("Can't open reference file.");
        return 1;
    }
    result fetched = article_fetch(id, out.get());
    // Closing writes out the buffer; the pager opens the file by name and would otherwise miss its
    // end.
    out.reset();
    if (fetched != result::ok) {
        temp_file_remove(contents);
        return 1;
    }
    int shown = show_with_pager(contents, make_temp_name("NV"), k_header_mode_all, id);
    temp_file_remove(contents);
    return shown;
}

int view_reference(int number) {
    std::string message_id;
    std::string references;
    std::array<header_field, 2> table{
        {{"Message-ID:", &message_id, 256}, {"References:", &references, 1024}}};
    if (article_head_fields(number, table, k_header_clear) != result::ok) {
        return 1;
    }
    std::string& walked_id = g_articles.walk_message_id;
    std::string& walked = g_articles.walk_reference;
    // Another article, or a walk that ran out, starts again from the newest reference.
    if (message_id != walked_id || walked.empty()) {
        walked_id = message_id;
        walked.clear();
    }
    std::string_view chain = references;
    if (!walked.empty()) {
        // With "<a@x> <b@x> <c@x>" the first call shows <c@x>. The second cuts the chain before
        // <c@x> and shows <b@x>, the third shows <a@x>. The fourth finds <a@x> at position 0,
        // returns 1 and clears the stored ID, so the fifth shows <c@x> again.
        size_t at = find_ignoring_case(chain, walked);
        if (at == std::string_view::npos || at == 0) {
            walked_id.clear();  // the chain is exhausted; the next call starts over
            return 1;
        }
        chain = chain.substr(0, at);
    }
    std::string target = last_reference(chain);
    if (target.empty()) {
        return 1;
    }
    // Stored before the fetch, so a reference the server cannot deliver is passed over by the next
    // call instead of blocking the walk.
    walked = target;
    return view_message_id(target);
}

}  // namespace qavel
