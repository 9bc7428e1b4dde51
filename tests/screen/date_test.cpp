// Tests of the date parser, the local-time conversion and the Date line.
#include "screen/date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/settings.h"

namespace qavel {
namespace {

// Checks parse_date, gmt_to_local, skip_word, date_line and the replaceable clock against fixed
// texts and times. Local time depends on the process-wide TZ variable and on g_settings.jst_mode,
// so tests that convert times pin the zone with a time_zone object, and those that change settings
// reset them before and after. The zone has to be in place before the call under test.
constexpr const char* k_tokyo = "Asia/Tokyo";
// A POSIX zone string, name and offset in one, so it needs no zone database; the expected zone
// name is therefore "UTC".
constexpr const char* k_utc = "UTC0";

// Sets TZ for the lifetime of the object and puts the earlier state back at the end of the scope.
// The environment belongs to the whole process, so nested objects must end in reverse order, as
// scopes do.
class time_zone {
  public:
    explicit time_zone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) {
            // Copied, because the setenv below may invalidate the pointer getenv returned.
            old_ = old;
        }
        setenv("TZ", tz, 1);
        // Makes the C library take up the new TZ; changing the variable alone need not affect
        // later conversions.
        tzset();
    }
    ~time_zone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            // A variable that was not set before must disappear again, or the test's zone would
            // stay for later tests.
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

struct date_row {
    const char* note;
    const char* text;
    bool jst;
    const char* tz;
    // Months count from 1 and weekdays from 1 for Sunday, so Wednesday is 4. A 0 means the text
    // gave no value and no conversion filled it in.
    int year, month, day, weekday, hour, minute, second;
    const char* zone;
};

// With jst_mode on, a convertible zone moves all fields to local time: 23 Dec 20:00 -0500 is 24
// Dec 01:00 GMT and 10:00 in Tokyo, and the weekday changes from Tuesday to Wednesday. A named
// zone such as EST leaves the fields alone, so a missing weekday stays 0.
TEST(date, parses_both_forms_and_every_zone_rule) {
    // clang-format off
    const date_row rows[] = {
        // numeric zones are taken back to GMT, then to local time, named by the local zone
        {"day-month form, +0900 in Tokyo", "Wed, 24 Dec 1997 12:34:56 +0900", true, k_tokyo,
         1997, 12, 24, 4, 12, 34, 56, "JST"},
        {"negative zone crosses midnight", "Tue, 23 Dec 1997 20:00:00 -0500", true, k_tokyo,
         1997, 12, 24, 4, 10, 0, 0, "JST"},
        {"two-digit year and GMT", "24 Dec 97 03:34:56 GMT", true, k_tokyo,
         1997, 12, 24, 4, 12, 34, 56, "JST"},
        {"GMT followed by an offset", "24 Dec 1997 12:34:56 GMT+0900", true, k_utc,
         1997, 12, 24, 4, 3, 34, 56, "UTC"},
        {"month form without a zone is GMT", "Wed Dec 24 12:34:56 1997", true, k_tokyo,
         1997, 12, 24, 4, 21, 34, 56, "JST"},
        {"month form, short year", "dec 24 12:34:56 97", true, k_utc,
         1997, 12, 24, 4, 12, 34, 56, "UTC"},
        {"names are matched without case", "wED, 24 dEC 1997 12:34:56 +0000", true, k_utc,
         1997, 12, 24, 4, 12, 34, 56, "UTC"},
        {"year boundary, machine in GMT", "1 Jan 1998 00:30:00 +0900", true, k_utc,
         1997, 12, 31, 4, 15, 30, 0, "UTC"},
        {"year boundary, machine in Tokyo", "1 Jan 1998 00:30:00 +0900", true, k_tokyo,
         1998, 1, 1, 5, 0, 30, 0, "JST"},
        {"leap day", "29 Feb 2000 23:00:00 GMT", true, k_tokyo,
         2000, 3, 1, 4, 8, 0, 0, "JST"},
        // zone names and jst_mode off leave the fields as written
        {"named zone, no seconds", "24 Dec 1997 12:34 EST", true, k_tokyo,
         1997, 12, 24, 0, 12, 34, 0, "EST"},
        {"jst_mode off keeps offset", "Mon, 1 Jan 2001 10:00:00 +0100", false, k_tokyo,
         2001, 1, 1, 2, 10, 0, 0, "+0100"},
        {"zone text cut at newline", "24 Dec 1997 12:34:56 +0900 (JST)\n", false, k_tokyo,
         1997, 12, 24, 0, 12, 34, 56, "+0900 (JST)"},
        // bad input
        {"empty", "", true, k_tokyo, 0, 0, 0, 0, 0, 0, 0, ""},
        {"blanks only", " \t ", true, k_tokyo, 0, 0, 0, 0, 0, 0, 0, ""},
        {"no date in the text stays zero", "hello", true, k_tokyo, 0, 0, 0, 0, 0, 0, 0, ""},
        {"day only", "24", true, k_tokyo, 0, 0, 24, 0, 0, 0, 0, ""},
        {"oversized numbers are clamped", "99999999 Dec 123456789 99:99 X", false, k_utc,
         32767, 12, 32767, 0, 99, 99, 0, "X"},
        {"weekday alone", "Wed,", true, k_tokyo, 0, 0, 0, 4, 0, 0, 0, ""},
    };
    // clang-format on
    settings_reset();
    for (const date_row& row : rows) {
        SCOPED_TRACE(row.note);
        // Built inside the loop, so each row's zone is undone before the next row sets its own.
        time_zone zone(row.tz);
        g_settings.jst_mode = row.jst;
        parsed_date d = parse_date(row.text);
        EXPECT_EQ(d.fields.year, row.year);
        EXPECT_EQ(d.fields.month, row.month);
        EXPECT_EQ(d.fields.day, row.day);
        EXPECT_EQ(d.fields.weekday, row.weekday);
        EXPECT_EQ(d.fields.hour, row.hour);
        EXPECT_EQ(d.fields.minute, row.minute);
        EXPECT_EQ(d.fields.second, row.second);
        EXPECT_EQ(d.zone, row.zone);
    }
    settings_reset();
}

TEST(date, gmt_to_local_normalises_out_of_range_fields) {
    settings_reset();
    time_zone zone(k_utc);
    date_fields f;
    f.year = 1998;
    f.month = 1;
    f.day = 1;
    f.hour = -1;
    f.minute = -30;
    // 1 Jan 1998 00:00 less one hour and 30 minutes is 31 Dec 1997 22:30, so the borrow runs
    // through day, month and year. The result 1 reports that a conversion was made.
    EXPECT_EQ(gmt_to_local(f), 1);
    EXPECT_EQ(f.year, 1997);
    EXPECT_EQ(f.month, 12);
    EXPECT_EQ(f.day, 31);
    EXPECT_EQ(f.hour, 22);
    EXPECT_EQ(f.minute, 30);
    g_settings.jst_mode = false;
    date_fields unchanged = f;
    // Hour 30 would become 6 on the next day if normalised; finding it still 30 shows that nothing
    // was touched with jst_mode off.
    unchanged.hour = 30;
    EXPECT_EQ(gmt_to_local(unchanged), 0);
    EXPECT_EQ(unchanged.hour, 30);
    settings_reset();
}

TEST(date, skip_word_moves_past_word_and_blanks) {
    std::string_view text = "ab \t cd";
    // The word ends at index 2 and the three blanks at 5, where "cd" starts. At the end of the
    // text the index stays put, and starting on a blank skips an empty word.
    EXPECT_EQ(skip_word(text, 0), 5u);
    EXPECT_EQ(skip_word(text, 5), 7u);
    EXPECT_EQ(skip_word(text, 7), 7u);
    EXPECT_EQ(skip_word(" x", 0), 1u);
}

TEST(date, date_line_writes_zone_offset) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 97 and 11 are December 1997. The
    // weekday name comes from tm_wday as given.
    tm.tm_year = 97;
    tm.tm_mon = 11;
    tm.tm_mday = 4;
    tm.tm_wday = 3;
    tm.tm_hour = 2;
    tm.tm_min = 3;
    tm.tm_sec = 4;
    struct {
        // Seconds east of GMT: 19800 is 5 hours 30 minutes, written "+0530", and -12600 is
        // "-0330".
        long offset;
        const char* tail;
    } rows[] = {
        {9 * 3600, "+0900"}, {-5 * 3600, "-0500"}, {0, "GMT"}, {19800, "+0530"}, {-12600, "-0330"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tail);
        tm.tm_gmtoff = row.offset;
        EXPECT_EQ(date_line(tm), std::string("Date: Wed, 4 Dec 1997 02:03:04 ") + row.tail + "\n");
        // A mail's own Date: "+0000" (not the "-0000" of an unknown zone), the rest alike.
        const std::string numeric = row.offset == 0 ? "+0000" : row.tail;
        EXPECT_EQ(date_line(tm, true), "Date: Wed, 4 Dec 1997 02:03:04 " + numeric + "\n");
    }
}

TEST(date, clock_is_replaceable) {
    time_zone zone(k_tokyo);
    date_set_clock([] { return static_cast<std::time_t>(882930896); });  // 1997-12-24 02:34:56Z
    // Read while the fixed clock is in place; the clock is taken out before the check so that it
    // does not outlive the test.
    std::tm now = local_time_now();
    date_set_clock(nullptr);
    EXPECT_EQ(date_line(now), "Date: Wed, 24 Dec 1997 11:34:56 +0900\n");
}

}  // namespace
}  // namespace qavel
