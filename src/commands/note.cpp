#include "commands/note.hpp"

#include <vector>

#include "gitrepo.hpp"
#include "lookup.hpp"
#include "store.hpp"
#include "utf8.hpp"

namespace kestrow::commands::note {
namespace {

// The commit a decision is tied to: the revision given with `--at`, else HEAD (none when unborn).
Result<std::optional<std::string>> anchor(const gitrepo::Repo& repo, const std::optional<std::string>& at) {
    if (!at) return repo.head_sha();
    auto resolved = repo.resolve_commit(*at);
    if (resolved) return std::optional<std::string>(*resolved);
    // libgit2's reason for a tree or blob ("can not be peeled ...") says nothing a person can use.
    if (resolved.error().names_object) return fail("`{}` is not a commit", *at);
    Error error = resolved.error().error;
    return std::unexpected(std::move(error).context(fmt::format("no commit `{}` in this repository", *at)));
}

}  // namespace

Status run(Ctx& ctx, std::string_view text, bool is_private, const std::optional<std::string>& at,
           const std::optional<std::string>& amends) {
    const std::string sentence(utf8::trim(text));
    if (sentence.empty()) return fail("a note needs a sentence: kestrow note \"why you did it that way\"");

    auto store = TRY(ctx.open_store());
    std::optional<std::string> amended;
    if (amends) amended = TRY(lookup::find_decision(store, *amends)).id;

    auto repo = TRY(gitrepo::Repo::discover(ctx.cwd));
    auto commit = TRY(anchor(repo, at));

    event::DecisionPayload payload{.text = sentence, .private_ = is_private, .amends = amended};
    auto stored = TRY(store.append_at(event::now_ts(), event::EventKind::Decision, commit,
                                      event::Payload(std::move(payload)).to_value()));

    std::string line = amended ? "amended" : "noted";
    if (stored.commit_sha) line += " at " + stored.commit_sha->substr(0, 7);
    if (is_private) line += " (private, never published)";
    return ctx.say(line);
}

}  // namespace kestrow::commands::note
