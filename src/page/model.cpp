#include "page/model.hpp"

namespace kestrow::page {

using event::or_null;

void to_json(OrderedJson& j, const Project& v) {
    j = OrderedJson::object();
    j["name"] = v.name;
    j["what"] = v.what;
    j["for_whom"] = v.for_whom;
    j["tools"] = v.tools;
    j["delivered_url"] = or_null(v.delivered_url);
    j["screenshot"] = or_null(v.screenshot);
    j["first_ts"] = or_null(v.first_ts);
    j["last_ts"] = or_null(v.last_ts);
    j["status"] = v.status;
    j["status_source"] = v.status_source;
}

void to_json(OrderedJson& j, const Stats& v) {
    j = OrderedJson::object();
    j["commits"] = v.commits;
    j["decisions"] = v.decisions;
    j["ai_sessions"] = v.ai_sessions;
    j["days_active"] = v.days_active;
}

void to_json(OrderedJson& j, const TimelineEntry& v) {
    j = OrderedJson::object();
    j["id"] = v.id;
    j["ts"] = v.ts;
    j["kind"] = v.kind;
    j["title"] = v.title;
    j["detail"] = or_null(v.detail);
    j["sha"] = or_null(v.sha);
    j["x"] = v.x;
}

void to_json(OrderedJson& j, const Ratio& v) {
    j = OrderedJson::object();
    j["ai_lines"] = v.ai_lines;
    j["accepted_unchanged"] = v.accepted_unchanged;
    j["human_reworked"] = v.human_reworked;
    j["human_lines"] = v.human_lines;
    j["covered_commits"] = v.covered_commits;
    j["uncovered_commits"] = v.uncovered_commits;
}

void to_json(OrderedJson& j, const Published& v) {
    j = OrderedJson::object();
    j["slug"] = v.slug;
    j["url"] = v.url;
    j["received_at"] = v.received_at;
    j["verify_url"] = v.verify_url;
}

void to_json(OrderedJson& j, const Badge& v) {
    j = OrderedJson::object();
    j["root"] = v.root;
    j["first_ts"] = or_null(v.first_ts);
    j["last_ts"] = or_null(v.last_ts);
    j["published"] = or_null(v.published);
}

std::string pretty(const Stats& v) { return event::dump_pretty(OrderedJson(v)); }
std::string pretty(const Published& v) { return event::dump_pretty(OrderedJson(v)); }

}  // namespace kestrow::page
