#include "commands/note.hpp"

#include <vector>

#include "gitrepo.hpp"
#include "store.hpp"
#include "utf8.hpp"

namespace kestrow::commands::note {
namespace {

std::string without_dashes(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    for (char c : id)
        if (c != '-') out += c;
    return out;
}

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

std::string short_id(std::string_view id) {
    std::string bare = without_dashes(id);
    return bare.size() <= 8 ? bare : bare.substr(bare.size() - 8);
}

Result<event::Event> find_event(const store::Store& store, std::string_view id, std::string_view noun,
                                const std::function<bool(const event::Event&)>& accepts) {
    const std::string text(utf8::trim(id));
    if (text.empty()) return fail("name a {} by its id; `kestrow log` lists them", noun);
    if (auto exact = TRY(store.by_id(text))) return std::move(*exact);

    const std::string tail = without_dashes(utf8::ascii_lower(text));
    std::vector<event::Event> matches;
    for (auto& e : TRY(store.all())) {
        if (!accepts(e)) continue;
        bool by_prefix = e.id.starts_with(text);
        bool by_tail = tail.size() >= 8 && without_dashes(e.id).ends_with(tail);
        if (by_prefix || by_tail) matches.push_back(std::move(e));
    }
    if (matches.size() == 1) return std::move(matches.front());
    if (matches.empty()) return fail("no {} with id `{}` in this log", noun, text);
    return fail("`{}` matches {} {}s; give more of the id", text, matches.size(), noun);
}

Result<event::Event> find_decision(const store::Store& store, std::string_view id) {
    auto found = TRY(find_event(store, id, "decision",
                                [](const event::Event& e) { return e.kind == event::EventKind::Decision; }));
    if (found.kind != event::EventKind::Decision)
        return fail("event `{}` is a {}, not a decision", utf8::trim(id), found.kind);
    return found;
}

Status run(Ctx& ctx, std::string_view text, bool is_private, const std::optional<std::string>& at,
           const std::optional<std::string>& amends) {
    const std::string sentence(utf8::trim(text));
    if (sentence.empty()) return fail("a note needs a sentence: kestrow note \"why you did it that way\"");

    auto store = TRY(ctx.open_store());
    std::optional<std::string> amended;
    if (amends) amended = TRY(find_decision(store, *amends)).id;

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
