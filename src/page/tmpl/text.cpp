#include "page/tmpl/text.hpp"

#include <chrono>
#include <optional>

#include "timestamp.hpp"
#include "utf8.hpp"

namespace kestrow::page::tmpl {

namespace {

using std::chrono::sys_days;

std::optional<timestamp::UtcTime> parse_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8}, lens[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p)
        for (std::size_t i = starts[p]; i < starts[p] + lens[p]; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            parts[p] = parts[p] * 10 + (text[i] - '0');
        }
    const std::chrono::year_month_day ymd{std::chrono::year(parts[0]), std::chrono::month(parts[1]),
                                          std::chrono::day(parts[2])};
    if (!ymd.ok()) return std::nullopt;
    return timestamp::UtcTime(sys_days(ymd));
}

constexpr std::string_view MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

void two(std::string& out, unsigned v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

}  // namespace

std::string fmt(std::string_view text, std::string_view pattern) {
    auto t = timestamp::parse_rfc3339(text);
    if (!t) t = parse_date(text);
    if (!t) return {};
    const auto day = std::chrono::floor<std::chrono::days>(*t);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(*t - day)};
    const unsigned d = static_cast<unsigned>(ymd.day());
    const unsigned m = static_cast<unsigned>(ymd.month());
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out += pattern[i];
            continue;
        }
        char c = pattern[++i];
        if (c == '-' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
            ++i;
            out += std::to_string(d);
            continue;
        }
        switch (c) {
            case 'Y':
                out += std::to_string(static_cast<int>(ymd.year()));
                break;
            case 'm':
                two(out, m);
                break;
            case 'd':
                two(out, d);
                break;
            case 'e':
                out += (d < 10 ? " " : "") + std::to_string(d);
                break;
            case 'b':
                out += MONTHS[m - 1].substr(0, 3);
                break;
            case 'B':
                out += MONTHS[m - 1];
                break;
            case 'H':
                two(out, static_cast<unsigned>(hms.hours().count()));
                break;
            case 'M':
                two(out, static_cast<unsigned>(hms.minutes().count()));
                break;
            case 'S':
                two(out, static_cast<unsigned>(hms.seconds().count()));
                break;
            case '%':
                out += '%';
                break;
            default:
                out += '%';
                out += c;
        }
    }
    return out;
}

std::string num(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string cut_words(std::string_view text, std::size_t n) {
    const std::string_view t = utf8::trim(text);
    if (utf8::length(t) <= n) return std::string(t);
    std::string_view head = utf8::prefix_chars(t, n);
    if (const std::size_t space = head.rfind(' '); space != std::string_view::npos) head = head.substr(0, space);
    while (!head.empty() && std::string_view(":;,.").find(head.back()) != std::string_view::npos) head.remove_suffix(1);
    return std::string(head) + "\u2026";
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto b = static_cast<unsigned char>(c);
        // Controls HTML does not allow in a document are left out: C0 but white space, DEL, and C1
        // (U+0080-U+009F, two bytes from 0xC2).
        if ((b < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || b == 0x7F) continue;
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            ++i;
            continue;
        }
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace kestrow::page::tmpl
