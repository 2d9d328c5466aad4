// What the pre-publish preview shows, the actions that change it, and the two interfaces that keep
// it apart from the log (Host) and from the screen (Preview).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ctx.hpp"
#include "error.hpp"
#include "event.hpp"

namespace kestrow::preview {

using event::Event;

enum class ItemKind : std::uint8_t { Commit = 0, Decision = 1, Session = 2 };

struct Item {
    std::string id;
    std::string ts;
    std::string title;
    std::vector<std::string> lines;
    bool hidden = false;
    ItemKind kind = ItemKind::Commit;
};

struct Summary {
    std::optional<std::string> id;
    std::string week_start;
    std::string week_end;
    std::string text;
    std::string generated_by;
    bool edited = false;

    // "{week_start} to {week_end}  (edited by you | generated, {generated_by})"
    std::string heading() const;
};

struct Model {
    std::string project;
    std::vector<Item> items;
    std::vector<Summary> summaries;
    std::size_t hidden_count = 0;
    std::size_t selected = 0;
    std::size_t selected_summary = 0;

    // Reads the log of the working tree at `root`.
    static Result<Model> build(const std::filesystem::path& root);
    static Model from_events(std::string project, const std::vector<Event>& events);

    std::string status_line() const;
    // The counts of the status line, what will be published: "{entries}  ·  {summaries}{hidden}".
    std::string counts() const;
};

enum class Action : std::uint8_t {
    Down = 0,
    Up = 1,
    NextSummary = 2,
    PreviousSummary = 3,
    HideSession = 4,
    EditSummary = 5,
    Publish = 6,
    Abort = 7,
};

enum class Outcome { Publish, Abort, Continue };

// What the preview may do to the log.
class Host {
public:
    virtual ~Host() = default;
    virtual Status hide_session(std::string_view event_id) = 0;
    virtual Status edit_summary(std::string_view summary_id) = 0;
    virtual Result<Model> reload() = 0;
    // A line for the author to read once the preview has closed (a failed edit says why).
    virtual void report(std::string line) { (void)line; }
};

// A front end that shows a model and returns the author's answer (Publish or Abort).
class Preview {
public:
    virtual ~Preview() = default;
    virtual bool is_available() = 0;
    virtual Result<Outcome> run(Host& host, Model model) = 0;
};

// What hiding a session and editing a summary run: `hide` and `summary edit`, handed in by `publish`.
struct Actions {
    std::function<Status(Ctx&, std::string_view event_id)> hide_session;
    std::function<Status(Ctx&, std::string_view summary_id)> edit_summary;
};

// The Host over a working tree's log: runs the actions with their output captured.
class LogHost : public Host {
public:
    LogHost(std::filesystem::path root, LineReader& console, Actions actions)
        : root(std::move(root)), console_(console), actions_(std::move(actions)) {}

    Status hide_session(std::string_view event_id) override;
    Status edit_summary(std::string_view summary_id) override;
    Result<Model> reload() override;
    void report(std::string line) override { lines.push_back(std::move(line)); }

    std::filesystem::path root;
    // The non-blank output lines of the commands run, in order.
    std::vector<std::string> lines;

private:
    LineReader& console_;
    Actions actions_;
};

// Moves the selections or asks the host to change the log; on a failure the model is left as it was.
Result<Outcome> apply(Action action, Model& model, Host& host);

// Replaces the model with a reloaded one, keeping both selections clamped to the new lists.
void replace_keeping_selection(Model& model, Model fresh);

std::optional<std::string> thin_warning(std::uint64_t event_count);
// "YYYY-MM-DD HH:MM"; a text without "T" comes back unchanged.
std::string day(std::string_view ts);
Summary summary_of(const std::vector<Event>& events, const event::SummaryPayload& payload);
std::set<std::string> hidden_ids(const std::vector<Event>& events);

}  // namespace kestrow::preview
