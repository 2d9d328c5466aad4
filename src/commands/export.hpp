// Writes the log or the report as JSON or Markdown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config.hpp"
#include "ctx.hpp"
#include "error.hpp"
#include "event.hpp"
#include "page/model.hpp"

namespace kestrow::commands::export_ {

// What `export` was given.
struct Args {
    std::optional<std::string> path;
    bool report = false, md = false;
};

// The raw export: a faithful copy of the log with its chain root.
struct Export {
    std::uint32_t version = 1;
    std::string exported_at;
    std::optional<event::IntentPayload> intent;  // the newest intent event's payload
    std::optional<std::string> intent_md;        // `.kestrow/intent.md`, when readable as UTF-8 text
    kestrow::config::Config config;
    std::string root;
    std::vector<event::Event> events;

    event::OrderedJson to_json() const;
};

struct ReportProject {
    std::string name, headline, what, for_whom;
    std::vector<std::string> tools;
    std::string status, status_source;
    std::optional<std::string> delivered_url, screenshot;
};

struct ReportSpan {
    std::optional<std::string> first, last;
    std::uint64_t days_active = 0;
};

struct ReportAttribution {
    std::uint64_t ai_pct = 0, accepted_pct = 0, reworked_pct = 0, human_pct = 0;
    std::uint64_t ai_lines = 0, accepted_unchanged = 0, human_reworked = 0, human_lines = 0, total_lines = 0;
    std::uint64_t covered_commits = 0, uncovered_commits = 0;
};

struct ReportDecision {
    std::string ts, text;
};

struct ReportMoment {
    std::string title, kind, body;
    bool generated = false;
};

struct ReportRecord {
    std::uint64_t chained_events = 0, rewritten_commits = 0;
    std::string root;
    std::uint64_t hidden_sessions = 0;
    bool verified = false;  // the badge carries published facts
};

// The report the project page shows, stamped with the export time.
struct Report {
    std::uint32_t version = 1;
    std::string kind = "kestrow.report";
    std::string exported_at;
    ReportProject project;
    ReportSpan span;
    page::Stats stats;
    std::optional<ReportAttribution> attribution;
    std::vector<std::string> highlights;
    std::vector<ReportDecision> decisions;
    std::vector<ReportMoment> moments;
    ReportRecord record;
    std::optional<page::Published> published;

    event::OrderedJson to_json() const;
};

Status run(Ctx& ctx, const std::optional<std::string>& path, bool report, bool md);

// Reads the log, the intent and the settings under the `.kestrow` directory.
Result<Export> build(const std::filesystem::path& kestrow_dir);

// The report of the working tree under root, with the published facts the settings record, and the
// at-a-glance line on AI use that the Markdown shows.
Result<std::pair<Report, std::string>> build_report_with_line(const std::filesystem::path& root);

// The line attribution as shares of every line that counts.
ReportAttribution attribution_of(const page::Ratio& ratio);

std::string report_markdown(const Report& report, std::string_view ai_line);

// "%-d %b %Y" of an RFC 3339 time, as the page shows days: in UTC; any other text comes back unchanged.
std::string day(std::string_view ts);

}  // namespace kestrow::commands::export_
