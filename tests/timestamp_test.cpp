/*
 * Checks the timestamp functions against fixed instants: strict RFC 3339 parsing to nanoseconds
 * since the epoch, lenient parsing that takes text without an offset as UTC, formatting that cuts
 * fractions instead of rounding, range-checked conversions from Unix seconds and milliseconds, and
 * round trips through millisecond text. Failing cases print their input.
 */
#include "timestamp.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace kestrow::timestamp {
namespace {

// The expected values are nanosecond counts, so these tests depend on UtcTime ticking in
// nanoseconds.
std::int64_t nanos(UtcTime t) { return t.time_since_epoch().count(); }

TEST(Timestamp, ParsesRfc3339ToUtc) {
    struct Case {
        const char* text;
        std::int64_t unix_nanos;
    };
    constexpr std::int64_t T = 1'772'701'623;  // 2026-03-05T09:07:03Z
    // Offsets are subtracted to reach UTC: 10:07:03+01:00 minus one hour and 23:37:03 on the 4th
    // at -09:30 plus nine and a half hours both give T; 23:59:59.5 on 1969-12-31 is half a second
    // before the epoch, hence -500000000.
    const Case cases[] = {
        {"2026-03-05T09:07:03Z", T * 1'000'000'000},
        {"2026-03-05t09:07:03z", T * 1'000'000'000},
        {"2026-03-05T10:07:03+01:00", T * 1'000'000'000},
        {"2026-03-04T23:37:03-09:30", T * 1'000'000'000},
        {"2026-03-05T09:07:03.1Z", T * 1'000'000'000 + 100'000'000},
        {"2026-03-05T09:07:03.123456789Z", T * 1'000'000'000 + 123'456'789},
        {"1969-12-31T23:59:59.5Z", -500'000'000},
        {"2024-02-29T00:00:00Z", 1'709'164'800LL * 1'000'000'000},
        {"2000-02-29T00:00:00Z", 951'782'400LL * 1'000'000'000},
    };
    for (const auto& c : cases) {
        const auto t = parse_rfc3339(c.text);
        // ASSERT stops at the first failed parse, since *t below would read an empty result.
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(nanos(*t), c.unix_nanos) << c.text;
    }
}

TEST(Timestamp, RefusesWhatIsNotRfc3339) {
    // Refused: missing offset, space separator, empty or ten-digit fraction, impossible dates
    // (1900 is divisible by 100 but not 400, unlike 2000 above), out-of-range fields, offset
    // without a colon, stray text, a two-digit year, and year 3000.
    for (const char* text :
         {"", "2026-03-05", "2026-03-05T09:07:03", "2026-03-05 09:07:03Z", "2026-03-05T09:07:03.Z",
          "2026-03-05T09:07:03.1234567890Z", "2026-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z",
          "2026-13-01T00:00:00Z", "2026-03-05T24:00:00Z", "2026-03-05T09:60:00Z", "2026-03-05T09:07:60Z",
          "2026-03-05T09:07:03+0100", "2026-03-05T09:07:03+24:00", "2026-03-05T09:07:03Zx", " 2026-03-05T09:07:03Z",
          "26-03-05T09:07:03Z", "3000-01-01T00:00:00Z"}) {
        EXPECT_FALSE(parse_rfc3339(text)) << text;
    }
}

TEST(Timestamp, LenientTakesTextWithoutOffsetAsUtc) {
    EXPECT_EQ(parse_lenient("2026-03-05T09:07:03.5"), parse_rfc3339("2026-03-05T09:07:03.5Z"));
    EXPECT_EQ(parse_lenient("2026-03-05T09:07:03"), parse_rfc3339("2026-03-05T09:07:03Z"));
    EXPECT_EQ(parse_lenient("2026-03-05T10:07:03+01:00"), parse_rfc3339("2026-03-05T09:07:03Z"));
    EXPECT_FALSE(parse_lenient("2026-03-05 09:07:03"));
    EXPECT_FALSE(parse_lenient("2026-03-05T09:07"));
    EXPECT_FALSE(parse_lenient("yesterday"));
}

TEST(Timestamp, FormatsCutNotRounded) {
    const auto t = *parse_rfc3339("2026-03-05T09:07:03.999999999Z");
    EXPECT_EQ(format_utc_millis(t), "2026-03-05T09:07:03.999Z");
    EXPECT_EQ(format_utc_seconds(t), "2026-03-05T09:07:03Z");
    EXPECT_EQ(format_utc_date(t), "2026-03-05");
    EXPECT_EQ(format_utc_millis(*parse_rfc3339("2026-03-05T09:07:03Z")), "2026-03-05T09:07:03.000Z");
    // Before the epoch the fraction still counts forward from the whole second below.
    const UtcTime before(std::chrono::nanoseconds(-1));
    EXPECT_EQ(format_utc_millis(before), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(to_unix(before), -1);
    EXPECT_EQ(to_unix_millis(before), -1);
}

TEST(Timestamp, UnixConversionsAreRangeChecked) {
    constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
    constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(from_unix(0), UtcTime{});
    EXPECT_EQ(to_unix(*from_unix(-86'400)), -86'400);
    // 9223372036 seconds is the last whole second whose nanosecond count fits in int64; 9223372037
    // would overflow it.
    EXPECT_EQ(to_unix(*from_unix(9'223'372'036)), 9'223'372'036);
    for (const std::int64_t s : {MAX, MIN, std::int64_t{9'223'372'037}, std::int64_t{-9'223'372'037}})
        EXPECT_FALSE(from_unix(s)) << s;
    EXPECT_EQ(to_unix_millis(*from_unix_millis(-1'500)), -1'500);
    EXPECT_FALSE(from_unix_millis(MAX));
    EXPECT_FALSE(from_unix_millis(MIN));

    EXPECT_EQ(format_unix_seconds(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_unix_seconds(-1), "1969-12-31T23:59:59Z");
    // Formatting spans four-digit years: 253402300799 is the last second of 9999 and -62167219200
    // the first of year 0.
    EXPECT_EQ(format_unix_seconds(253'402'300'799), "9999-12-31T23:59:59Z");
    EXPECT_EQ(format_unix_seconds(-62'167'219'200), "0000-01-01T00:00:00Z");
    for (const std::int64_t s : {MAX, MIN, std::int64_t{253'402'300'800}, std::int64_t{-62'167'219'201}})
        EXPECT_FALSE(format_unix_seconds(s)) << s;
}

TEST(Timestamp, RoundTripsThroughText) {
    // 1901-12-13T20:45:52 is the lowest signed 32-bit second and 2262-04-11T23:47:16.854 sits just
    // below the int64 nanosecond limit.
    for (const char* text : {"2026-03-05T09:07:03.042Z", "1970-01-01T00:00:00.000Z", "1901-12-13T20:45:52.001Z",
                             "2262-04-11T23:47:16.854Z"}) {
        const auto t = parse_rfc3339(text);
        ASSERT_TRUE(t) << text;
        EXPECT_EQ(format_utc_millis(*t), text);
    }
}

}  // namespace
}  // namespace kestrow::timestamp
