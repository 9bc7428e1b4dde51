// Dates of articles and mails: parsing the Date header, local time and the Date line.
#include "screen/date.h"

#include <cstdio>
#include <limits>

#include "app/settings.h"

namespace qavel {

const char* const weekday_names[8] = {"???", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const month_names[13] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

clock_function g_clock = nullptr;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only three characters count, so "Wed," and "Wednesday" both match "Wed"; fewer than three left
// at pos is no match.
bool equal_three_ignoring_case(std::string_view text, size_t pos, const char* name) {
    if (text.size() < pos + 3) {
        return false;
    }
    for (size_t i = 0; i < 3; ++i) {
        if (lower(text[pos + i]) != lower(name[i])) {
            return false;
        }
    }
    return true;
}

// Index of the name the three characters at pos spell, or -1.
int name_index(std::string_view text, size_t pos, const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        if (equal_three_ignoring_case(text, pos, names[i])) {
            return i;
        }
    }
    return -1;
}

// Decimal like atoi: leading white space, an optional sign; nothing readable gives 0.
// Clamped to the 16-bit fields so that a long digit string cannot overflow.
int16_t read_number(std::string_view text, size_t pos) {
    while (pos < text.size() && (is_blank(text[pos]) || text[pos] == '\n' || text[pos] == '\r' ||
                                 text[pos] == '\f' || text[pos] == '\v')) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    long value = 0;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
        // From 100000 on, further digits are passed over but not added, so value stays at or below
        // 999999 and still meets the clamp: "1234567" stops at 123456 and becomes 32767.
        if (value < 100000) {
            value = value * 10 + (text[pos] - '0');
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > std::numeric_limits<int16_t>::max()) {
        value = std::numeric_limits<int16_t>::max();
    }
    if (value < std::numeric_limits<int16_t>::min()) {
        value = std::numeric_limits<int16_t>::min();
    }
    return static_cast<int16_t>(value);
}

// A missing c gives the end of the text, where read_number finds nothing and returns 0.
size_t after_next(std::string_view text, size_t pos, char c) {
    size_t found = text.find(c, pos);
    return found == std::string_view::npos ? text.size() : found + 1;
}

size_t skip_digits(std::string_view text, size_t pos) {
    while (pos < text.size() && is_digit(text[pos])) {
        ++pos;
    }
    return pos;
}

// Minute, and the second when a ':' follows the minute's digits; pos is at the minute.
size_t read_minute_second(std::string_view text, size_t pos, date_fields& f) {
    f.minute = read_number(text, pos);
    while (pos < text.size() && is_blank(text[pos])) {
        ++pos;
    }
    pos = skip_digits(text, pos);
    if (pos < text.size() && text[pos] == ':') {
        f.second = read_number(text, pos + 1);
    }
    // pos stays on the ':' in front of the second; the caller's skip_word then passes ":56" as the
    // rest of one word.
    return pos;
}

int16_t clamp16(long long v) {
    if (v > std::numeric_limits<int16_t>::max()) {
        return std::numeric_limits<int16_t>::max();
    }
    if (v < std::numeric_limits<int16_t>::min()) {
        return std::numeric_limits<int16_t>::min();
    }
    return static_cast<int16_t>(v);
}

bool is_leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Division in C++ rounds toward zero, so -1 / 4 is 0; subtracting 1 when there is a remainder and
// the signs differ gives -1.
long long floor_div(long long a, long long b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// Leap years of the Gregorian rule from year 0 through year y (floor division keeps the
// count right for y below 0).
long long leap_years_through(long long y) {
    return floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

// Counted in closed form: every article of a list passes through here.
long long days_before_year(long long year) {
    // Days from 1 January 1970 to 1 January of year, negative for earlier years. Leap years count
    // only through year - 1, as gmt_to_local adds the year's own 29 February: 1973 gives 365 * 3 +
    // 478 - 477 = 1096.
    return 365 * (year - 1970) + leap_years_through(year - 1) - leap_years_through(1969);
}

}  // namespace

// Line ends count as part of a word. At the end of the text pos comes back unchanged, so
// parse_date can chain calls on a short text.
size_t skip_word(std::string_view text, size_t pos) {
    while (pos < text.size() && !is_blank(text[pos])) {
        ++pos;
    }
    while (pos < text.size() && is_blank(text[pos])) {
        ++pos;
    }
    return pos;
}

parsed_date parse_date(std::string_view text) {
    parsed_date result;
    date_fields& f = result.fields;
    size_t pos = 0;
    while (pos < text.size() && is_blank(text[pos])) {
        ++pos;
    }
    if (pos >= text.size()) {
        return result;
    }
    int weekday = name_index(text, pos, weekday_names, 8);
    if (weekday >= 0) {
        f.weekday = static_cast<int16_t>(weekday);
        pos = skip_word(text, pos);
    }
    // A month name here means the order with the year last; anything else is read as day first.
    int month = name_index(text, pos, month_names, 13);
    if (month >= 0) {
        // Dec 24 12:34:56 1997
        f.month = static_cast<int16_t>(month);
        pos = skip_word(text, pos);
        f.day = read_number(text, pos);
        pos = after_next(text, pos, ' ');
        f.hour = read_number(text, pos);
        pos = after_next(text, pos, ':');
        pos = read_minute_second(text, pos, f);
        pos = skip_word(text, pos);
        f.year = read_number(text, pos);
        // Years of up to three digits count from 1900: 97 becomes 1997 and 100 becomes 2000.
        if (f.year >= 1 && f.year <= 999) {
            f.year = static_cast<int16_t>(f.year + 1900);
        }
    } else {
        // 24 Dec 1997 12:34:56 +0900
        f.day = read_number(text, pos);
        pos = skip_word(text, pos);
        month = name_index(text, pos, month_names, 13);
        // name_index says -1 for no match, but the fields use 0 for unknown, and month 0 also
        // blocks the conversion below.
        f.month = static_cast<int16_t>(month < 0 ? 0 : month);
        pos = skip_word(text, pos);
        f.year = read_number(text, pos);
        if (f.year >= 1 && f.year <= 99) {
            f.year = static_cast<int16_t>(f.year + 1900);
        }
        pos = skip_word(text, pos);
        f.hour = read_number(text, pos);
        pos = after_next(text, pos, ':');
        pos = read_minute_second(text, pos, f);
    }
    pos = skip_word(text, pos);
    std::string_view rest = text.substr(pos);
    result.zone = std::string(rest.substr(0, rest.find('\n')));

    std::string_view zone = rest;
    // With the prefix gone, "GMT+0900" is handled by its sign and a bare "GMT" like a text with no
    // zone.
    if (zone.substr(0, 3) == "GMT") {
        zone.remove_prefix(3);
    }
    // Unsigned, so that a byte above 0x7F is not taken for a control character; an empty zone
    // gives 0 and lands in the GMT branch.
    unsigned char c = zone.empty() ? 0 : static_cast<unsigned char>(zone[0]);
    // Stays false for a zone given only by a name such as "EST": its time and name are kept as
    // written.
    bool convert = false;
    if (c == '+' || c == '-') {
        int16_t offset = read_number(zone, 1);
        if (offset < 0) {
            offset = 0;
        }
        if (g_settings.jst_mode) {
            // An offset ahead of GMT is subtracted: 02:10 +0530 becomes hour -3 and minute -20,
            // which gmt_to_local absorbs in its sum of seconds as 20:40 the day before.
            int sign = c == '+' ? -1 : 1;
            f.hour = clamp16(f.hour + sign * (offset / 100));
            f.minute = clamp16(f.minute + sign * (offset % 100));
        }
        convert = true;
    } else if (c < 0x20 || c == 0x7F) {
        convert = true;  // no zone at all: the time is GMT
    }
    // A text in which no date was found stays all zeros rather than turning into some day
    // of the year 0 in local time.
    if (convert && g_settings.jst_mode && f.year != 0 && f.month != 0) {
        std::string local_zone;
        if (gmt_to_local(f, &local_zone) == 1) {
            result.zone = local_zone;
        }
    }
    return result;
}

int gmt_to_local(date_fields& f, std::string* zone_name) {
    if (!g_settings.jst_mode) {
        return 0;
    }
    static constexpr int k_month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    long long days = days_before_year(f.year);
    // The cap keeps the index inside k_month_days; a month of 0 or less skips the loop and counts
    // as January.
    int month = f.month > 12 ? 12 : f.month;
    for (int m = 1; m < month; ++m) {
        days += k_month_days[m - 1] + ((m == 2 && is_leap(f.year)) ? 1 : 0);
    }
    days += f.day - 1;
    // 24 Dec 1997 03:34:56 has 9862 days before the year, 334 for January to November and 23 for
    // the day, so 10219 days and 882934496 seconds.
    long long seconds = days * 86400LL + f.hour * 3600LL + f.minute * 60LL + f.second;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) {
        return 0;
    }
    f.year = clamp16(tm.tm_year + 1900LL);
    f.month = static_cast<int16_t>(tm.tm_mon + 1);
    f.day = static_cast<int16_t>(tm.tm_mday);
    f.hour = static_cast<int16_t>(tm.tm_hour);
    f.minute = static_cast<int16_t>(tm.tm_min);
    f.second = static_cast<int16_t>(tm.tm_sec);
    // tm_wday has Sunday as 0, the table as 1. The weekday is taken anew because the change of
    // zone can move the date to another day.
    f.weekday = static_cast<int16_t>(tm.tm_wday + 1);
    // The local time is labelled with the local zone's own name: "JST" in Japan, and not a
    // wrong "JST" on a machine that keeps another zone's time.
    if (zone_name != nullptr) {
        *zone_name = (tm.tm_zone != nullptr && tm.tm_zone[0] != '\0') ? tm.tm_zone : "JST";
    }
    return 1;
}

std::string date_line(const std::tm& local, bool numeric_zone) {
    int weekday = (local.tm_wday >= 0 && local.tm_wday <= 6) ? local.tm_wday + 1 : 0;
    int month = (local.tm_mon >= 0 && local.tm_mon <= 11) ? local.tm_mon + 1 : 0;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s %s, %d %s %04d %02d:%02d:%02d ",
                  "Date:", weekday_names[weekday], local.tm_mday, month_names[month],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line = buf;
    long offset = local.tm_gmtoff / 60;
    if (offset == 0 && !numeric_zone) {
        line += "GMT";
    } else {
        // The sign is split off first, since / and % of a negative number would give negative
        // parts: -210 minutes is written as "-0330".
        long a = offset < 0 ? -offset : offset;
        std::snprintf(buf, sizeof buf, "%c%02ld%02ld", offset >= 0 ? '+' : '-', a / 60, a % 60);
        line += buf;
    }
    line += '\n';
    return line;
}

void date_set_clock(clock_function clock) { g_clock = clock; }

std::time_t date_now() { return g_clock ? g_clock() : std::time(nullptr); }

std::tm local_time(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// Goes through date_now, so a replaced clock sets this time too.
std::tm local_time_now() { return local_time(date_now()); }

}  // namespace qavel
