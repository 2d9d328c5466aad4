/*
 * Recovers the first prompt of a Claude Code session from its transcript file. transcript_path
 * turns the working tree, as given and in canonical form, into candidate project directory names,
 * and returns the first one holding "{id}.jsonl" as a regular file. It builds each name in two
 * ways: every character that is not an ASCII letter or digit becomes "-", or only the separators
 * do. user_text and prompt_of pick a non-blank user prompt out of one JSON record. first_user_text
 * scans transcript text already in memory, while lookup streams the file, stops at the first
 * prompt, shortens it and passes it through the redaction filter.
 */
#include "gitai/prompt.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "capture/adapter.hpp"
#include "capture/claude.hpp"
#include "capture/files.hpp"
#include "capture/records.hpp"
#include "utf8.hpp"

namespace kestrow::gitai::prompt {
namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A session id that can only name a file directly inside its project directory.
bool plain_file_name(std::string_view id) {
    // Refusing a leading "." rules out ".", ".." and names such as "..x"; the allowed characters
    // below include no separator.
    if (id.empty() || id.front() == '.') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return ascii_alnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

void push_unique(std::vector<std::string>& list, std::string text) {
    // A linear search is enough: `forms` holds at most two entries and `names` at most four.
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

}  // namespace

std::optional<fs::path> projects_dir() {
    return capture::home_override("KESTROW_CLAUDE_PROJECTS_DIR", ".claude/projects");
}

std::string encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Decoding by code point turns a multibyte character into a single "-": "/tmp/ü" becomes
        // "-tmp--". A byte that does not decode also becomes "-", and `i` moves on by the decoded
        // length.
        const auto d = utf8::decode(text, i);
        out += d.ok && ascii_alnum(d.c) ? static_cast<char>(d.c) : '-';
        i += d.len;
    }
    return out;
}

std::string trimmed(const fs::path& path) {
    std::string text = utf8::lossy(path.native());
    std::size_t end = text.size();
    while (end > 0 && is_separator(text[end - 1])) --end;
    if (end > 0) text.resize(end);
    return text;
}

std::optional<fs::path> transcript_path(const fs::path& projects, const fs::path& workdir,
                                        std::string_view session_id) {
    if (!plain_file_name(session_id)) return std::nullopt;

    std::vector<std::string> forms;
    push_unique(forms, trimmed(workdir));
    std::error_code ec;
    // The canonical form is tried too, so a working tree reached through a symlink still finds
    // transcripts named after its real path. When canonical fails, only the form as given is used.
    if (const fs::path real = fs::canonical(workdir, ec); !ec) push_unique(forms, trimmed(real));

    std::vector<std::string> names;
    for (const auto& form : forms) {
        // Both naming schemes are tried for each form: "/home/a.b" gives "-home-a-b" from encode
        // and "-home-a.b" from replacing only the separators.
        push_unique(names, encode(form));
        std::string replaced = form;
        std::replace_if(replaced.begin(), replaced.end(), is_separator, '-');
        push_unique(names, std::move(replaced));
    }

    const std::string file = std::string(session_id) + ".jsonl";
    for (const auto& name : names) {
        // A relative working tree could name "." or ".."; never leave the transcripts directory.
        if (name.empty() || name == "." || name == "..") continue;
        fs::path candidate = projects / name / file;
        // An error while checking a candidate counts as not found, and the next name is tried.
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> user_text(const nlohmann::json& record) {
    const std::string* type = capture::text_member(record, "type");
    if (!type || *type != "user") return std::nullopt;
    // Records flagged "isMeta" are never taken as prompts, even when they have the "user" type.
    if (const auto* meta = capture::member(record, "isMeta"); meta && meta->is_boolean() && meta->get<bool>())
        return std::nullopt;
    const auto* message = capture::member(record, "message");
    const auto* content = message ? capture::member(*message, "content") : nullptr;
    if (!content) return std::nullopt;
    if (content->is_string()) return content->get<std::string>();
    if (!content->is_array()) return std::nullopt;
    std::string joined;
    bool first = true;
    for (const auto& part : *content) {
        const std::string* kind = capture::text_member(part, "type");
        const std::string* text = capture::text_member(part, "text");
        // Parts of another kind, or parts without a text, are skipped. An array with no text part
        // yields an empty string, which prompt_of then refuses as blank.
        if (!kind || *kind != "text" || !text) continue;
        if (!first) joined += ' ';
        joined += *text;
        first = false;
    }
    return joined;
}

namespace {

// The prompt of one transcript record when it is a user record with some text.
std::optional<std::string> prompt_of(const nlohmann::json& record) {
    auto text = user_text(record);
    // Whitespace-only text is not a prompt, but a prompt that is kept is returned untrimmed.
    if (!text || utf8::trim(*text).empty()) return std::nullopt;
    return text;
}

std::optional<std::string> prompt_of_line(std::string_view line) {
    auto record = capture::parse_record(utf8::trim(line));
    return record ? prompt_of(*record) : std::nullopt;
}

}  // namespace

std::optional<std::string> first_user_text(std::string_view transcript) {
    while (!transcript.empty()) {
        const std::size_t nl = transcript.find('\n');
        std::string_view line = transcript.substr(0, nl);
        // A final line without "\n" is still read. A CR before the newline is removed so that CRLF
        // transcripts parse like LF ones.
        transcript = nl == std::string_view::npos ? std::string_view{} : transcript.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto text = prompt_of_line(line)) return text;
    }
    return std::nullopt;
}

std::optional<std::string> lookup(const fs::path& projects, const fs::path& workdir, std::string_view session_id,
                                  const gitrepo::ExcerptFilter& filter) {
    const auto path = transcript_path(projects, workdir, session_id);
    if (!path) return std::nullopt;
    // Transcripts run to hundreds of megabytes: stream them and stop at the first prompt.
    std::optional<std::string> found;
    const util::Pick pick = capture::claude::transcript_pick();
    // A null record is skipped. Returning false once a prompt is found stops the reading, so the
    // rest of the file is never read.
    capture::for_each_record(*path, {&pick}, [&](const nlohmann::json* record) {
        if (record) found = prompt_of(*record);
        return !found;
    });
    if (!found) return std::nullopt;
    // The filter checks the shortened text, which is the text that would be logged. shorten may
    // also yield none, and then there is no prompt.
    auto prompt = capture::shorten(*found);
    if (!prompt || !filter.allows(*prompt)) return std::nullopt;
    return prompt;
}

}  // namespace kestrow::gitai::prompt
