/*
 * Converts between UtcTime, a count of nanoseconds since the Unix epoch, and text or Unix seconds,
 * using integer day arithmetic on the proleptic Gregorian calendar. Parsing runs a Scanner through
 * scan_local, which checks the fixed-width date and time fields and turns them into days, seconds
 * of the day and nanoseconds. parse_rfc3339 then reads the offset, and from_parts range-checks the
 * sum. Formatting floors the instant to whole seconds and rebuilds the civil date with
 * civil_from_days. Conversions that could leave UtcTime's range give an empty optional instead of
 * wrapping.
 */
#include "timestamp.hpp"

#include <limits>

#include <fmt/format.h>

namespace kestrow::timestamp {
namespace {

using std::int64_t;
using std::chrono::nanoseconds;

constexpr int64_t NANOS = 1'000'000'000;
constexpr int64_t SECS_PER_DAY = 86'400;
// The whole seconds UtcTime can hold on either side of the epoch.
constexpr int64_t MAX_SECS = std::numeric_limits<int64_t>::max() / NANOS;
// Integer division truncates toward zero, so both bounds are 9'223'372'036 in size, and any second
// count between them times NANOS fits in int64.
constexpr int64_t MIN_SECS = std::numeric_limits<int64_t>::min() / NANOS;

// Rounds toward negative infinity where `/` truncates: floor_div(-1, 86400) is -1, so a time just
// before the epoch lands on the previous day with a positive remainder. b must be nonzero.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year that fits).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so February and its leap day end the year; January and
    // February belong to the year before here.
    y -= m <= 2;
    // era is the 400-year cycle of 146097 days. It is floored so that a negative year still leaves
    // yoe in 0 to 399.
    const int64_t era = floor_div(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // doy is the day within the March-based year; (153 * month + 2) / 5 gives each month's first
    // day, for example 0 for March and 155 / 5 = 31 for April.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Traced for 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080
    // - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of days_from_civil over the same March-based cycle; z = 0 gives 1970-01-01.
Civil civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = floor_div(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March, so mp 10 and 11 are January and February, which is why the year goes
    // up by one in the result.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, since it indexes the table.
    return m == 2 && leap(y) ? 29 : DAYS[m - 1];
}

// A cursor over the text for the fixed-width fields of the two forms.
struct Scanner {
    std::string_view s;
    std::size_t pos = 0;

    bool done() const { return pos == s.size(); }
    bool peek(char c) const { return pos < s.size() && s[pos] == c; }
    bool eat(char c) {
        if (!peek(c)) return false;
        ++pos;
        return true;
    }
    bool eat_any(std::string_view chars) {
        if (pos < s.size() && chars.find(s[pos]) != std::string_view::npos) {
            ++pos;
            return true;
        }
        return false;
    }
    // Reads exactly n ASCII digits or nothing; pos moves only on success.
    std::optional<unsigned> digits(std::size_t n) {
        if (s.size() - pos < n) return std::nullopt;
        unsigned v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = s[pos + i];
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        pos += n;
        return v;
    }
};

std::optional<UtcTime> from_parts(int64_t days, int64_t secs_of_day, int64_t nanos) {
    const int64_t secs = days * SECS_PER_DAY + secs_of_day;  // |days| < 4e6 here: no overflow
    // One second of slack either way so that a fraction below MAX_SECS + 1 still gets its own check.
    if (secs < MIN_SECS - 1 || secs > MAX_SECS) return std::nullopt;
    int64_t total = 0;
    // The builtins report overflow of the product or the added nanoseconds instead of wrapping.
    if (__builtin_mul_overflow(secs, NANOS, &total) || __builtin_add_overflow(total, nanos, &total))
        return std::nullopt;
    return UtcTime(nanoseconds(total));
}

// "YYYY-MM-DD?HH:MM:SS[.fffffffff]" with `separators` allowed between date and time. Leaves the scanner
// after the fraction; gives the local date-time as days, seconds of the day and nanoseconds.
struct LocalParts {
    int64_t days;
    int64_t secs_of_day;
    int64_t nanos;
};

std::optional<LocalParts> scan_local(Scanner& sc, std::string_view separators) {
    const auto y = sc.digits(4);
    if (!y || !sc.eat('-')) return std::nullopt;
    const auto mo = sc.digits(2);
    if (!mo || !sc.eat('-')) return std::nullopt;
    const auto d = sc.digits(2);
    if (!d || !sc.eat_any(separators)) return std::nullopt;
    const auto h = sc.digits(2);
    if (!h || !sc.eat(':')) return std::nullopt;
    const auto mi = sc.digits(2);
    if (!mi || !sc.eat(':')) return std::nullopt;
    const auto se = sc.digits(2);
    if (!se) return std::nullopt;
    // The month is tested before the day, so days_in_month is reached only with a month of 1 to
    // 12.
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo) || *h > 23 || *mi > 59 || *se > 59)
        return std::nullopt;
    int64_t nanos = 0;
    // A fraction of 1 to 9 digits is scaled to nanoseconds: ".5" reads 5, then is multiplied by
    // ten eight times to 500000000. A tenth digit refuses the whole text.
    if (sc.eat('.')) {
        std::size_t n = 0;
        while (!sc.done() && sc.s[sc.pos] >= '0' && sc.s[sc.pos] <= '9') {
            if (++n > 9) return std::nullopt;
            nanos = nanos * 10 + (sc.s[sc.pos] - '0');
            ++sc.pos;
        }
        if (n == 0) return std::nullopt;
        for (; n < 9; ++n) nanos *= 10;
    }
    return LocalParts{days_from_civil(*y, *mo, *d), int64_t(*h) * 3600 + int64_t(*mi) * 60 + *se, nanos};
}

std::string format_civil(int64_t secs) {
    // Floored, so -1 s is day -1 with 86399 seconds of the day, printed 1969-12-31T23:59:59.
    const int64_t days = floor_div(secs, SECS_PER_DAY);
    const int64_t sod = secs - days * SECS_PER_DAY;
    const Civil c = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, sod / 3600, sod / 60 % 60,
                       sod % 60);
}

}  // namespace

UtcTime now() { return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()); }

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
    Scanner sc{text};
    const auto local = scan_local(sc, "Tt");
    if (!local) return std::nullopt;
    int64_t offset = 0;
    if (!sc.eat_any("Zz")) {
        // The sign is read before eat_any moves past it.
        const bool plus = sc.peek('+');
        if (!sc.eat_any("+-")) return std::nullopt;
        const auto oh = sc.digits(2);
        if (!oh || !sc.eat(':')) return std::nullopt;
        const auto om = sc.digits(2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        // A positive offset means local time is ahead of UTC, so it is subtracted: 10:00+02:00 is
        // 08:00 UTC. The seconds may go below zero or past a day; from_parts adds them to the days
        // as they are.
        offset = (plus ? 1 : -1) * (int64_t(*oh) * 3600 + int64_t(*om) * 60);
    }
    // Any trailing text refuses the whole string.
    if (!sc.done()) return std::nullopt;
    return from_parts(local->days, local->secs_of_day - offset, local->nanos);
}

std::optional<UtcTime> parse_lenient(std::string_view text) {
    if (auto t = parse_rfc3339(text)) return t;
    Scanner sc{text};
    // Only an upper-case T is allowed here, and the fields are taken as UTC.
    const auto local = scan_local(sc, "T");
    if (!local || !sc.done()) return std::nullopt;
    return from_parts(local->days, local->secs_of_day, local->nanos);
}

std::string format_utc_seconds(UtcTime t) { return format_civil(to_unix(t)) + "Z"; }

std::string format_utc_millis(UtcTime t) {
    const int64_t millis = to_unix_millis(t);
    // Floored, so -1 ms gives -1 s and 999 ms, never a negative remainder.
    const int64_t secs = floor_div(millis, 1000);
    return fmt::format("{}.{:03}Z", format_civil(secs), millis - secs * 1000);
}

std::string format_utc_date(UtcTime t) { return format_civil(to_unix(t)).substr(0, 10); }

std::optional<UtcTime> from_unix(std::int64_t secs) {
    if (secs < MIN_SECS || secs > MAX_SECS) return std::nullopt;
    return UtcTime(nanoseconds(secs * NANOS));
}

std::optional<UtcTime> from_timespec(const std::timespec& t) {
    auto secs = from_unix(t.tv_sec);
    if (!secs) return std::nullopt;
    return *secs + nanoseconds(t.tv_nsec);
}

// The bounds come from truncating division, so millis * PER_MILLI stays within int64.
std::optional<UtcTime> from_unix_millis(std::int64_t millis) {
    constexpr int64_t PER_MILLI = 1'000'000;
    if (millis < std::numeric_limits<int64_t>::min() / PER_MILLI ||
        millis > std::numeric_limits<int64_t>::max() / PER_MILLI)
        return std::nullopt;
    return UtcTime(nanoseconds(millis * PER_MILLI));
}

std::int64_t to_unix(UtcTime t) { return floor_div(t.time_since_epoch().count(), NANOS); }

std::int64_t to_unix_millis(UtcTime t) { return floor_div(t.time_since_epoch().count(), 1'000'000); }

std::optional<std::string> format_unix_seconds(std::int64_t secs) {
    // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
    constexpr int64_t FIRST = -62'167'219'200;
    constexpr int64_t LAST = 253'402'300'799;
    if (secs < FIRST || secs > LAST) return std::nullopt;
    return format_civil(secs) + "Z";
}

}  // namespace kestrow::timestamp
