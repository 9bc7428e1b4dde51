// The title line, the position field of the list headers and the new-mail indicator.
#pragma once

#include <string>

namespace qavel {

// Clears the screen; outside wide mode writes the reverse-video title line with the program's
// version and the labels of the news, mail-sending and mail-fetching services, and leaves the
// cursor on row 1.
void draw_title_line();
// The labels the title line shows for the three services in their present state.
std::string title_service_labels();
// The free text before the labels naming the services that use TLS ("TLS:NNTP,POP3", or
// "TLS(no verify):..." with tls_verify off); empty when none does.
std::string title_secure_text();

// Returns the page top to use for the cursor (moved so that the cursor is on the page) and
// writes the position field, e.g. "Top[S:m:S]". threaded: the sort letter shows sort_rule.
int position_field(int page_top, int cursor, int count, bool threaded, std::string& field);

// -1 no check made (msgchk_rule 0), 0 no new mail, 1 new mail waiting. Rings the bell (with
// bell_mode) the first time mail is seen after a check that found none. The list headings
// call it at every drawing: within the interval after the last probe, the answer is the
// probe's last one.
int new_mail_check();
// The same, with the probe asked now whatever the interval (a command that takes mail in
// depends on the answer).
int new_mail_check_now();
// The next check asks the probe again: mail was just taken in, or the user asked for a fresh
// screen (^L).
void new_mail_check_expire();
// Seconds between two probes of the headings' checks; 0 (the default) asks at every check.
void title_set_mail_check_interval(int seconds);
// The program's interval: new mail shows within a minute, and a slow mail server costs a
// pause at most once a minute rather than at every screen.
inline constexpr int k_mail_check_interval_seconds = 60;
// "NEW MAIL" or eight blanks, by the result of new_mail_check.
const char* new_mail_indicator(int check_result);

// The services' probes, registered by the server subsystem: the mail-fetching check returns 0
// when messages are waiting, 9 when the mailbox is empty, another code on failure; the news
// probe returns false when a test write to the news server fails. Unset: no mail, news alive.
using mail_probe_function = int (*)();
using news_probe_function = bool (*)();
void title_set_mail_probe(mail_probe_function probe);
void title_set_news_probe(news_probe_function probe);

// Forgets the earlier new-mail notice and the probes (tests).
void title_reset();

}  // namespace qavel
