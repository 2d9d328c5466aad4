// The program's only window on the git repository: one libgit2 handle per run, read only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "error.hpp"
#include "event/payload.hpp"

struct git_config;
struct git_repository;
struct git_patch;

namespace re2 {
class RE2;
}

namespace kestrow::gitrepo {

// A libgit2 object freed by its own free function.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// A full object id: exactly 40 hexadecimal digits, either case.
bool is_full_id(std::string_view text);

// An object id's twenty bytes.
using ObjectId = std::array<unsigned char, 20>;
// The id a full object id names; nothing for any other text.
std::optional<ObjectId> object_id(std::string_view text);
// The same for an id written as the repository writes it, in lower case; nothing for any other text.
std::optional<ObjectId> lower_object_id(std::string_view text);

// A commit and its parents as the caller already knows them, without reading the repository.
struct KnownCommit {
    std::string_view id;
    std::span<const std::string_view> parents;
};
// The same read into ids, its parents a range of a list given beside.
struct KnownCommitId {
    ObjectId id;
    std::size_t parents_from = 0, parents_to = 0;
};

// libgit2's own message for this thread's last failure, or "libgit2 error {code}".
Error last_error(int code);

// A libgit2 configuration object, freed with its owner.
struct ConfigFree {
    void operator()(git_config* cfg) const;
};
using Config = std::unique_ptr<git_config, ConfigFree>;

// One configuration file on its own (no other levels), with libgit2's error text on failure.
Result<Config> open_config_file(const std::filesystem::path& file);

struct CommitMeta {
    std::string sha;      // 40 lowercase hex digits
    std::string message;  // "" when not valid UTF-8
    std::string author;   // "{name} <{email}>", the name alone without a usable email
    std::vector<std::string> parents;
    std::int64_t committed_at = 0;  // committer time, Unix seconds
};

struct CommitFileDiff {
    std::string path;                    // relative to the working tree, "/" separators
    std::vector<std::string> added;      // lines added against the first parent, line ends removed
    std::vector<std::string> committed;  // the file's lines as committed
    // False when the committed blob could not be read as text (binary, invalid UTF-8 or not
    // loadable): then `committed` is empty and says nothing about the file's content.
    bool committed_readable = false;
};

struct CommitDiff {
    std::vector<CommitFileDiff> files;  // sorted by path, bytewise
};

// The compiled `privacy.redact` patterns. An empty filter allows everything.
class ExcerptFilter {
public:
    ExcerptFilter() = default;
    // Compiles the patterns in order; the first that does not compile fails the whole call with
    // "privacy.redact pattern `{}` is not a valid regex" over the compiler's error.
    static Result<ExcerptFilter> make(const std::vector<std::string>& patterns);
    // A filter that allows nothing: used where redaction must fail closed.
    static ExcerptFilter deny_all();

    // False as soon as one pattern matches anywhere in the text (unanchored search).
    bool allows(std::string_view text) const;
    bool empty() const { return patterns_.empty() && !deny_all_; }

private:
    std::vector<std::shared_ptr<const re2::RE2>> patterns_;
    bool deny_all_ = false;
};

// The first hunk header of a rendered patch and at most 19 lines after it, without the file
// header and without a final newline; none when the patch cannot be rendered as UTF-8 text or
// has no hunk.
std::optional<std::string> excerpt_from_patch(git_patch* patch);

// One commit of a first-parent walk.
struct WalkedCommit {
    std::string id;
    std::int64_t committed_at = 0;
};

// Why a revision text did not resolve to a commit.
struct Unresolved {
    bool names_object = false;  // true: it names an object that is not (and does not peel to) a commit
    Error error;                // libgit2's own error
};

// Owns one opened libgit2 repository. Move-only.
class Repo {
public:
    // Operations named by the repository-access design ------------------------------------------

    // Walks up from `dir` (no ceiling, crossing file systems) and opens the repository found.
    // Fails with "not inside a git repository ({}): run `git init` first"; a repository found but
    // not openable (an extension libgit2 lacks) fails with "opening the git repository at {}".
    static Result<Repo> discover(const std::filesystem::path& dir);

    // The working tree (without a trailing separator); fails for a bare repository with
    // "this is a bare git repository; kestrow needs a working tree".
    Result<std::filesystem::path> workdir() const;

    // The id HEAD resolves to; none for an unborn or missing HEAD; other failures carry "reading HEAD".
    Result<std::optional<std::string>> head_sha() const;
    // Whether the text is the full id of an object this repository holds, as a commit id recorded in the log
    // is when the commit was not collected; the object's kind is not read. Never fails.
    bool has_commit(std::string_view id) const;
    // True for HEAD itself or an ancestor; false for an unborn HEAD or an id that does not resolve.
    Result<bool> reachable_from_head(std::string_view id) const;
    // Which of `ids` HEAD is or descends from (`reached[i]` answers for `ids[i]`), found in one walk
    // from HEAD (which stops as soon as every id is found). Ids that do not resolve are never reached;
    // an unborn HEAD reaches none. Fails when HEAD or the ancestry cannot be read. `known` may give the
    // parents of commits already known (by full lower-case id): a commit never changes, so those commits
    // are not read from the repository, only the ones it lacks; the first entry for a commit counts.
    Result<std::vector<bool>> reachable_among(const std::vector<std::string_view>& ids,
                                              const std::vector<KnownCommit>& known) const;
    // The same with the ids read already (by `object_id`), each text once: an id of none is never reached.
    Result<std::vector<bool>> reachable_among(std::span<const std::optional<ObjectId>> ids,
                                              std::span<const KnownCommitId> known,
                                              std::span<const ObjectId> parents) const;
    // Fails with "bad sha {}" or "no commit {}".
    Result<CommitMeta> commit_meta(std::string_view id) const;
    // The commit's files against its first parent, with rename detection and diff excerpts
    // (none for binary, redacted or git-ignored paths). Sorted by path.
    Result<std::vector<event::CommitFile>> file_changes(std::string_view id, const ExcerptFilter& filter) const;
    // Added and committed lines per file, for attribution. Deleted files are left out.
    Result<CommitDiff> commit_diff(std::string_view id) const;

    // Further services for the recording commands --------------------------------------------------

    bool is_bare() const;
    // The repository's own git directory (for a linked worktree, its private one).
    std::filesystem::path git_dir() const;
    // The directory shared by all worktrees: it holds `hooks/`, `info/exclude` and the config.
    std::filesystem::path common_dir() const;

    // The working tree whose `.kestrow` holds the repository's one log: for a linked worktree, the main
    // working tree when the main repository has one and it exists; otherwise this working tree. Fails like
    // `workdir`.
    Result<std::filesystem::path> data_root() const;
    // `.kestrow` under `data_root`. Fails when git tracks `.kestrow` or anything in it there: a tracked
    // file (a link in a cloned repository, say) would send the log outside the working tree.
    Result<std::filesystem::path> kestrow_dir() const;

    // Resolves a revision as git does (full or short id, branch, tag, HEAD~2, ...) and peels it to
    // a commit; returns the commit's full lower-case id.
    std::expected<std::string, Unresolved> resolve_commit(std::string_view revision) const;

    // `from` and its first parents, newest first, at most `limit` commits. `take` sees each commit in
    // turn and decides whether it is kept and whether the walk goes on. The boundary of a shallow
    // history counts as a root. Fails with libgit2's error when `from` is not an object id, and with
    // "no commit {}" when a commit is missing.
    enum class Step { Take, TakeAndStop, Stop };
    Result<std::vector<WalkedCommit>> first_parent_walk(
        std::string_view from, std::size_t limit, const std::function<Step(const WalkedCommit&)>& take = nullptr) const;

    // The text of the file at `path` (relative, "/" separators) in the commit's tree; none when
    // the path is absent, is not a blob, or its bytes are not valid UTF-8. Fails with libgit2's
    // error for an id that is not a commit of this repository.
    Result<std::optional<std::string>> blob_at(std::string_view commit, std::string_view path) const;

    // The message bytes of the note on `commit` under `notes_ref` (e.g. "refs/notes/ai"), as
    // stored (not checked for UTF-8); none when the ref or the note does not exist. Fails with
    // "`{commit}` is not a commit id" when the text is no object id (at most 40 hex digits) and
    // with "reading {notes_ref} for {commit}" on any other failure, libgit2's error beneath.
    Result<std::optional<std::string>> note_for(std::string_view notes_ref, std::string_view commit) const;

    // Whether git's ignore rules ignore the path: relative to the working tree with "/"
    // separators, or absolute inside it. An error of the test counts as not ignored.
    bool is_ignored(std::string_view path) const;

    // The libgit2 handle, for the few readers that need a call not wrapped here. Owned by this Repo.
    git_repository* raw() const { return repo_.get(); }

private:
    struct Free {
        void operator()(git_repository* r) const;
    };
    explicit Repo(git_repository* repo) : repo_(repo) {}
    std::unique_ptr<git_repository, Free> repo_;
};

// Initialises libgit2 once per process (idempotent) and declares the repository extensions
// this program accepts ("worktreeconfig", "partialclone"). Repo::discover calls it.
void init_libgit2();

}  // namespace kestrow::gitrepo
