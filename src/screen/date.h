// Dates of articles and mails: parsing the Date header, local time and the Date line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace qavel {

// Index 0 is "???" (unknown); 1 is Sunday / January.
extern const char* const weekday_names[8];
extern const char* const month_names[13];

// The seven fields of a date. Months run 1-12 and weekdays 1 (Sunday) to 7; 0 means unknown.
// Zone arithmetic may leave hour and minute out of range until gmt_to_local normalises them.
struct date_fields {
    int16_t year = 0;  // full year, e.g. 1997
    int16_t month = 0;
    int16_t day = 0;
    int16_t weekday = 0;
    int16_t hour = 0;
    int16_t minute = 0;
    int16_t second = 0;
};

struct parsed_date {
    date_fields fields;
    std::string zone;  // the rest of the date after the time, or the local zone once converted
};

// Takes apart the value of a Date header, in the "Wed, 24 Dec 1997 12:34:56 +0900" form or
// the "Wed Dec 24 12:34:56 1997" form. Fields not found are 0. With jst_mode on, dates
// with a numeric zone, a GMT zone or none are converted to local time and labelled with the local zone's name ("JST" in Japan).
parsed_date parse_date(std::string_view text);

// Converts GMT fields to the machine's local time. Returns 1 if converted, 0 (fields left
// alone) when jst_mode is off.
int gmt_to_local(date_fields& fields, std::string* zone_name = nullptr);

// Position of the next word: past the current word and the blanks and tabs after it.
size_t skip_word(std::string_view text, size_t pos);

// "Date: Wed, 24 Dec 1997 12:34:56 +0900\n" for a local broken-down time (tm_gmtoff is the
// zone offset written). A zero offset is "GMT", or "+0000" with numeric_zone: RFC 5322 lets
// a mail that goes out carry only the numeric form.
std::string date_line(const std::tm& local, bool numeric_zone = false);

// The clock, replaceable so that tests see a fixed time.
using clock_function = std::time_t (*)();
void date_set_clock(clock_function clock);  // nullptr: the real clock
std::time_t date_now();
std::tm local_time(std::time_t t);
std::tm local_time_now();

}  // namespace qavel
