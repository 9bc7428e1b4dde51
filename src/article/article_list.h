// The article list: the entries of the current news group or mail folder, their read marks
// kept in step with the mark-file, the multi-mark table and the moves through the list.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "article/article_entry.h"
#include "article/article_links.h"

namespace qavel {

// A news list shows at most the newest this many article numbers of a group.
inline constexpr int k_article_list_max = 1024;
inline constexpr int k_multi_mark_max = 30;

struct article_list_state {
    std::vector<article_entry> entries;
    // Parallel to entries while a sort by references is prepared (sort_rule 1).
    std::vector<article_reference> references;
    bool has_references = false;
    summary_fetcher fetcher = nullptr;  // nullptr for mail lists: their summaries are complete
    std::vector<int> multi_marks;       // indices, in the order they were marked
    // The References: walk of view_reference: whose chain, and the last item followed.
    std::string walk_message_id;
    std::string walk_reference;
    int pending_key = 0;  // the command to run next (shared with the pager); 0 none
};

extern article_list_state g_articles;

// Empties the list and its tables (start-up, tests).
void article_list_reset();
inline int article_count() { return static_cast<int>(g_articles.entries.size()); }

// Lists the newest numbers of the group with their read marks, all unfetched, then runs the
// thread sort and the article mask. 0 built (possibly empty), 1 nothing to list or no
// memory, -1 the user abandoned the group at the sort prompt.
int build_article_list(int group);
// Installs a list built elsewhere (a mail folder); nothing will be fetched for it. The
// references, one per entry, are there for a sort by references.
void article_list_assign(std::vector<article_entry> entries,
                         std::vector<article_reference> references = {});
// The list columns from raw header values, as every list fills them: the subject converted
// to EUC and cut to its columns, the bare sender address, the date fields.
void article_store_subject(article_entry& entry, std::string_view raw);
void article_store_from(article_entry& entry, std::string_view raw);
void article_store_date(article_entry& entry, std::string_view raw);
// Recounts the group's unread articles from its marks, as the user leaves it.
void article_list_leave(int group);

// group -1: no group, nothing is recorded in the mark-file. 0 fetched; -1 the article is
// gone (marked so); -2 the connection is lost, the entry stays unfetched; 1 no such index.
int fetch_article_summary(int group, int index);
// One XOVER line: number, Subject, From, Date, Message-ID, References, bytes, lines.
// 0 filled, 1 rejected.
int parse_overview_line(int group, std::string_view line);
void fetch_summary_range(int group, int first_index, bool only_unread);
// Fetches what the mask must judge, then drops read and gone entries, keeping the order.
void hide_read_articles(int group);

// Does something only when flag has bit 0x01.
void mark_article_read(int group, int index, int flag);
void unmark_article(int group, int index);
// Records the numbers of an Xref: value read in every listed group that is in the table.
void mark_cross_posted(std::string_view xref);

int next_index(int index);
int previous_index(int index);
// Where the cursor goes when the list is built again in another order (T, t, l): the entry of
// that number; if it is gone or hidden, the one of the next higher number; else the last
// entry that is not gone; 0 when there is none.
int index_after_rebuild(int number);
// The cursor keys every list of articles shares (k ^P, j ^N, ^U ^B, ^D ^F ^V, <, >): the
// index the key moves to from index, a page being page entries; -1 for any other key.
int list_move(int key, int index, int page);
// TAB of the lists: asks for an article number and puts the cursor on its entry, or says
// that it is not in the list. The prompt takes rows of the list: draw it again after.
void list_jump_to_number(int& cursor, int edit_flags);
int next_unread_index(int index);
int previous_unread_index(int index);
// The nearest readable unread article, fetching summaries on the way and recording the
// read and gone entries passed over.
int next_unread_synced(int group, int start);
int previous_unread_synced(int group, int start);

void toggle_multi_mark(int top, int index);
// The operation receives (group, index, flag); group is -1 for mail lists.
using marked_operation = std::function<void(int group, int index, int flag)>;
void apply_to_marked(int count, int group, int index, int flag, const marked_operation& op);
void clear_multi_marks(int count);

}  // namespace qavel
