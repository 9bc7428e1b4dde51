// Finding an article of the list by its subject or sender, or by a line of its text.
#pragma once

#include "article/article_extract.h"
#include "article/article_links.h"

namespace qavel {

// Both ask for the pattern (direction k_search_forward or k_search_backward) and scan from
// the entry after (before) the cursor over the first count entries of the list, ASCII letters
// compared without case. The interrupt key stops the scan on the entry being examined, which
// gets back the flags it had. 0 found (the cursor is on it); 1 not found, aborted or no
// pattern (the cursor moved only when aborted).

// Senders and subjects; entries whose summary is not there yet are fetched with the fetcher
// (group -1: a failure is not recorded in the mark-file). Gone entries never match.
int search_summaries(int direction, int count, int& cursor, summary_fetcher fetcher);
// The text of each article as the extractor writes it, line by line in EUC.
int search_texts(int direction, int count, int& cursor, const article_extractor& extractor);

}  // namespace qavel
