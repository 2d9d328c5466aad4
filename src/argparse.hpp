// A declarative command-line parser: a tree of commands with flags, options and positionals, parsed
// into matches, and its help, usage and error screens rendered as plain text in one fixed layout.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::argparse {

enum class ValueKind { Text, U32 };

// One flag, option or positional. Build with `flag`, `option` or `positional` and refine with the setters.
struct Arg {
    std::string id;          // the key in the matches
    std::string long_name;   // without "--"; empty for a positional
    char short_name = 0;     // 0: none
    std::string value_name;  // empty for a flag
    std::string help;
    bool is_positional = false;
    bool is_required = false;
    bool takes_several = false;  // a positional that takes more than one value
    bool is_trailing = false;    // once its first value is read, every later argument is another value
    std::optional<std::string> default_value;
    ValueKind kind = ValueKind::Text;
    std::vector<std::string> conflicting;   // ids; the conflict holds in both directions
    std::vector<std::string> required_ids;  // ids that must be given with this one

    Arg& short_(char c) {
        short_name = c;
        return *this;
    }
    Arg& required() {
        is_required = true;
        return *this;
    }
    Arg& several() {
        takes_several = true;
        return *this;
    }
    Arg& trailing() {
        is_trailing = true;
        takes_several = true;
        return *this;
    }
    Arg& default_(std::string value) {
        default_value = std::move(value);
        return *this;
    }
    Arg& u32() {
        kind = ValueKind::U32;
        return *this;
    }
    Arg& conflicts_with(std::string other) {
        conflicting.push_back(std::move(other));
        return *this;
    }
    Arg& requires_(std::string other) {
        required_ids.push_back(std::move(other));
        return *this;
    }

    bool takes_value() const { return is_positional || !value_name.empty(); }
};

// A flag named after its id (underscores become hyphens: `for_whom` is `--for-whom`).
Arg flag(std::string id, std::string help);
Arg option(std::string id, std::string value_name, std::string help);
Arg positional(std::string id, std::string value_name, std::string help = {});

// A command. One with subcommands requires one of them, and gets a `help` subcommand after them.
struct Command {
    std::string name;
    std::string about;
    std::string long_about;  // empty: the command has no long help of its own
    std::optional<std::string> version;
    std::vector<Arg> args;
    std::vector<Command> subcommands;
};

// What one command's part of the command line gave, and the chosen subcommand's own matches.
class Matches {
public:
    // Given on the command line (a default does not count).
    bool given(std::string_view id) const { return order_.contains(id); }
    bool flag(std::string_view id) const { return given(id); }
    // The first value (given, or the default), if any.
    std::optional<std::string> value(std::string_view id) const;
    std::vector<std::string> values(std::string_view id) const;
    const std::optional<std::string>& subcommand_name() const { return sub_name_; }
    const Matches* subcommand() const { return sub_.get(); }

private:
    friend class Parser;
    std::map<std::string, std::vector<std::string>, std::less<>> values_;
    std::map<std::string, std::size_t, std::less<>> order_;  // where each given argument first appeared
    std::optional<std::string> sub_name_;
    std::shared_ptr<Matches> sub_;
};

// The end of a run the parser decides itself: help or version text (code 0), a usage error or the
// help shown for a missing subcommand (code 2).
struct Exit {
    int code = 2;
    std::string text;
};

// `argv[0]` is the program's name and is ignored: every text calls the program by the root's name.
std::expected<Matches, Exit> parse(const Command& root, const std::vector<std::string>& argv);

// `path` names the commands from the root down to `command`, both included.
std::string usage(const Command& command, const std::vector<std::string>& path);
std::string help(const Command& command, const std::vector<std::string>& path, bool long_help);
// "error: …", an optional tip, the usage line and the pointer to --help, as one screen.
std::string error_screen(std::string_view description, const std::optional<std::string>& tip,
                         std::string_view usage_line);

// A whole decimal number from 0 to 4294967295: digits only, no sign, no blanks.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Jaro similarity of two texts, 0 to 1; names above 0.7 count as similar.
double similarity(std::string_view a, std::string_view b);

}  // namespace kestrow::argparse
