/*
 * Carries out the shared path helpers and the line reader. Paths that may not exist are made
 * canonical through their nearest existing parent and then compared component by component. A file
 * whose time cannot be read counts as modified. `LineFile` keeps one descriptor and a lazily
 * allocated buffer, and `base_ + pos_` is always the file offset of the next unread byte, which
 * `past_part` compares with the part's end. `next` cuts overlong lines and leaves their remainder
 * to `rest`, and a later `next` drains whatever of it is left unread. `for_each_line_of` drives
 * the viewing `next`, skipping invalid lines and stopping on end or error.
 */
#include "capture/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "home.hpp"
#include "timestamp.hpp"
#include "utf8.hpp"

namespace kestrow::capture {

namespace fs = std::filesystem;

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
        // The walk gives up and returns the path unchanged on reaching the root or a "..", since
        // appending a ".." after a resolved parent could point somewhere else.
        if (!current.has_filename() || current.filename() == ".." || !current.has_parent_path() ||
            current.parent_path() == current)
            return path;
        missing.push_back(current.filename());
        current = current.parent_path();
        ec.clear();
        // Example: for "/a/b/c" where only "/a" exists, `missing` holds "c" then "b", and the
        // result is canonical("/a")/b/c.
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
    // An empty result means the path is the root itself: `is_within` accepts it and `relative`
    // refuses it.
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
    // Components are raw bytes, so invalid UTF-8 is replaced here before the text is returned.
    text = utf8::lossy(text);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty()) return std::nullopt;
    return text;
}

bool path_less(const fs::path& a, const fs::path& b) { return a.compare(b) < 0; }

bool modified_since(std::optional<timestamp::UtcTime> modified, timestamp::UtcTime cutoff) {
    // A missing time (nullopt) counts as modified, so a doubtful file is read rather than skipped.
    return !modified || *modified >= cutoff;
}

bool modified_since(const struct stat& st, timestamp::UtcTime cutoff) {
    return modified_since(timestamp::from_timespec(st.st_mtim), cutoff);
}

bool modified_since(const fs::path& path, timestamp::UtcTime cutoff) {
    struct stat st {};
    // A failed stat also counts as modified.
    return ::stat(path.c_str(), &st) != 0 || modified_since(st, cutoff);
}

void collect_jsonl(const fs::path& dir, std::size_t depth, std::vector<fs::path>& out,
                   std::optional<timestamp::UtcTime> cutoff) {
    DIR* stream = ::opendir(dir.c_str());
    if (!stream) return;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The kind the listing gives is enough, except for a link or an unknown kind: links are followed.
        struct stat st {};
        // For DT_LNK or DT_UNKNOWN, `fstatat` with flags 0 follows the link; `looked` records that
        // `st` already holds the result, so the file is not looked at twice.
        bool looked = false, directory = entry->d_type == DT_DIR;
        if (entry->d_type != DT_DIR && entry->d_type != DT_REG) {
            looked = ::fstatat(::dirfd(stream), entry->d_name, &st, 0) == 0;
            directory = looked && S_ISDIR(st.st_mode);
        }
        if (directory) {
            // Each level down costs one unit of depth: with depth 1, "dir/a/x.jsonl" is found but
            // "dir/a/b/y.jsonl" is not.
            if (depth > 0) collect_jsonl(dir / name, depth - 1, out, cutoff);
            continue;
        }
        // What has the extension ".jsonl" (a name that is only ".jsonl" has none).
        if (!name.ends_with(".jsonl") || name == ".jsonl") continue;
        // A file that cannot be looked at is kept, as `modified_since` says.
        if (cutoff && (looked || ::fstatat(::dirfd(stream), entry->d_name, &st, 0) == 0) &&
            !modified_since(st, *cutoff))
            continue;
        // A directory whose stat failed is not descended into; if its name ends in ".jsonl" it is
        // kept here as a file.
        out.push_back(dir / name);
    }
    ::closedir(stream);
}

std::optional<fs::path> home_override(const char* var, const fs::path& rel) {
    // The variable wins over the home directory; with neither, there is no path.
    if (auto value = home::env_path(var)) return value;
    if (auto h = home::dir()) return *h / rel;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Lines

int open_regular(const fs::path& path, bool nofollow) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (nofollow ? O_NOFOLLOW : 0);
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    // The check is made on the open descriptor, so the file checked is the one that will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

LineFile::LineFile(const fs::path& path, std::size_t max_line) : fd_(open_regular(path)), max_line_(max_line) {}

LineFile::LineFile(const fs::path& path, std::size_t max_line, std::uint64_t from, std::uint64_t to)
    : LineFile(path, max_line) {
    // `to_` is set even when reading from offset 0, so the part still ends at `to`.
    to_ = to;
    if (fd_ < 0 || from == 0) return;
    // From the byte before: a line feed there ends an empty first "line", anything else a line that
    // began earlier; either way that first line is not ours.
    base_ = from - 1;
    skip_first_ = true;
    // On a failed seek `failed_` makes the first `next` report an error.
    if (::lseek(fd_, static_cast<off_t>(base_), SEEK_SET) < 0) failed_ = true;
}

// Example: with to=200, a line starting at 199 and ending at 300 is read whole, while one starting
// at 200 means the end.
bool LineFile::past_part() { return to_ && base_ + pos_ >= *to_; }

LineFile::~LineFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineFile::fill() {
    if (eof_ || failed_ || fd_ < 0) return false;
    // The 64 KiB buffer is allocated only on the first read, so a file that is never read costs no
    // buffer.
    if (buf_.empty()) buf_.resize(std::size_t{64} << 10);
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
    // The old buffer's length is added before `len_` is replaced, which keeps `base_` the file
    // offset of `buf_[0]`.
    base_ += len_;
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
}

namespace {

// Drops a multi-byte character that a cut left incomplete at the end; gives how many bytes went.
std::size_t drop_partial_character(std::string& s) {
    const std::size_t before = s.size();
    std::size_t i = s.size();
    std::size_t back = 0;
    // Continuation bytes have the form 10xxxxxx, and at most four of them are counted back from
    // the end.
    while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    // An empty string, or one of nothing but continuation bytes, has no lead byte and is left as
    // it is.
    if (i == 0) return 0;
    const auto lead = static_cast<unsigned char>(s[i - 1]);
    std::size_t need = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // Example: "ab" followed by E2 82 gives back=1 and a lead of E2 that needs 3 bytes, so both
    // bytes are dropped and 2 is returned; a complete three-byte character (back=2) is kept.
    if (lead >= 0x80 && back + 1 < need) s.resize(i - 1);
    return before - s.size();
}

}  // namespace

LineFile::Outcome LineFile::next(std::string& line) {
    if (skip_first_) {
        skip_first_ = false;
        // `skip_line` is false at end of file or on a read error, and the error flag tells the two
        // apart.
        if (!skip_line()) return failed_ ? Outcome::error : Outcome::end;
    }
    while (!rest().empty()) {
    }
    if (failed_) return Outcome::error;
    if (past_part()) return Outcome::end;
    line.clear();
    truncated_ = false;
    // A file ending in "\n" therefore gives no extra empty last line: after the final newline the
    // refill fails with `any` still false.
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
        // `line.size()` never exceeds `max_line_`, so `room` cannot wrap; example: limit 10 and a
        // 15-byte line append 10 bytes and cut.
        const std::size_t room = max_line_ - line.size();
        if (take > room) {
            // Cut here: the rest stays in the file for `rest`, or to be passed over.
            line.append(start, room);
            pos_ += room;
            truncated_ = unfinished_ = true;
            break;
        }
        line.append(start, take);
        pos_ += take;
        if (nl) {
            ++pos_;
            break;
        }
    }
    if (truncated_) {
        // The last four bytes are saved before trimming so that the bytes dropped from a split
        // character become `carry_`, the first bytes `rest` gives.
        const std::string tail = line.substr(line.size() - std::min<std::size_t>(line.size(), 4));
        const std::size_t cut = drop_partial_character(line);
        carry_ = tail.substr(tail.size() - cut);
    } else if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // Validity is judged after the partial character is dropped, so a cut inside a character alone
    // never makes a line invalid.
    return utf8::valid(line) ? Outcome::line : Outcome::invalid;
}

bool LineFile::skip_line() {
    while (pos_ < len_ || fill()) {
        const char* start = buf_.data() + pos_;
        const auto* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
        if (nl) {
            pos_ += static_cast<std::size_t>(nl - start) + 1;
            return true;
        }
        // No line feed is in the buffer, so all of it is consumed and the next fill continues the
        // search.
        pos_ = len_;
    }
    return false;
}

std::string_view LineFile::rest() {
    if (!unfinished_) return {};
    if (!carry_.empty()) {
        // Swapping into `held_` keeps the returned view valid while `carry_` is emptied.
        held_.swap(carry_);
        carry_.clear();
        return held_;
    }
    if (pos_ == len_ && !fill()) {
        unfinished_ = false;
        return {};
    }
    const char* start = buf_.data() + pos_;
    const std::size_t avail = len_ - pos_;
    const auto* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
    const std::size_t take = nl ? static_cast<std::size_t>(nl - start) : avail;
    // The piece ends at the line feed or at the buffer's end; it views `buf_`, so the next fill
    // overwrites it.
    pos_ += take;
    if (nl) {
        ++pos_;
        // The line is done, and the following call returns the empty piece that marks its end.
        unfinished_ = false;
    }
    return std::string_view(start, take);
}

LineFile::Outcome LineFile::next(std::string_view& line, std::string& scratch) {
    // The fast path is taken only when nothing is pending: no first line to skip and no unread
    // rest of a cut line.
    if (pos_ < len_ && !skip_first_ && !unfinished_) {
        if (past_part()) return Outcome::end;
        const char* start = buf_.data() + pos_;
        const auto* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
        // Only a line ending inside the buffer and no longer than the limit is viewed in place;
        // lines crossing the buffer's end or needing a cut go through the copying `next`.
        if (nl && static_cast<std::size_t>(nl - start) <= max_line_) {
            truncated_ = false;
            pos_ += static_cast<std::size_t>(nl - start) + 1;
            line = std::string_view(start, static_cast<std::size_t>(nl - start));
            if (line.ends_with('\r')) line.remove_suffix(1);
            return utf8::valid(line) ? Outcome::line : Outcome::invalid;
        }
    }
    const Outcome outcome = next(scratch);
    line = scratch;
    return outcome;
}

bool for_each_line(const fs::path& path, std::uint64_t from, std::uint64_t to,
                   const std::function<bool(std::string_view)>& callback) {
    return for_each_line_of(path, from, to,
                            [&](LineFile&, std::string_view line) { return callback(utf8::trim(line)); });
}

bool for_each_line_of(const fs::path& path, std::uint64_t from, std::uint64_t to,
                      const std::function<bool(LineFile&, std::string_view)>& callback) {
    LineFile file(path, max_line_bytes, from, to);
    // A file that cannot be opened reads as empty and is not an error.
    if (!file.is_open()) return true;
    std::string scratch;
    std::string_view line;
    while (true) {
        switch (file.next(line, scratch)) {
            case LineFile::Outcome::line:
                // A callback returning false ends the reading, and this counts as success.
                if (!callback(file, line)) return true;
                break;
            case LineFile::Outcome::invalid:
                break;
            case LineFile::Outcome::end:
                return true;
            case LineFile::Outcome::error:
                return false;
        }
    }
}

void for_each_line(const fs::path& path, const std::function<bool(std::string_view)>& callback) {
    (void)for_each_line(path, 0, std::numeric_limits<std::uint64_t>::max(), callback);
}

}  // namespace kestrow::capture
