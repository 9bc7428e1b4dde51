// The title line, the position field of the list headers and the new-mail indicator.
#include "screen/title.h"

#include <cstdio>
#include <ctime>

#include "app/app_state.h"
#include "app/settings.h"
#include "kanji/kanji.h"
#include "screen/message.h"
#include "screen/terminal.h"

#ifndef QAVEL_VERSION
#define QAVEL_VERSION "0"
#endif

namespace qavel {

namespace {

// Indexed by service_state: local, network, dead.
const char* const k_news_labels[3] = {"NSPL", "NNTP", "DEAD"};
const char* const k_send_labels[3] = {"MTAP", "SMTP", "DEAD"};
const char* const k_fetch_labels[3] = {"MSPL", "POP3", "DEAD"};

// State kept between checks: the probes, the last mail answer with its time, and whether the
// present new mail has been noticed.
struct title_state {
    bool mail_noticed = false;
    mail_probe_function mail_probe = nullptr;
    news_probe_function news_probe = nullptr;
    int interval_seconds = 0;
    bool probed = false;  // last_found holds an answer of the probe
    // 9 stands for no answer; mail_check takes only 0 as new mail.
    int last_found = 9;
    timespec last_probe{};
};
title_state g_title;

// A state outside the table is shown as DEAD instead of reading past its end.
int label_index(service_state state) {
    int i = static_cast<int>(state);
    return (i >= 0 && i <= 2) ? i : 2;
}

}  // namespace

// Names the services reached over the network with TLS, such as "TLS(no verify):SMTP,POP3"; empty
// when there are none, so that the title shows nothing extra.
std::string title_secure_text() {
    std::string names;
    auto add = [&](bool secured, const char* name) {
        if (!secured)
            return;
        if (!names.empty())
            names += ',';
        names += name;
    };
    add(!g_app.mail_only && g_app.news_state == service_state::network && g_app.news_tls != tls_off,
        "NNTP");
    add(g_app.smtp_state == service_state::network && g_app.smtp_tls != tls_off, "SMTP");
    add(g_app.pop3_state == service_state::network && g_app.pop3_tls != tls_off, "POP3");
    if (names.empty())
        return names;
    return (g_settings.tls_verify ? "TLS:" : "TLS(no verify):") + names;
}

std::string title_service_labels() {
    const char* news;
    // The order matters: mail_only wins over mail_mode, and the news probe is asked only when
    // neither is set. A probe that says no gives DEAD whatever news_state holds.
    if (g_app.mail_only) {
        news = "MAIL";
    } else if (g_settings.mail_mode || (g_title.news_probe && !g_title.news_probe())) {
        news = k_news_labels[2];
    } else {
        news = k_news_labels[label_index(g_app.news_state)];
    }
    std::string labels;
    labels += "[";
    labels += news;
    labels += "][";
    labels += k_send_labels[label_index(g_app.smtp_state)];
    labels += "][";
    labels += k_fetch_labels[label_index(g_app.pop3_state)];
    labels += "]";
    return labels;
}

// Clearing also homes the cursor, which print_full_line relies on to start at the top left. Wide
// mode stops there, since its lists begin at row 1 and leave no room for the title.
void draw_title_line() {
    terminal_clear_screen();
    if (g_settings.wide_mode) {
        return;
    }
    terminal_set_attribute(7);
    std::string secure = title_secure_text();
    if (!secure.empty())
        secure += ' ';
    // The version is padded or cut to 13 characters, so the labels after it do not shift with its
    // length.
    print_full_line("Qavel Ver %-13.13s %s%s", QAVEL_VERSION, secure.c_str(),
                    title_service_labels().c_str());
    terminal_move(0, 1);
    terminal_set_attribute(0);
}

int position_field(int page_top, int cursor, int count, bool threaded, std::string& field) {
    int height = g_screen.screen_rows - g_screen.list_reserved_rows;
    // Keeps half at 1 or more, as it is a divisor below.
    if (height < 2) {
        height = 2;
    }
    int half = height / 2;
    if (cursor < page_top || cursor >= page_top + height || page_top < 0) {
        // Moves to a multiple of half a page with the cursor in view. With 20 rows, cursor 37 and
        // page_top 0, (37 - 5) / 10 * 10 gives 30, so rows 30 to 49 show. Cursor 3 gives 0, as the
        // division truncates towards zero.
        page_top = ((cursor - height / 4) / half) * half;
    }
    char head[8];
    if (count > 0) {
        // With page_top 30, height 20 and count 100 this is 49, shown as "49%". Each form of head
        // is three characters wide, so the field keeps its width.
        long percent = (static_cast<long>(page_top) + height - 1) * 100 / count;
        if (percent > 99) {
            std::snprintf(head, sizeof head, "%s", page_top == 0 ? "All" : "Bot");
        } else if (page_top == 0) {
            std::snprintf(head, sizeof head, "Top");
        } else {
            std::snprintf(head, sizeof head, "%2d%%", static_cast<int>(percent));
        }
    } else {
        std::snprintf(head, sizeof head, "---");
    }
    int code = static_cast<int>(g_settings.print_code);
    const char* name = code >= 0 ? kanji_code_names[code] : "?";
    static constexpr char k_sort_letters[3] = {'S', 'R', 'D'};
    char sort = '-';
    if (threaded) {
        int rule = g_settings.sort_rule;
        // A dash stands for an unthreaded list as well as for a rule outside the table.
        sort = (rule >= 0 && rule <= 2) ? k_sort_letters[rule] : '-';
    }
    field = head;
    field += '[';
    field += name[0];
    field += ':';
    field += g_app.mime_indicator;
    field += ':';
    field += sort;
    field += ']';
    // The caller gets the page top that the field was computed from, which may differ from the one
    // passed in.
    return page_top;
}

namespace {

double seconds_since(const timespec& then) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and then corrects the seconds: from 3.9 to 5.1 is 2 -
    // 0.8 = 1.2. The monotonic clock keeps changes of the system time out of it.
    return static_cast<double>(now.tv_sec - then.tv_sec) +
           static_cast<double>(now.tv_nsec - then.tv_nsec) / 1e9;
}

// The probe's answer: asked now when fresh, when it was never asked or the interval is over.
int mail_probe_answer(bool fresh) {
    if (!g_title.mail_probe)
        return 9;
    if (fresh || !g_title.probed || g_title.interval_seconds <= 0 ||
        seconds_since(g_title.last_probe) >= g_title.interval_seconds) {
        // The time is taken after the probe returns, so a slow probe does not use up its own
        // interval.
        g_title.last_found = g_title.mail_probe();
        g_title.probed = true;
        ::clock_gettime(CLOCK_MONOTONIC, &g_title.last_probe);
    }
    return g_title.last_found;
}

// Gives -1 when checking is off, 1 for new mail and 0 for none.
int mail_check(bool fresh) {
    switch (g_settings.msgchk_rule) {
        case 0:
            return -1;
        case 1: {
            int found = mail_probe_answer(fresh);
            if (found == 0) {
                // The bell rings once per arrival: for the answers 0, 0, 1, 0 it rings at the
                // first and the fourth.
                if (!g_title.mail_noticed && g_settings.bell_mode) {
                    terminal_bell();
                }
                g_title.mail_noticed = true;
                return 1;
            }
            g_title.mail_noticed = false;
            return 0;
        }
        default:
            // Under other rules the probe is not asked, and clearing the flag lets the bell ring
            // again if rule 1 returns.
            g_title.mail_noticed = false;
            return 0;
    }
}

}  // namespace

int new_mail_check() { return mail_check(false); }

int new_mail_check_now() { return mail_check(true); }

void new_mail_check_expire() { g_title.probed = false; }

// With 0 or less, each check asks the probe.
void title_set_mail_check_interval(int seconds) { g_title.interval_seconds = seconds; }

const char* new_mail_indicator(int check_result) {
    // Both texts are 8 characters, so the blank one fully covers an earlier "NEW MAIL".
    return check_result > 0 ? "NEW MAIL" : "        ";
}

void title_set_mail_probe(mail_probe_function probe) {
    g_title.mail_probe = probe;
    // The kept answer came from the previous probe and must not be given for this one.
    g_title.probed = false;
}

void title_set_news_probe(news_probe_function probe) { g_title.news_probe = probe; }

// Also removes both probes and the interval, so they must be set again afterwards.
void title_reset() { g_title = title_state{}; }

}  // namespace qavel
