#include "capture/adapter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "capture/claude.hpp"
#include "capture/codex.hpp"
#include "capture/copilot.hpp"
#include "capture/cursor.hpp"
#include "home.hpp"
#include "utf8.hpp"

namespace kestrow::capture {

namespace fs = std::filesystem;

std::vector<std::unique_ptr<Adapter>> adapters() {
    std::vector<std::unique_ptr<Adapter>> list;
    list.push_back(std::make_unique<ClaudeCode>());
    list.push_back(std::make_unique<Codex>());
    list.push_back(std::make_unique<Cursor>());
    list.push_back(std::make_unique<Copilot>());
    return list;
}

// ---------------------------------------------------------------------------------------------
// collect and report

namespace {

bool session_order(const CapturedSession& a, const CapturedSession& b) {
    if (a.started != b.started) return a.started < b.started;
    if (a.tool != b.tool) return a.tool < b.tool;
    return a.session_id < b.session_id;
}

}  // namespace

std::vector<CapturedSession> collect(const gitrepo::Repo& repo, const config::Config& config, UtcTime start,
                                     UtcTime end) {
    return collect(repo, config, start, end, adapters());
}

std::vector<CapturedSession> collect(const gitrepo::Repo& repo, const config::Config& config, UtcTime start,
                                     UtcTime end, const std::vector<std::unique_ptr<Adapter>>& adapters) {
    auto workdir = repo.workdir();
    if (!workdir) return {};
    // A hand-edited pattern that does not compile must not let every prompt and path through.
    auto compiled = gitrepo::ExcerptFilter::make(config.privacy.redact);
    const gitrepo::ExcerptFilter filter =
        compiled ? std::move(*compiled) : gitrepo::ExcerptFilter::deny_all();

    std::vector<CapturedSession> result;
    for (const auto& adapter : adapters) {
        for (auto& session : adapter->sessions(*workdir, start, end)) {
            if (session.prompt && !filter.allows(*session.prompt)) session.prompt.reset();
            redact(session.writes, *workdir, filter, repo);
            result.push_back(std::move(session));
        }
    }
    std::stable_sort(result.begin(), result.end(), session_order);
    return result;
}

void redact(std::vector<Write>& writes, const fs::path& workdir, const gitrepo::ExcerptFilter& filter,
            const gitrepo::Repo& repo) {
    std::erase_if(writes, [&](const Write& write) {
        auto rel = capture::relative(workdir, write.path);
        return !rel || !filter.allows(*rel) || repo.is_ignored(*rel);
    });
}

std::vector<ToolReport> report(const std::optional<fs::path>& workdir) {
    const UtcTime now = timestamp::now();
    const UtcTime since = now - std::chrono::seconds(7776000);
    std::vector<ToolReport> reports;
    for (const auto& adapter : adapters()) {
        ToolReport r;
        auto [detail, found] = adapter->detect();
        r.detail = std::move(detail);
        r.found = found;
        if (found && workdir) r.touching = adapter->touching(*workdir, since, now);
        r.name = adapter->name();
        reports.push_back(std::move(r));
    }
    return reports;
}

std::string ToolReport::line() const {
    if (touching) return fmt::format("{}: {}, {}", name, detail, sessions_phrase(*touching));
    return fmt::format("{}: {}", name, detail);
}

std::string sessions_phrase(std::size_t count) {
    if (count == 0) return "no sessions touch this repo";
    if (count == 1) return "1 session touches this repo";
    return fmt::format("{} sessions touch this repo", count);
}

// ---------------------------------------------------------------------------------------------
// Texts

std::vector<std::string> text_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) lines.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            flush();
        } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // "\r\n" ends the line like "\n"; a lone "\r" stays inside it.
        } else {
            current += text[i];
        }
    }
    flush();
    return lines;
}

std::optional<std::string> shorten(std::string_view text) {
    std::string out;
    bool pending_space = false;
    for (std::size_t pos = 0; pos < text.size();) {
        auto d = utf8::decode(text, pos);
        if (d.ok && utf8::is_white_space(d.c)) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            out.append(text.substr(pos, d.len));
        }
        pos += d.len;
    }
    if (out.empty()) return std::nullopt;
    return std::string(utf8::prefix_chars(out, 500));
}

std::optional<std::string> mode_of(const std::vector<std::string>& texts) {
    std::vector<std::pair<std::string_view, std::size_t>> counts;  // in order of first appearance
    for (const auto& t : texts) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == t; });
        if (it == counts.end())
            counts.emplace_back(t, 1);
        else
            ++it->second;
    }
    const std::pair<std::string_view, std::size_t>* best = nullptr;
    for (const auto& c : counts)
        if (!best || c.second > best->second) best = &c;
    if (!best) return std::nullopt;
    return std::string(best->first);
}

// ---------------------------------------------------------------------------------------------
// Paths

fs::path canonical(const fs::path& path) {
    // Resolving a relative path would take it against our own working directory, which for a
    // git hook is the top of the working tree: it would look inside it.
    if (!path.is_absolute()) return path;
    std::error_code ec;
    if (auto c = fs::canonical(path, ec); !ec) return c;
    std::vector<fs::path> missing;  // final names, innermost level first
    fs::path current = path;
    while (true) {
        if (!current.has_filename() || current.filename() == ".." || !current.has_parent_path() ||
            current.parent_path() == current)
            return path;
        missing.push_back(current.filename());
        current = current.parent_path();
        ec.clear();
        if (auto c = fs::canonical(current, ec); !ec) {
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) c /= *it;
            return c;
        }
    }
}

namespace {

// The components of `path` after those of `root`, or none when root is not a prefix. A
// canonical form that kept ".." (a missing path the walk could not resolve) is refused:
// "root/missing/../../etc" begins with the root's components but lies outside it.
std::optional<std::vector<fs::path>> strip_root(const fs::path& root, const fs::path& path) {
    if (!path.is_absolute() || !root.is_absolute()) return std::nullopt;
    const fs::path r = capture::canonical(root);
    const fs::path p = capture::canonical(path);
    auto ri = r.begin();
    auto pi = p.begin();
    for (; ri != r.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *ri) return std::nullopt;
    }
    std::vector<fs::path> rest;
    for (; pi != p.end(); ++pi) {
        if (pi->empty() || *pi == ".") continue;
        if (*pi == "..") return std::nullopt;
        rest.push_back(*pi);
    }
    return rest;
}

}  // namespace

bool is_within(const fs::path& root, const fs::path& path) { return strip_root(root, path).has_value(); }

std::optional<std::string> relative(const fs::path& root, const fs::path& path) {
    auto rest = strip_root(root, path);
    if (!rest || rest->empty()) return std::nullopt;
    std::string text;
    for (const auto& part : *rest) {
        if (!text.empty()) text += '/';
        text += part.native();
    }
    text = utf8::lossy(text);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty()) return std::nullopt;
    return text;
}

bool path_less(const fs::path& a, const fs::path& b) { return a.compare(b) < 0; }

bool modified_since(const fs::path& path, UtcTime cutoff) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;
    auto secs = timestamp::from_unix(st.st_mtim.tv_sec);
    if (!secs) return true;
    return *secs + std::chrono::nanoseconds(st.st_mtim.tv_nsec) >= cutoff;
}

void collect_jsonl(const fs::path& dir, std::size_t depth, std::vector<fs::path>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& entry = it->path();
        std::error_code type_ec;
        if (fs::is_directory(entry, type_ec)) {
            if (depth > 0) collect_jsonl(entry, depth - 1, out);
        } else if (entry.extension() == ".jsonl") {
            out.push_back(entry);
        }
    }
}

std::optional<fs::path> home_override(const char* var, const fs::path& rel) {
    if (auto value = home::env_path(var)) return value;
    if (auto h = home::dir()) return *h / rel;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Times

std::optional<UtcTime> from_epoch_millis(std::int64_t ms) { return timestamp::from_unix_millis(ms); }

std::optional<UtcTime> parse_time(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return timestamp::parse_lenient(value.get_ref<const std::string&>());
}

// ---------------------------------------------------------------------------------------------
// Lines and records

int open_regular(const fs::path& path, bool nofollow) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (nofollow ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

LineFile::LineFile(const fs::path& path, std::size_t max_line) : fd_(open_regular(path)), max_line_(max_line) {}

LineFile::~LineFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineFile::fill() {
    if (eof_ || failed_ || fd_ < 0) return false;
    if (buf_.empty()) buf_.resize(8192);
    ssize_t n;
    do {
        n = ::read(fd_, buf_.data(), buf_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        failed_ = true;
        return false;
    }
    if (n == 0) {
        eof_ = true;
        return false;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
}

namespace {

// Drops a multi-byte character that a cut left incomplete at the end.
void drop_partial_character(std::string& s) {
    std::size_t i = s.size();
    std::size_t back = 0;
    while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0) return;
    const auto lead = static_cast<unsigned char>(s[i - 1]);
    std::size_t need = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 1;
    if (lead >= 0x80 && back + 1 < need) s.resize(i - 1);
}

}  // namespace

LineFile::Outcome LineFile::next(std::string& line) {
    line.clear();
    truncated_ = false;
    bool any = false;  // bytes of this line seen, ending included
    while (true) {
        if (pos_ == len_ && !fill()) {
            if (failed_) return Outcome::error;
            if (!any) return Outcome::end;
            break;  // the last line needs no line end
        }
        any = true;
        const char* start = buf_.data() + pos_;
        const std::size_t avail = len_ - pos_;
        const auto* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
        const std::size_t take = nl ? static_cast<std::size_t>(nl - start) : avail;
        if (line.size() < max_line_) {
            const std::size_t room = max_line_ - line.size();
            line.append(start, std::min(take, room));
            if (take > room) truncated_ = true;
        } else if (take > 0) {
            truncated_ = true;
        }
        pos_ += take;
        if (nl) {
            ++pos_;
            break;
        }
    }
    if (truncated_)
        drop_partial_character(line);
    else if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return utf8::valid(line) ? Outcome::line : Outcome::invalid;
}

void for_each_line(const fs::path& path, const std::function<bool(std::string_view)>& callback) {
    LineFile file(path);
    if (!file.is_open()) return;
    std::string line;
    while (true) {
        switch (file.next(line)) {
            case LineFile::Outcome::line:
                if (!callback(utf8::trim(line))) return;
                break;
            case LineFile::Outcome::invalid:
                break;
            case LineFile::Outcome::end:
            case LineFile::Outcome::error:
                return;
        }
    }
}

std::optional<nlohmann::json> parse_record(std::string_view line) {
    if (line.empty()) return std::nullopt;
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const std::string* text_member(const nlohmann::json& value, std::string_view key) {
    const auto* m = member(value, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace kestrow::capture
