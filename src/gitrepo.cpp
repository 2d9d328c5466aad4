/*
 * Wraps libgit2, and RE2 for redaction patterns, behind Repo and a few free functions that return
 * Result values carrying libgit2's last error message. Raw libgit2 handles sit in Owned wrappers,
 * so each is released on every return path. Both kinds of commit diff are taken against the first
 * parent, or against an empty tree at a root commit or a shallow boundary. file_changes keeps line
 * counts and short excerpts, while commit_diff keeps the added and the committed lines.
 * Reachability is answered either by libgit2's graph check for one id, or by a breadth-first walk
 * over a hand-built hash index that reuses parent lists the caller already holds.
 */
#include "gitrepo.hpp"

#include <git2.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <mutex>

#include "utf8.hpp"
#include "util/shown.hpp"

namespace kestrow::gitrepo {
namespace fs = std::filesystem;

// libgit2 keeps its last error per thread. Its message is used when there is one, otherwise the
// numeric code, as in "libgit2 error -3".
Error last_error(int code) {
    const ::git_error* e = git_error_last();
    if (e && e->message && *e->message) return Error(utf8::lossy(e->message));
    return Error(fmt::format("libgit2 error {}", code));
}

namespace {

std::unexpected<Error> git_fail(int code) { return std::unexpected(last_error(code)); }

using Object = Owned<git_object, git_object_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using TreeEntry = Owned<git_tree_entry, git_tree_entry_free>;
using Blob = Owned<git_blob, git_blob_free>;
using Diff = Owned<git_diff, git_diff_free>;
using Patch = Owned<git_patch, git_patch_free>;
using Reference = Owned<git_reference, git_reference_free>;
using Note = Owned<git_note, git_note_free>;

// Owns a libgit2 buffer: the destructor releases whatever libgit2 allocated into it, and view()
// gives an empty view while nothing has been written.
struct Buf {
    git_buf buf = GIT_BUF_INIT;
    ~Buf() { git_buf_dispose(&buf); }
    std::string_view view() const { return buf.ptr ? std::string_view(buf.ptr, buf.size) : std::string_view(); }
};

// Paths as this program stores them: UTF-8 (invalid sequences replaced) with "/" separators.
std::string path_text(const char* raw) {
    std::string text = utf8::lossy(raw);
    // A backslash becomes "/" as well, so "src\\a.c" is stored as "src/a.c".
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

fs::path without_trailing_slash(const char* raw) {
    // libgit2 returns directories ending in "/". "/repo/" becomes "/repo", while "/" keeps its
    // slash because the size must stay above 1.
    std::string text = raw;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string oid_text(const git_oid* oid) {
    // The buffer holds the 40 digits plus the terminator, since git_oid_tostr writes at most size
    // - 1 characters.
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, oid);
    return hex;
}

// A full hexadecimal object id; libgit2's message for anything else (too short, too long, not hex).
Result<git_oid> parse_oid(std::string_view text) {
    git_oid oid;
    // The copy gives the plain parser the NUL-terminated string it reads.
    const std::string owned(text);
    // Longer texts go through the length-checked parser, which refuses them; the plain parser
    // would read the first 40 digits and ignore the rest.
    const int rc = owned.size() > GIT_OID_HEXSZ ? git_oid_fromstrn(&oid, owned.data(), owned.size())
                                                : git_oid_fromstr(&oid, owned.c_str());
    if (rc < 0) return git_fail(rc);
    return oid;
}

Result<Commit> lookup_commit(git_repository* repo, const git_oid& oid) {
    git_commit* c = nullptr;
    if (int rc = git_commit_lookup(&c, repo, &oid); rc < 0) return git_fail(rc);
    return Commit(c);
}

// Whether the object database holds the object, asking its index alone: nothing of the object is read.
// Nothing when the database cannot be opened.
std::optional<bool> holds(git_repository* repo, const git_oid& id) {
    git_odb* odb = nullptr;
    if (git_repository_odb(&odb, repo) < 0) return std::nullopt;
    const bool held = git_odb_exists(odb, &id) != 0;
    git_odb_free(odb);
    return held;
}

// Whether the walk goes on past this commit: it has a parent, and that parent is not cut off by a
// shallow clone (whose boundary commits name parents the object database does not hold).
bool has_first_parent(git_repository* repo, const git_commit* commit) {
    if (git_commit_parentcount(commit) == 0) return false;
    if (!git_repository_is_shallow(repo)) return true;
    // When the object database cannot be opened, the parent is assumed to be present: the walk
    // goes on, and looking the parent up reports any failure.
    return holds(repo, *git_commit_parent_id(commit, 0)).value_or(true);
}

// A blob's binary flag; a blob that cannot be loaded counts as not binary.
bool blob_is_binary(git_repository* repo, const git_oid& id) {
    // A zero id marks the missing side of an added or deleted file, which has no blob to load.
    if (git_oid_is_zero(&id)) return false;
    git_blob* b = nullptr;
    if (git_blob_lookup(&b, repo, &id) < 0) return false;
    Blob blob(b);
    return git_blob_is_binary(blob.get()) != 0;
}

bool ignored(git_repository* repo, const std::string& rel) {
    int flag = 0;
    // A failed ignore check counts as not ignored.
    if (git_ignore_path_is_ignored(&flag, repo, rel.c_str()) < 0) return false;
    return flag != 0;
}

// Copies and untracked files count as added, and renames stay renames. Every other delta, type
// changes included, counts as modified.
event::FileStatus status_of(git_delta_t status) {
    switch (status) {
        case GIT_DELTA_ADDED:
        case GIT_DELTA_COPIED:
        case GIT_DELTA_UNTRACKED:
            return event::FileStatus::Added;
        case GIT_DELTA_DELETED:
            return event::FileStatus::Deleted;
        case GIT_DELTA_RENAMED:
            return event::FileStatus::Renamed;
        default:
            return event::FileStatus::Modified;
    }
}

// The commit's tree and its first parent's (none for a root commit) diffed with `context` lines.
Result<Diff> first_parent_diff(git_repository* repo, std::string_view id, std::uint32_t context, bool abbreviate) {
    const git_oid oid = TRY(parse_oid(id));
    Commit commit = TRY(lookup_commit(repo, oid));
    git_tree* t = nullptr;
    if (int rc = git_commit_tree(&t, commit.get()); rc < 0) return git_fail(rc);
    Tree tree(t);
    Tree parent_tree;
    // parent_tree stays empty at a root commit or a shallow boundary. libgit2 diffs a null old
    // tree as an empty one, so every line of the commit then shows as added.
    if (has_first_parent(repo, commit.get())) {
        git_commit* p = nullptr;
        if (int rc = git_commit_parent(&p, commit.get(), 0); rc < 0) return git_fail(rc);
        Commit parent(p);
        git_tree* pt = nullptr;
        if (int rc = git_commit_tree(&pt, parent.get()); rc < 0) return git_fail(rc);
        parent_tree.reset(pt);
    }
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.context_lines = context;
    // Shortens object ids in the patch header lines to 12 digits; commit_diff asks for full ids.
    if (abbreviate) opts.id_abbrev = 12;
    git_diff* d = nullptr;
    if (int rc = git_diff_tree_to_tree(&d, repo, parent_tree.get(), tree.get(), &opts); rc < 0)
        return std::unexpected(last_error(rc).context("diffing against the first parent"));
    return Diff(d);
}

// Splits at "\n"; a final line without one counts, a final "\n" opens no empty line.
std::vector<std::string> split_lines(std::string_view text) {
    // "a\n\nb\n" gives {"a", "", "b"}, and an empty text gives no lines.
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.emplace_back(text);
            break;
        }
        lines.emplace_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string crlf_to_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped; a lone CR stays. "a\r\nb\rc" becomes
        // "a\nb\rc".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::vector<std::string> added_lines(git_patch* patch) {
    std::vector<std::string> added;
    if (!patch) return added;
    const std::size_t hunks = git_patch_num_hunks(patch);
    for (std::size_t h = 0; h < hunks; ++h) {
        const int count = git_patch_num_lines_in_hunk(patch, h);
        // A hunk whose line count cannot be read is skipped whole. A line that cannot be fetched
        // is skipped alone.
        if (count < 0) continue;
        for (int l = 0; l < count; ++l) {
            const git_diff_line* line = nullptr;
            if (git_patch_get_line_in_hunk(&line, patch, h, static_cast<std::size_t>(l)) < 0 || !line) continue;
            if (line->origin != GIT_DIFF_LINE_ADDITION) continue;
            std::string_view content(line->content, line->content_len);
            // A line that is not valid UTF-8 is left out, so the list can hold fewer entries than
            // git's count of added lines.
            if (!utf8::valid(content)) continue;
            // The newline is removed first, then a CR before it. A final line without a newline is
            // kept as it is.
            if (content.ends_with('\n')) {
                content.remove_suffix(1);
                if (content.ends_with('\r')) content.remove_suffix(1);
            }
            added.emplace_back(content);
        }
    }
    return added;
}

// The committed text's lines, or nothing when the blob is not readable text.
std::optional<std::vector<std::string>> committed_lines(git_repository* repo, const git_oid& id) {
    git_blob* b = nullptr;
    if (git_blob_lookup(&b, repo, &id) < 0) return std::nullopt;
    Blob blob(b);
    // A missing blob, a binary one or one that is not valid UTF-8 gives none. Line endings are
    // normalized before splitting, so CRLF and LF files give the same lines.
    if (git_blob_is_binary(blob.get())) return std::nullopt;
    const std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                 static_cast<std::size_t>(git_blob_rawsize(blob.get())));
    if (!utf8::valid(bytes)) return std::nullopt;
    return split_lines(crlf_to_lf(bytes));
}

template <class T>
void sort_by_path(std::vector<T>& items) {
    // The stable sort keeps entries with equal paths in diff order.
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.path < b.path; });
}

}  // namespace

}  // namespace kestrow::gitrepo

namespace kestrow::gitrepo {

void init_libgit2() {
    // call_once sets libgit2 up exactly once, even when several threads open repositories at the
    // same time. discover calls this before any other libgit2 use.
    static std::once_flag once;
    std::call_once(once, [] {
        git_libgit2_init();
        // `git sparse-checkout` writes worktreeconfig and `git clone --filter` partialclone; libgit2
        // 1.5 refuses to open repositories naming extensions it was not told about.
        const char* extensions[] = {"worktreeconfig", "partialclone"};
        git_libgit2_opts(GIT_OPT_SET_EXTENSIONS, extensions, std::size(extensions));
    });
}

// ExcerptFilter ---------------------------------------------------------------------------------------

Result<ExcerptFilter> ExcerptFilter::make(const std::vector<std::string>& patterns) {
    ExcerptFilter filter;
    RE2::Options options;
    // Stops RE2 from logging compile errors by itself; the error text goes into the returned Error
    // instead.
    options.set_log_errors(false);
    for (const auto& pattern : patterns) {
        auto re = std::make_shared<const RE2>(pattern, options);
        // The first pattern that fails to compile ends the build. The error names that pattern,
        // and the patterns already compiled are dropped with the filter.
        if (!re->ok())
            return std::unexpected(
                Error(re->error()).context(fmt::format("privacy.redact pattern `{}` is not a valid regex", pattern)));
        filter.patterns_.push_back(std::move(re));
    }
    return filter;
}

ExcerptFilter ExcerptFilter::deny_all() {
    ExcerptFilter filter;
    filter.deny_all_ = true;
    return filter;
}

// A text is refused when any pattern matches anywhere inside it, since PartialMatch is unanchored.
// With no patterns every text passes, and a deny_all filter refuses every text, the empty one
// included.
bool ExcerptFilter::allows(std::string_view text) const {
    if (deny_all_) return false;
    const re2::StringPiece piece(text.data(), text.size());
    for (const auto& re : patterns_)
        if (RE2::PartialMatch(piece, *re)) return false;
    return true;
}

std::optional<std::string> excerpt_from_patch(git_patch* patch) {
    if (!patch) return std::nullopt;
    Buf buf;
    // A patch that cannot be rendered, or whose text is not valid UTF-8, gets no excerpt.
    if (git_patch_to_buf(&buf.buf, patch) < 0) return std::nullopt;
    const std::string_view text = buf.view();
    if (!utf8::valid(text)) return std::nullopt;

    std::string excerpt;
    int taken = 0;
    for (std::string_view line : split_lines(text)) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Lines before the first "@@" hunk header are dropped: the diff and index lines and the
        // "---" and "+++" lines. From the header on, lines are taken up to 20 in all, the header
        // included, so a 30-line hunk gives its header plus 19 lines.
        if (taken == 0 && !line.starts_with("@@")) continue;
        if (taken > 0) excerpt += '\n';
        excerpt += line;
        if (++taken == 20) break;
    }
    // A patch with no hunk at all gets no excerpt rather than an empty one.
    if (taken == 0) return std::nullopt;
    return excerpt;
}

// Repo ----------------------------------------------------------------------------------------------

void Repo::Free::operator()(git_repository* r) const { git_repository_free(r); }

Result<Repo> Repo::discover(const fs::path& dir) {
    init_libgit2();
    Buf found;
    // The search goes upward from `dir`, and the 1 lets it cross filesystem boundaries.
    if (int rc = git_repository_discover(&found.buf, dir.c_str(), 1, nullptr); rc < 0)
        return fail("not inside a git repository ({}): run `git init` first", last_error(rc).cause());
    git_repository* repo = nullptr;
    // Opens the git directory found above. The error shows that path without its trailing slash.
    if (int rc = git_repository_open(&repo, found.buf.ptr); rc < 0)
        return std::unexpected(last_error(rc).context(
            fmt::format("opening the git repository at {}", util::shown(without_trailing_slash(found.buf.ptr)))));
    return Repo(repo);
}

Result<fs::path> Repo::workdir() const {
    const char* dir = git_repository_workdir(raw());
    // libgit2 returns no working directory for a bare repository.
    if (!dir) return fail("this is a bare git repository; kestrow needs a working tree");
    return without_trailing_slash(dir);
}

bool Repo::is_bare() const { return git_repository_is_bare(raw()) != 0; }

fs::path Repo::git_dir() const { return without_trailing_slash(git_repository_path(raw())); }

fs::path Repo::common_dir() const { return without_trailing_slash(git_repository_commondir(raw())); }

namespace {

using RepoHandle = Owned<git_repository, git_repository_free>;
using Index = Owned<git_index, git_index_free>;

// The main repository of a linked worktree, when it has a working tree that exists; none otherwise.
RepoHandle main_of_worktree(git_repository* repo) {
    if (!git_repository_is_worktree(repo)) return nullptr;
    git_repository* main = nullptr;
    // A linked worktree's common directory is the main repository's git directory. NO_SEARCH opens
    // exactly that directory, without walking up.
    if (git_repository_open_ext(&main, git_repository_commondir(repo), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
        return nullptr;
    RepoHandle handle(main);
    const char* tree = git_repository_workdir(main);
    std::error_code ec;
    // A bare main repository, or one whose working tree is gone, gives none. Callers then fall
    // back to the linked worktree itself.
    if (!tree || !fs::is_directory(tree, ec)) return nullptr;
    return handle;
}

// The first path at or under `.kestrow` in the repository's index; none when nothing there is tracked
// or the index cannot be read.
std::optional<std::string> tracked_kestrow_path(git_repository* repo) {
    git_index* i = nullptr;
    if (git_repository_index(&i, repo) < 0) return std::nullopt;
    Index index(i);
    constexpr std::string_view dir = ".kestrow";
    std::size_t pos = 0;
    // Entries are sorted by path, and find_prefix gives the first one starting with ".kestrow"; a
    // failure means there is none. The loop also meets other names with that prefix, such as
    // ".kestrow-old/a", and steps past them until a path no longer starts with it.
    if (git_index_find_prefix(&pos, index.get(), ".kestrow") < 0) return std::nullopt;
    for (; pos < git_index_entrycount(index.get()); ++pos) {
        const git_index_entry* e = git_index_get_byindex(index.get(), pos);
        const std::string_view path = e ? e->path : "";
        if (!path.starts_with(dir)) break;
        // ".kestrow" itself, tracked as a file, counts, and so does ".kestrow/config.toml".
        // ".kestrowx" does not.
        if (path.size() == dir.size() || path[dir.size()] == '/') return std::string(path);
    }
    return std::nullopt;
}

}  // namespace

Result<fs::path> Repo::data_root() const {
    // In a linked worktree, the settings and the log belong to the main working tree, so every
    // worktree of one repository shares them.
    if (auto main = main_of_worktree(raw())) return without_trailing_slash(git_repository_workdir(main.get()));
    return workdir();
}

Result<fs::path> Repo::kestrow_dir() const {
    auto main = main_of_worktree(raw());
    // The index checked is the owner's: the main repository's in a linked worktree, otherwise this
    // one's.
    git_repository* owner = main ? main.get() : raw();
    const fs::path root =
        TRY(main ? Result<fs::path>(without_trailing_slash(git_repository_workdir(owner))) : workdir());
    // A tracked path makes the call fail even though the directory itself could be named.
    if (auto tracked = tracked_kestrow_path(owner))
        return fail(
            "git tracks {}, but kestrow's files never belong in the repository — untrack them with "
            "`git rm -r --cached .kestrow` and commit",
            utf8::lossy(*tracked));
    return root / ".kestrow";
}

Result<std::optional<std::string>> Repo::head_sha() const {
    git_reference* r = nullptr;
    if (int rc = git_repository_head(&r, raw()); rc < 0) {
        // A repository with no commit yet, or with no HEAD, gives no sha instead of an error.
        if (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND) return std::optional<std::string>();
        return std::unexpected(last_error(rc).context("reading HEAD"));
    }
    Reference ref(r);
    git_object* o = nullptr;
    // Peeling follows HEAD's reference down to the commit it names.
    if (int rc = git_reference_peel(&o, ref.get(), GIT_OBJECT_COMMIT); rc < 0) return git_fail(rc);
    Object commit(o);
    return std::optional<std::string>(oid_text(git_object_id(commit.get())));
}

bool Repo::has_commit(std::string_view id) const {
    auto oid = parse_oid(id);
    // Only the object index is asked: reading the commit would map the pack around every old commit
    // looked up, and a full commit id names no object of another kind.
    return oid && holds(raw(), *oid).value_or(false);
}

Result<bool> Repo::reachable_from_head(std::string_view id) const {
    auto head = TRY(head_sha());
    if (!head) return false;
    // Equal text answers at once, without parsing. It also covers HEAD itself, which the graph
    // check below would not count.
    if (*head == id) return true;
    auto head_oid = parse_oid(*head);
    auto oid = parse_oid(id);
    if (!head_oid || !oid) return false;
    // An id naming no commit in the database is simply not reachable, instead of making the graph
    // check fail.
    if (!lookup_commit(raw(), *oid)) return false;
    // git_graph_descendant_of returns 1 when HEAD descends from the commit and 0 when it does not;
    // a commit is not its own descendant.
    const int rc = git_graph_descendant_of(raw(), &*head_oid, &*oid);
    if (rc < 0)
        return std::unexpected(last_error(rc).context(fmt::format("checking whether {} is in HEAD's history", id)));
    return rc == 1;
}

namespace {

// Eight hexadecimal digits read at once, into four bytes of `out` unless it is null; false when one is
// none. `Upper`: capital letters count as digits too. Each byte of the word is one character, so a range
// test on all eight is a few additions.
template <bool Upper>
bool hex_word(const char* text, unsigned char* out) {
    // ONES repeats a byte value into all eight bytes, and HIGH marks the top bit of each byte.
    constexpr std::uint64_t ONES = 0x0101010101010101, HIGH = 0x80 * ONES;
    std::uint64_t x;
    std::memcpy(&x, text, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = std::byteswap(x);
    // A byte of 0x80 or above is no hex digit. Refusing it here also keeps the additions below
    // from carrying into the next byte.
    if (x & HIGH) return false;
    // For characters below 0x80, the high bit of `c + 0x80 - lo` says c >= lo, that of `c + 0x7f - hi` c > hi.
    const auto within = [](std::uint64_t w, std::uint64_t lo, std::uint64_t hi) {
        return (w + (0x80 - lo) * ONES) & ~(w + (0x7f - hi) * ONES) & HIGH;
    };
    // OR-ing in 0x20 lowers capital letters. The digits already have that bit set, so they are
    // unchanged.
    const std::uint64_t digit = within(x, '0', '9'), letter = within(Upper ? x | 0x20 * ONES : x, 'a', 'f');
    // Each byte must be either a digit or a letter, so together they must have every top bit set.
    if ((digit | letter) != HIGH) return false;
    if (!out) return true;
    // A digit's low four bits are its value. A letter's are 1 to 6, and adding 9 gives 10 to 15:
    // 'c' (0x63) is 3 + 9 = 12.
    const std::uint64_t value = (x & 0x0f * ONES) + (letter >> 7) * 9;
    // Each even byte takes its digit as the high half and the next one's as the low half.
    std::uint64_t pairs = ((value << 4) | (value >> 8)) & 0x00ff00ff00ff00ff;
    // For "1f", the byte values 0x01 and 0x0f pair into 0x1f. This line and the next gather the
    // four paired bytes into the low 32 bits, in text order.
    pairs = (pairs | pairs >> 8) & 0x0000ffff0000ffff;
    auto bytes = static_cast<std::uint32_t>(pairs | pairs >> 16);
    if constexpr (std::endian::native == std::endian::big) bytes = std::byteswap(bytes);
    std::memcpy(out, &bytes, sizeof bytes);
    return true;
}

// Whether the text is a full object id (40 digits), read into `out` unless it is null.
template <bool Upper>
bool full_hex_id(std::string_view text, unsigned char* out) {
    // Any other length is refused, a shortened id included.
    if (text.size() != GIT_OID_HEXSZ) return false;
    for (std::size_t i = 0; i < GIT_OID_HEXSZ / 8; ++i)
        if (!hex_word<Upper>(text.data() + 8 * i, out ? out + 4 * i : nullptr)) return false;
    return true;
}

// The commits one walk knows, each once, found by id through an open-addressing index of their places:
// the walk meets every commit of the log, and a node-based table spends most of its time allocating.
class CommitGraph {
public:
    // Marks an empty slot, a node without a pending asked id and the end of a `same` chain.
    static constexpr std::uint32_t NONE = UINT32_MAX;
    struct Node {
        git_oid oid;
        std::uint32_t first_id = NONE;  // the first of the asked ids naming it, until the walk meets it
        std::uint32_t parents_from = 0, parents_to = 0;  // its range of `parents`, when `known`
        // Set when the caller supplied the parents, so the walk takes them from `parents` instead
        // of loading the commit.
        bool known = false;
        // Set when the commit is queued, so the walk visits each commit at most once.
        bool seen = false;
    };

    explicit CommitGraph(std::size_t expected) {
        nodes_.reserve(expected);
        // The slot count is a power of two, at least 16 and at least twice the expected count, so
        // a mask can replace a modulo. 5 expected gives 16 slots, and 100 gives 256.
        slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * expected)), NONE);
    }

    // The place of the commit, added when new.
    std::uint32_t intern(const git_oid& oid) {
        std::size_t slot = home(oid);
        // Linear probing: the search moves to the next slot, wrapping around, until it finds the
        // id or an empty slot.
        for (; slots_[slot] != NONE; slot = (slot + 1) & (slots_.size() - 1))
            if (std::memcmp(nodes_[slots_[slot]].oid.id, oid.id, GIT_OID_RAWSZ) == 0) return slots_[slot];
        const auto at = static_cast<std::uint32_t>(nodes_.size());
        // A new node carries only its id. push_back can reallocate, which is why a reference into
        // the nodes must not be held across an intern.
        nodes_.push_back({.oid = oid});
        slots_[slot] = at;
        // At most half full, so a miss ends soon.
        if (2 * nodes_.size() > slots_.size()) grow();
        return at;
    }

    std::uint32_t intern(const ObjectId& id) {
        git_oid oid;
        // ObjectId holds the raw bytes of the id, copied here into a git_oid.
        std::memcpy(oid.id, id.data(), GIT_OID_RAWSZ);
        return intern(oid);
    }

    Node& operator[](std::uint32_t at) { return nodes_[at]; }
    // The known parents of every commit, by place.
    std::vector<std::uint32_t> parents;

private:
    // An object id's leading bytes are already uniformly spread.
    std::size_t home(const git_oid& oid) const {
        std::size_t h;
        // The first sizeof(size_t) bytes of the id, read with memcpy so alignment does not matter,
        // then masked to the table size.
        std::memcpy(&h, oid.id, sizeof h);
        return h & (slots_.size() - 1);
    }

    void grow() {
        // Growing rehashes every node into a table twice the size. A node's place, the value
        // interned ids point to, never changes; only its slot does.
        slots_.assign(2 * slots_.size(), NONE);
        for (std::uint32_t at = 0; at < nodes_.size(); ++at) {
            std::size_t slot = home(nodes_[at].oid);
            while (slots_[slot] != NONE) slot = (slot + 1) & (slots_.size() - 1);
            slots_[slot] = at;
        }
    }

    std::vector<Node> nodes_;
    std::vector<std::uint32_t> slots_;
};

}  // namespace

Result<std::vector<bool>> Repo::reachable_among(const std::vector<std::string_view>& ids,
                                                const std::vector<KnownCommit>& known) const {
    std::vector<std::optional<ObjectId>> read_ids;
    read_ids.reserve(ids.size());
    // An id that does not read as a full hex id becomes none, and none is never reported as
    // reached.
    for (const auto& id : ids) read_ids.push_back(object_id(id));
    // A commit any of whose ids does not read is not known.
    std::vector<ObjectId> parents;
    std::vector<KnownCommitId> read_known;
    for (const auto& commit : known) {
        const auto id = object_id(commit.id);
        if (!id) continue;
        const std::size_t from = parents.size();
        for (const auto& parent : commit.parents)
            if (const auto p = object_id(parent))
                parents.push_back(*p);
            else
                break;
        // The parents count as read only when every one of them did. Otherwise the partial list is
        // dropped and the commit stays out, so the walk loads it from the database. For example,
        // parents {valid id, "zz"} stop at the second.
        if (parents.size() - from == commit.parents.size())
            read_known.push_back({*id, from, parents.size()});
        else
            parents.resize(from);
    }
    return reachable_among(read_ids, read_known, parents);
}

Result<std::vector<bool>> Repo::reachable_among(std::span<const std::optional<ObjectId>> ids,
                                                std::span<const KnownCommitId> known,
                                                std::span<const ObjectId> parents) const {
    // All false to begin with, and the result when HEAD is unborn.
    std::vector<bool> reached(ids.size(), false);
    auto head = TRY(head_sha());
    if (!head) return reached;
    constexpr std::uint32_t NONE = CommitGraph::NONE;
    // Mostly the known commits and their parents are the ids asked about.
    CommitGraph graph(ids.size() + 1);
    // Each wanted commit holds the first of its ids; `same` chains the other ids naming that commit.
    std::vector<std::uint32_t> same(ids.size(), NONE);
    std::size_t wanted = 0;
    // Going backwards leaves the lowest index in first_id, with `same` linking to the higher ones.
    // If ids 0 and 2 name one commit, first_id is 0, same[0] is 2 and same[2] is NONE.
    for (std::size_t i = ids.size(); i-- > 0;) {
        if (!ids[i]) continue;
        auto& node = graph[graph.intern(*ids[i])];
        if (node.first_id == NONE)
            ++wanted;
        else
            same[i] = node.first_id;
        node.first_id = static_cast<std::uint32_t>(i);
    }
    // When no asked id reads, no walk takes place and HEAD is not parsed.
    if (wanted == 0) return reached;
    const git_oid head_oid = TRY_CTX(parse_oid(*head), "reading HEAD");

    // The first entry for a commit counts.
    graph.parents.reserve(known.size() + known.size() / 8);
    for (const auto& commit : known) {
        const std::uint32_t at = graph.intern(commit.id);
        // A commit listed twice keeps the parents of its first entry.
        if (graph[at].known) continue;
        const auto from = static_cast<std::uint32_t>(graph.parents.size());
        for (std::size_t p = commit.parents_from; p < commit.parents_to; ++p)
            graph.parents.push_back(graph.intern(parents[p]));
        // The node is fetched only after its parents are interned, since interning can move the
        // nodes.
        auto& node = graph[at];
        node.known = true;
        node.parents_from = from;
        node.parents_to = static_cast<std::uint32_t>(graph.parents.size());
    }

    // Breadth first from HEAD, over every commit it reaches (as a walk would), until each id is found.
    std::vector<std::uint32_t> queue{graph.intern(head_oid)};
    // A node is marked seen when it is queued, not when it is visited, so it can never enter the
    // queue twice.
    graph[queue.front()].seen = true;
    queue.reserve(known.size() + 1);
    const auto visit = [&](std::uint32_t parent) {
        if (auto& node = graph[parent]; !node.seen) {
            node.seen = true;
            queue.push_back(parent);
        }
    };
    // The vector doubles as a FIFO queue: it grows while the index reads it. The walk ends as soon
    // as every wanted commit is found.
    for (std::size_t i = 0; i < queue.size() && wanted > 0; ++i) {
        auto& node = graph[queue[i]];
        if (node.first_id != NONE) {
            // Every asked id naming this commit is marked. Clearing first_id makes the commit
            // count only once against `wanted`.
            for (std::uint32_t id = node.first_id; id != NONE; id = same[id]) reached[id] = true;
            node.first_id = NONE;
            --wanted;
        }
        if (node.known) {
            for (std::uint32_t p = node.parents_from; p < node.parents_to; ++p) visit(graph.parents[p]);
            continue;
        }
        // A commit whose parents were not supplied is loaded; failing to load it fails the whole
        // call.
        Commit commit = TRY_CTX(lookup_commit(raw(), node.oid), "walking HEAD's history");
        // Interning may move the nodes: `node` is not used past here.
        for (unsigned p = 0; p < git_commit_parentcount(commit.get()); ++p)
            visit(graph.intern(*git_commit_parent_id(commit.get(), p)));
    }
    return reached;
}

Result<CommitMeta> Repo::commit_meta(std::string_view id) const {
    const git_oid oid = TRY_CTX(parse_oid(id), fmt::format("bad sha {}", id));
    Commit commit = TRY_CTX(lookup_commit(raw(), oid), fmt::format("no commit {}", id));
    CommitMeta meta;
    meta.sha = oid_text(git_commit_id(commit.get()));
    const char* message = git_commit_message(commit.get());
    // A message that is not valid UTF-8 is not copied.
    if (message && utf8::valid(message)) meta.message = message;
    const git_signature* author = git_commit_author(commit.get());
    // Name "dev" with email "dev@host" gives "dev <dev@host>". An empty or invalid email gives the
    // name alone, and a missing or invalid name gives "unknown".
    const std::string name = author && author->name && utf8::valid(author->name) ? author->name : "unknown";
    const char* email = author ? author->email : nullptr;
    if (email && *email && utf8::valid(email))
        meta.author = fmt::format("{} <{}>", name, email);
    else
        meta.author = name;
    const unsigned count = git_commit_parentcount(commit.get());
    for (unsigned i = 0; i < count; ++i) meta.parents.push_back(oid_text(git_commit_parent_id(commit.get(), i)));
    // git_commit_time is the committer time, in seconds since the epoch.
    meta.committed_at = static_cast<std::int64_t>(git_commit_time(commit.get()));
    return meta;
}

Result<std::vector<event::CommitFile>> Repo::file_changes(std::string_view id, const ExcerptFilter& filter) const {
    // Three lines of context and shortened ids, which are the form excerpts show.
    Diff diff = TRY(first_parent_diff(raw(), id, 3, true));
    git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
    find.flags = GIT_DIFF_FIND_RENAMES;
    (void)git_diff_find_similar(diff.get(), &find);  // without rename detection the diff still serves

    std::vector<event::CommitFile> files;
    const std::size_t count = git_diff_num_deltas(diff.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        if (!delta) continue;
        // The new path is taken first and the old one as a fallback. Both are stored through
        // path_text.
        const char* raw_path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
        if (!raw_path) continue;
        event::CommitFile file;
        file.path = path_text(raw_path);
        file.status = status_of(delta->status);

        git_patch* p = nullptr;
        // When the patch cannot be built it stays null. The counts then keep their defaults, and
        // the file gets no excerpt.
        Patch patch(git_patch_from_diff(&p, diff.get(), i) < 0 ? nullptr : p);
        if (patch) {
            std::size_t context = 0, adds = 0, dels = 0;
            if (git_patch_line_stats(&context, &adds, &dels, patch.get()) == 0) {
                file.added = adds;
                file.removed = dels;
            }
        }
        // The excerpt is withheld when the diff or either blob is binary, the redaction filter
        // refuses the path, git ignores the path or there is no patch. The file is still listed
        // with its counts.
        const bool withheld = (delta->flags & GIT_DIFF_FLAG_BINARY) != 0 || blob_is_binary(raw(), delta->new_file.id) ||
                              blob_is_binary(raw(), delta->old_file.id) || !filter.allows(file.path) ||
                              ignored(raw(), raw_path) || !patch;
        if (!withheld) file.diff_excerpt = excerpt_from_patch(patch.get());
        files.push_back(std::move(file));
    }
    sort_by_path(files);
    return files;
}

Result<CommitDiff> Repo::commit_diff(std::string_view id) const {
    // With no context lines, a patch holds only changed lines, which is all added_lines needs.
    Diff diff = TRY(first_parent_diff(raw(), id, 0, false));
    CommitDiff result;
    const std::size_t count = git_diff_num_deltas(diff.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        // Deleted files add no lines and have no new blob, so they are left out.
        if (!delta || !delta->new_file.path || delta->status == GIT_DELTA_DELETED) continue;
        CommitFileDiff file;
        file.path = path_text(delta->new_file.path);
        git_patch* p = nullptr;
        Patch patch(git_patch_from_diff(&p, diff.get(), i) < 0 ? nullptr : p);
        file.added = added_lines(patch.get());
        // committed_readable tells an empty file, which has no lines but is readable, from a blob
        // that could not be read as text.
        if (auto lines = committed_lines(raw(), delta->new_file.id)) {
            file.committed = std::move(*lines);
            file.committed_readable = true;
        }
        result.files.push_back(std::move(file));
    }
    sort_by_path(result.files);
    return result;
}

std::expected<std::string, Unresolved> Repo::resolve_commit(std::string_view revision) const {
    git_object* o = nullptr;
    // The flag is false when the revision names nothing at all.
    if (int rc = git_revparse_single(&o, raw(), std::string(revision).c_str()); rc < 0)
        return std::unexpected(Unresolved{false, last_error(rc)});
    Object object(o);
    git_object* c = nullptr;
    // A tag peels to its commit. An object that does not peel to a commit sets the flag to true.
    if (int rc = git_object_peel(&c, object.get(), GIT_OBJECT_COMMIT); rc < 0)
        return std::unexpected(Unresolved{true, last_error(rc)});
    Object commit(c);
    return oid_text(git_object_id(commit.get()));
}

Result<std::vector<WalkedCommit>> Repo::first_parent_walk(std::string_view from, std::size_t limit,
                                                          const std::function<Step(const WalkedCommit&)>& take) const {
    git_oid oid = TRY(parse_oid(from));
    std::vector<WalkedCommit> walked;
    // A limit of 0 gives an empty walk, and no commit is looked up.
    while (walked.size() < limit) {
        const std::string id = oid_text(&oid);
        Commit commit = TRY_CTX(lookup_commit(raw(), oid), fmt::format("no commit {}", id));
        WalkedCommit here{id, static_cast<std::int64_t>(git_commit_time(commit.get()))};
        // Without a callback, every commit is taken.
        const Step step = take ? take(here) : Step::Take;
        if (step == Step::Stop) break;
        walked.push_back(std::move(here));
        // The walk also ends at a root commit or at a shallow boundary.
        if (step == Step::TakeAndStop || !has_first_parent(raw(), commit.get())) break;
        git_oid_cpy(&oid, git_commit_parent_id(commit.get(), 0));
    }
    return walked;
}

Result<std::optional<std::string>> Repo::blob_at(std::string_view commit_id, std::string_view path) const {
    const git_oid oid = TRY(parse_oid(commit_id));
    Commit commit = TRY(lookup_commit(raw(), oid));
    git_tree* t = nullptr;
    if (int rc = git_commit_tree(&t, commit.get()); rc < 0) return git_fail(rc);
    Tree tree(t);
    git_tree_entry* e = nullptr;
    // A path missing from the tree gives none, not an error; only a bad id, commit or tree fails.
    if (git_tree_entry_bypath(&e, tree.get(), std::string(path).c_str()) < 0) return std::optional<std::string>();
    TreeEntry entry(e);
    // A path naming a tree or a submodule gives none.
    if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return std::optional<std::string>();
    git_blob* b = nullptr;
    if (git_blob_lookup(&b, raw(), git_tree_entry_id(entry.get())) < 0) return std::optional<std::string>();
    Blob blob(b);
    std::string bytes(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                      static_cast<std::size_t>(git_blob_rawsize(blob.get())));
    // Content that is not valid UTF-8 gives none.
    if (!utf8::valid(bytes)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(bytes));
}

Result<std::optional<std::string>> Repo::note_for(std::string_view notes_ref, std::string_view commit) const {
    git_oid oid;
    if (int rc = git_oid_fromstrn(&oid, commit.data(), commit.size()); rc < 0)
        return std::unexpected(last_error(rc).context(fmt::format("`{}` is not a commit id", commit)));
    git_note* n = nullptr;
    if (int rc = git_note_read(&n, raw(), std::string(notes_ref).c_str(), &oid); rc < 0) {
        // A commit without a note gives none; other read errors fail with the ref and commit
        // named.
        if (rc == GIT_ENOTFOUND) return std::optional<std::string>();
        return std::unexpected(last_error(rc).context(fmt::format("reading {} for {}", notes_ref, commit)));
    }
    Note note(n);
    const char* message = git_note_message(note.get());
    // A note without a message gives an empty string.
    return std::optional<std::string>(message ? message : "");
}

bool Repo::is_ignored(std::string_view path) const {
    std::string rel(path);
    // An absolute path must lie inside the working tree and is made relative to it. A bare
    // repository has no tree, so the answer is false.
    if (!rel.empty() && rel.front() == '/') {
        const char* dir = git_repository_workdir(raw());
        if (!dir) return false;
        const std::string_view top(dir);  // ends with "/"
        // An absolute path outside the working tree is never reported as ignored.
        if (!rel.starts_with(top)) return false;
        rel.erase(0, top.size());
    }
    // An empty path, including the working tree's own root once made relative, is not ignored.
    if (rel.empty()) return false;
    return ignored(raw(), rel);
}

// Capital hex digits are accepted, and nothing is written.
bool is_full_id(std::string_view text) { return full_hex_id<true>(text, nullptr); }

std::optional<ObjectId> object_id(std::string_view text) {
    ObjectId id;
    if (!full_hex_id<true>(text, id.data())) return std::nullopt;
    return id;
}

// Only lowercase digits are accepted here, so an id in capitals is refused, while object_id reads
// it.
std::optional<ObjectId> lower_object_id(std::string_view text) {
    ObjectId id;
    if (!full_hex_id<false>(text, id.data())) return std::nullopt;
    return id;
}

void ConfigFree::operator()(git_config* cfg) const { git_config_free(cfg); }

Result<Config> open_config_file(const std::filesystem::path& file) {
    git_config* raw = nullptr;
    // Opens the file as a standalone configuration, outside any repository.
    if (const int rc = git_config_open_ondisk(&raw, file.c_str()); rc < 0) return std::unexpected(last_error(rc));
    return Config(raw);
}

}  // namespace kestrow::gitrepo
