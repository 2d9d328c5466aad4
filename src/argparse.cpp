/*
 * Parses a command line against a declared tree of commands and renders the matching help, usage
 * and error screens. `parse` hands the tokens to a Parser. Its `command` walks one command's
 * tokens from index 1 and sends each option through `long_option` or `short_options` to `take` and
 * `store`. It recurses into a chosen subcommand for all remaining tokens, then runs `check` and
 * fills positional defaults. Help, version and usage errors all travel back up as an Exit on the
 * unexpected side of the result. Help is a set of blocks joined by blank lines, each laid out by
 * `short_block` or `long_block`; `options_of` and `subcommands_of` add the implicit help and
 * version entries.
 */
#include "argparse.hpp"

#include <algorithm>

#include "utf8.hpp"

namespace kestrow::argparse {
namespace {

// Only short_block reads it: when one entry's text would run past this column, every text in that
// block moves under its entry.
constexpr std::size_t kWidth = 100;                 // the only width the layout assumes; the terminal is never asked
constexpr std::string_view kIndent = "          ";  // long-help texts stand under their entry, ten spaces in

// One static instance, built once, so its address never changes: `command` recognizes the help
// subcommand by comparing against it. Its positional is trailing, so every token after `help` is
// taken as a name, even one starting with '-'.
const Command& help_subcommand() {
    static const Command help_command = [] {
        Command c;
        c.name = "help";
        c.about = "Print this message or the help of the given subcommand(s)";
        c.args.push_back(positional("command", "COMMAND", "Print help for the subcommand(s)").trailing());
        return c;
    }();
    return help_command;
}

// The subcommands as the parser offers them: the declared ones, then `help`.
std::vector<const Command*> subcommands_of(const Command& command) {
    std::vector<const Command*> out;
    for (const auto& sub : command.subcommands) out.push_back(&sub);
    // `help` is added only when some subcommand is declared, so a leaf command never accepts it as
    // a subcommand name.
    if (!out.empty()) out.push_back(&help_subcommand());
    return out;
}

// The flags and options as the help lists them: the declared ones, then help, then version.
std::vector<Arg> options_of(const Command& command, bool long_help) {
    std::vector<Arg> out;
    for (const auto& arg : command.args)
        if (!arg.is_positional) out.push_back(arg);
    std::string help_text = "Print help";
    // The hint points to the other form only when a long about exists; without one, '-h' and
    // '--help' print the same text.
    if (!command.long_about.empty())
        help_text += long_help ? " (see a summary with '-h')" : " (see more with '--help')";
    out.push_back(flag("help", help_text).short_('h'));
    // Only a command that sets a version offers this flag; elsewhere `--version` is an unexpected
    // argument.
    if (command.version) out.push_back(flag("version", "Print version").short_('V'));
    return out;
}

// Pointers into `command.args` in declaration order, which is also the order positional tokens
// fill them; they stay valid as long as the command does.
std::vector<const Arg*> positionals_of(const Command& command) {
    std::vector<const Arg*> out;
    for (const auto& arg : command.args)
        if (arg.is_positional) out.push_back(&arg);
    return out;
}

std::string positional_display(const Arg& arg) {
    // Required positionals show in angle brackets, optional ones in square brackets; `help`'s
    // trailing COMMAND, optional and several, gives "[COMMAND]...".
    std::string out = arg.is_required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
    if (arg.takes_several) out += "...";
    return out;
}

// How errors name an argument: "--what <WHAT>", "--json", "<EVENT_ID>".
std::string display(const Arg& arg) {
    if (arg.is_positional) return positional_display(arg);
    std::string out = arg.long_name.empty() ? std::string("-") + arg.short_name : "--" + arg.long_name;
    if (!arg.value_name.empty()) out += " <" + arg.value_name + ">";
    return out;
}

// How the help lists an argument: "-y, --yes", "    --at <SHA>", "[HOOK]".
std::string entry_name(const Arg& arg) {
    if (arg.is_positional) return positional_display(arg);
    // Four blanks stand in for "-x, " so every long name starts at the same column: "-y, --yes"
    // and "    --at <SHA>" both put "--" at column 4.
    std::string out = arg.short_name ? std::string("-") + arg.short_name + ", " : "    ";
    if (!arg.long_name.empty()) out += "--" + arg.long_name;
    if (!arg.value_name.empty()) out += " <" + arg.value_name + ">";
    return out;
}

std::string entry_text(const Arg& arg) {
    // The default follows the help after one space, e.g. help "Depth" with default "3" gives
    // "Depth [default: 3]"; with no help it stands alone.
    std::string out = arg.help;
    if (arg.default_value) {
        if (!out.empty()) out += ' ';
        out += "[default: " + *arg.default_value + "]";
    }
    return out;
}

// Always returns at least one line: "a\nb" gives "a","b"; "a\n" gives "a",""; an empty text gives
// one empty line. The views point into `text`'s storage, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    for (;;) {
        auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) return out;
        text.remove_prefix(nl + 1);
    }
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// One block of the long help: each text on the lines under its entry, a blank line between entries.
std::string long_block(const std::vector<const Arg*>& args) {
    std::string out;
    for (const Arg* arg : args) {
        if (!out.empty()) out += "\n";
        out += "  " + entry_name(*arg) + "\n";
        if (!arg->help.empty())
            for (auto line : lines_of(arg->help)) out += std::string(kIndent) + std::string(line) + "\n";
        if (arg->default_value) {
            // When both help and default exist, a line holding only the indent separates them.
            if (!arg->help.empty()) out += std::string(kIndent) + "\n";
            out += std::string(kIndent) + "[default: " + *arg->default_value + "]\n";
        }
    }
    return out;
}

// One block of the short help: texts aligned two columns after the longest entry, or, when that
// would leave a text too little room, each on the line under its entry.
std::string short_block(const std::vector<const Arg*>& args, bool options_block) {
    std::size_t longest = 0;
    // Widths here and in the padding below are measured with utf8::length, so alignment follows
    // that count rather than bytes.
    for (const Arg* arg : args) longest = std::max(longest, utf8::length(entry_name(*arg)));
    // w estimates where texts would start, with 4 more for options. Only when w falls from 41 to
    // kWidth can a long text force the stacked layout. E.g. a longest options entry of 30 gives w
    // = 42, and any text over 58 stacks all texts under their entries; a longest entry of 14 gives
    // 26 and never stacks.
    std::size_t w = longest + 8 + (options_block ? 4 : 0);
    bool next_line = false;
    if (w > 40 && w <= kWidth)
        for (const Arg* arg : args)
            if (utf8::length(entry_text(*arg)) > kWidth - w) next_line = true;

    std::string out;
    for (const Arg* arg : args) {
        std::string name = entry_name(*arg);
        std::string text = entry_text(*arg);
        out += "  " + name;
        // An empty text ends the line straight after the name, with no padding.
        if (text.empty()) {
            out += "\n";
            continue;
        }
        auto lines = lines_of(text);
        if (next_line) {
            out += "\n";
            for (auto line : lines) out += std::string(kIndent) + std::string(line) + "\n";
            continue;
        }
        // Pads the text to column longest + 4 (two for the leading indent, two of gap), the same
        // column the loop below indents continuation lines to. E.g. longest 10 and name "-y,
        // --yes" of 9 give 3 blanks.
        out += spaces(longest - utf8::length(name) + 2);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) out += spaces(longest + 4);
            out += std::string(lines[i]) + "\n";
        }
    }
    return out;
}

std::string commands_block(const Command& command) {
    // Includes the implicit `help`, so its name counts toward the alignment width and it is listed
    // last.
    auto subs = subcommands_of(command);
    std::size_t longest = 0;
    for (const Command* sub : subs) longest = std::max(longest, utf8::length(sub->name));
    std::string out;
    for (const Command* sub : subs)
        out += "  " + sub->name + spaces(longest - utf8::length(sub->name) + 2) + sub->about + "\n";
    return out;
}

const Arg* find_long(const std::vector<Arg>& args, std::string_view name) {
    for (const auto& arg : args)
        if (!arg.is_positional && arg.long_name == name) return &arg;
    return nullptr;
}

const Arg* find_short(const std::vector<Arg>& args, char c) {
    for (const auto& arg : args)
        if (!arg.is_positional && arg.short_name == c) return &arg;
    return nullptr;
}

const Command* find_subcommand(const Command& command, std::string_view name) {
    for (const Command* sub : subcommands_of(command))
        if (sub->name == name) return sub;
    return nullptr;
}

std::optional<std::string> most_similar(std::string_view name, const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    // Starting at 0.7 with a strict comparison keeps only candidates above 0.7, and on ties the
    // earliest stays; with none above it the result is nullopt.
    double best_score = 0.7;
    for (const auto& candidate : candidates) {
        double score = similarity(name, candidate);
        if (score > best_score) {
            best_score = score;
            best = candidate;
        }
    }
    return best;
}

// A lone "-" is not an option and so reaches the positional or value path; a negative number such
// as "-5" counts as one.
bool looks_like_option(std::string_view token) { return token.size() > 1 && token.front() == '-'; }

}  // namespace

Arg flag(std::string id, std::string help) {
    Arg arg;
    arg.long_name = id;
    // Only the long name gets hyphens; the id keeps its underscores, so `for_whom` is matched as
    // `--for-whom` but stored under "for_whom".
    std::replace(arg.long_name.begin(), arg.long_name.end(), '_', '-');
    arg.id = std::move(id);
    arg.help = std::move(help);
    return arg;
}

Arg option(std::string id, std::string value_name, std::string help) {
    Arg arg = flag(std::move(id), std::move(help));
    // A non-empty value name is what makes takes_value() true for a non-positional.
    arg.value_name = std::move(value_name);
    return arg;
}

Arg positional(std::string id, std::string value_name, std::string help) {
    Arg arg;
    arg.id = std::move(id);
    arg.value_name = std::move(value_name);
    arg.help = std::move(help);
    // No long or short name is set, and find_long and find_short skip positionals, so a positional
    // is reached only through its position.
    arg.is_positional = true;
    return arg;
}

std::optional<std::string> Matches::value(std::string_view id) const {
    auto it = values_.find(id);
    // A given flag is stored with an empty list, so it gives nullopt here just as an absent one
    // does; `given` tells them apart.
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

std::vector<std::string> Matches::values(std::string_view id) const {
    auto it = values_.find(id);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

std::string usage(const Command& command, const std::vector<std::string>& path) {
    std::string out;
    for (const auto& name : path) {
        if (!out.empty()) out += ' ';
        out += name;
    }
    // Only declared options count; the implicit help and version never add "[OPTIONS]". E.g. path
    // {"kestrow","export"} with one option and a required positional FILE gives "kestrow export
    // [OPTIONS] <FILE>".
    bool has_options =
        std::any_of(command.args.begin(), command.args.end(), [](const Arg& arg) { return !arg.is_positional; });
    if (has_options) out += " [OPTIONS]";
    for (const Arg* arg : positionals_of(command)) out += " " + positional_display(*arg);
    if (!command.subcommands.empty()) out += " <COMMAND>";
    return out;
}

std::string help(const Command& command, const std::vector<std::string>& path, bool long_help) {
    // Only a command with a long about has a long help; the others show their short help for both.
    bool long_form = long_help && !command.long_about.empty();
    std::vector<std::string> blocks;
    const std::string& about = long_form ? command.long_about : command.about;
    if (!about.empty()) blocks.push_back(about + "\n");
    blocks.push_back("Usage: " + usage(command, path) + "\n");
    if (!command.subcommands.empty()) blocks.push_back("Commands:\n" + commands_block(command));
    auto positionals = positionals_of(command);
    if (!positionals.empty())
        blocks.push_back("Arguments:\n" + (long_form ? long_block(positionals) : short_block(positionals, false)));
    // Passing long_form makes the help flag's hint name the other form.
    auto options = options_of(command, long_form);
    // The pointers refer into the local `options`, which lives to the end of this function, past
    // their use below.
    std::vector<const Arg*> option_ptrs;
    for (const auto& arg : options) option_ptrs.push_back(&arg);
    blocks.push_back("Options:\n" + (long_form ? long_block(option_ptrs) : short_block(option_ptrs, true)));

    std::string out;
    for (const auto& block : blocks) {
        if (!out.empty()) out += "\n";
        out += block;
    }
    return out;
}

std::string error_screen(std::string_view description, const std::optional<std::string>& tip,
                         std::string_view usage_line) {
    std::string out = "error: " + std::string(description) + "\n";
    if (tip) out += "\n  tip: " + *tip + "\n";
    out += "\nUsage: " + std::string(usage_line) + "\n";
    out += "\nFor more information, try '--help'.\n";
    return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit stops before the 64-bit total can wrap: "4294967295" passes,
        // "4294967296" fails at its last digit. Leading zeros are accepted, so "007" is 7.
        if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

double similarity(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    // Characters match only within this distance of each other: max length / 2 - 1, never below 0;
    // for "stauts" and "status" it is 2.
    std::size_t window = std::max(a.size(), b.size()) / 2;
    window = window > 0 ? window - 1 : 0;
    std::vector<bool> a_used(a.size()), b_used(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t lo = i > window ? i - window : 0;
        std::size_t hi = std::min(b.size(), i + window + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (b_used[j] || a[i] != b[j]) continue;
            a_used[i] = b_used[j] = true;
            ++matches;
            break;
        }
    }
    if (matches == 0) return 0.0;
    // Pairs the k-th matched character of a with the k-th of b; both have `matches` of them, so
    // the inner skip never runs past b's end.
    std::size_t half_transpositions = 0;
    for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
        if (!a_used[i]) continue;
        while (!b_used[j]) ++j;
        if (a[i] != b[j]) ++half_transpositions;
        ++j;
    }
    double m = static_cast<double>(matches);
    // Half the mismatched pairs, rounded down by the integer division. For "stauts" against
    // "status" all 6 characters match, 2 pairs mismatch, t = 1, and the score is (1 + 1 + 5/6) / 3
    // ≈ 0.94.
    double t = static_cast<double>(half_transpositions / 2);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
}

// Walks the arguments left to right, one command at a time; help and version end the walk where they stand.
class Parser {
public:
    // Keeps references only, so the root command and tokens must outlive the parser, as they do
    // inside `parse`.
    Parser(const Command& root, const std::vector<std::string>& tokens) : root_(root), tokens_(tokens) {}

    // Index 1 skips argv[0]; the path starts with the root's own name, which every text uses.
    std::expected<Matches, Exit> run() { return command(root_, {root_.name}, 1); }

private:
    using Parsed = std::expected<Matches, Exit>;
    using Path = std::vector<std::string>;

    const Command& root_;
    const std::vector<std::string>& tokens_;

    static Exit usage_error(const Command& cmd, const Path& path, std::string_view description,
                            const std::optional<std::string>& tip = std::nullopt) {
        return Exit{2, error_screen(description, tip, usage(cmd, path))};
    }

    static Exit unrecognized(const Command& cmd, const Path& path, const std::string& name) {
        std::vector<std::string> names;
        for (const Command* sub : subcommands_of(cmd)) names.push_back(sub->name);
        std::optional<std::string> tip;
        if (auto similar = most_similar(name, names)) tip = "a similar subcommand exists: '" + *similar + "'";
        return usage_error(cmd, path, "unrecognized subcommand '" + name + "'", tip);
    }

    static Exit unexpected_option(const Command& cmd, const Path& path, const std::vector<Arg>& options,
                                  const std::string& token, std::string_view long_name) {
        std::optional<std::string> tip;
        // Short options pass an empty long name and get no similar-name tip; the "-- token" tip
        // appears only when no similar name was found and the command takes positionals.
        if (!long_name.empty()) {
            std::vector<std::string> names;
            for (const auto& arg : options)
                if (!arg.long_name.empty()) names.push_back(arg.long_name);
            if (auto similar = most_similar(long_name, names)) tip = "a similar argument exists: '--" + *similar + "'";
        }
        if (!tip && !positionals_of(cmd).empty()) tip = "to pass '" + token + "' as a value, use '-- " + token + "'";
        return usage_error(cmd, path, "unexpected argument '" + token + "' found", tip);
    }

    static std::optional<Exit> store(const Command& cmd, const Path& path, Matches& m, const Arg& arg,
                                     std::string value, std::size_t at) {
        // U32 values are checked before anything is recorded, so a bad value leaves the matches
        // untouched.
        if (arg.kind == ValueKind::U32 && !parse_u32(value)) {
            return usage_error(cmd, path,
                               "invalid value '" + value + "' for '" + display(arg) +
                                   "': expected a whole number from 0 to 4294967295");
        }
        m.values_[arg.id].push_back(std::move(value));
        // try_emplace keeps the first position, so a positional taking several values records
        // where its first value stood; for an option, `at` is the option's own token, not its
        // value's.
        m.order_.try_emplace(arg.id, at);
        return std::nullopt;
    }

    // One flag or option, with the value attached to it ("--at=abc", "-xVALUE") if any.
    std::optional<Exit> take(const Command& cmd, const Path& path, Matches& m, const Arg& arg,
                             const std::optional<std::string>& attached, std::size_t& i, bool long_form) {
        // Help and version end the run before the repeat check, so "-hh" prints help.
        if (!arg.takes_value()) {
            if (attached) {
                return usage_error(
                    cmd, path,
                    "unexpected value '" + *attached + "' for '" + display(arg) + "' found; no more were expected");
            }
            if (arg.id == "help") return Exit{0, help(cmd, path, long_form)};
            // A declared arg with id "version" on a command without a version falls through and is
            // recorded like any flag.
            if (arg.id == "version" && cmd.version) return Exit{0, cmd.name + " " + *cmd.version + "\n"};
        }
        // Every flag and option may appear once, whether or not it takes a value.
        if (m.given(arg.id))
            return usage_error(cmd, path, "the argument '" + display(arg) + "' cannot be used multiple times");
        if (!arg.takes_value()) {
            // operator[] creates an empty value list, which is how a flag is recorded.
            m.values_[arg.id];
            m.order_.emplace(arg.id, i);
            return std::nullopt;
        }
        // Captured before `i` may be advanced past a separate value token.
        std::size_t at = i;
        std::string value;
        // A separate value is the next token only if it does not look like an option: "--at -x" is
        // an error, while "--at -" takes "-".
        if (attached)
            value = *attached;
        else if (i + 1 < tokens_.size() && !looks_like_option(tokens_[i + 1]))
            value = tokens_[++i];
        else
            return usage_error(cmd, path, "a value is required for '" + display(arg) + "' but none was supplied");
        return store(cmd, path, m, arg, std::move(value), at);
    }

    std::optional<Exit> long_option(const Command& cmd, const Path& path, const std::vector<Arg>& options, Matches& m,
                                    std::size_t& i) {
        const std::string& token = tokens_[i];
        std::string body = token.substr(2);
        // "--at=abc" splits at the first '=' into name "at" and value "abc"; "--at=" attaches an
        // empty value, and a flag written "--name=" is rejected by take.
        auto eq = body.find('=');
        std::string name = body.substr(0, eq);
        std::optional<std::string> attached;
        if (eq != std::string::npos) attached = body.substr(eq + 1);
        const Arg* arg = find_long(options, name);
        if (!arg) return unexpected_option(cmd, path, options, token, name);
        return take(cmd, path, m, *arg, attached, i, true);
    }

    // "-y", or several short flags at once ("-yh"); a short option takes the rest as its value.
    std::optional<Exit> short_options(const Command& cmd, const Path& path, const std::vector<Arg>& options, Matches& m,
                                      std::size_t& i) {
        const std::string token = tokens_[i];
        for (std::size_t j = 1; j < token.size();) {
            const Arg* arg = find_short(options, token[j]);
            if (!arg) {
                // Reports the whole character at j, using the length utf8::decode gives, so a
                // multi-byte character is not cut.
                auto len = utf8::decode(token, j).len;
                return unexpected_option(cmd, path, options, "-" + token.substr(j, len), "");
            }
            std::optional<std::string> attached;
            std::size_t rest = j + 1;
            // A value attaches when the next character is '=' or the option takes a value: "-xVAL"
            // and "-x=VAL" both give "VAL", and a flag followed by '=' gets one that take rejects.
            // In "-yh" neither holds, so `h` is read as the next flag.
            if (rest < token.size() && (token[rest] == '=' || arg->takes_value())) {
                attached = token.substr(token[rest] == '=' ? rest + 1 : rest);
                rest = token.size();
            }
            if (auto exit = take(cmd, path, m, *arg, attached, i, false)) return exit;
            j = rest;
        }
        return std::nullopt;
    }

    Parsed help_for(const Command& cmd, Path path, const std::vector<std::string>& names) {
        // Descends from the command that owns `help`, one name at a time: "kestrow help export"
        // shows export's long help under path {"kestrow","export"}, and no names shows this
        // command's own. The result is either the code-0 help Exit or an unrecognized-subcommand
        // error.
        const Command* target = &cmd;
        for (const auto& name : names) {
            const Command* sub = find_subcommand(*target, name);
            if (!sub) return std::unexpected(unrecognized(*target, path, name));
            target = sub;
            path.push_back(name);
        }
        return std::unexpected(Exit{0, help(*target, path, true)});
    }

    std::optional<Exit> check(const Command& cmd, const Path& path, const Matches& m) {
        // Scans each given arg's own conflict list, so a conflict declared on either side of a
        // pair is caught; only the first one found is reported.
        for (const auto& arg : cmd.args) {
            if (!m.given(arg.id)) continue;
            for (const auto& other_id : arg.conflicting) {
                if (!m.given(other_id)) continue;
                auto other =
                    std::find_if(cmd.args.begin(), cmd.args.end(), [&](const Arg& a) { return a.id == other_id; });
                // Name the one given last first: it is the one that clashed with what was there.
                bool arg_later = m.order_.at(arg.id) > m.order_.at(other_id);
                const Arg& later = arg_later ? arg : *other;
                const Arg& earlier = arg_later ? *other : arg;
                return usage_error(
                    cmd, path, "the argument '" + display(later) + "' cannot be used with '" + display(earlier) + "'");
            }
        }
        // Needed ids are every required arg plus whatever each given arg requires; missing ones
        // are listed in declaration order, one per line, so duplicates here do no harm.
        std::vector<std::string> needed;
        for (const auto& arg : cmd.args) {
            if (arg.is_required) needed.push_back(arg.id);
            if (m.given(arg.id)) needed.insert(needed.end(), arg.required_ids.begin(), arg.required_ids.end());
        }
        std::string missing;
        for (const auto& arg : cmd.args)
            if (!m.given(arg.id) && std::find(needed.begin(), needed.end(), arg.id) != needed.end())
                missing += "\n  " + display(arg);
        if (!missing.empty())
            return usage_error(cmd, path, "the following required arguments were not provided:" + missing);
        return std::nullopt;
    }

    Parsed command(const Command& cmd, const Path& path, std::size_t i) {
        Matches m;
        auto options = options_of(cmd, false);
        auto positionals = positionals_of(cmd);
        std::size_t next_positional = 0;
        bool only_values = false;  // after a lone "--", or once a trailing positional has begun
        for (; i < tokens_.size(); ++i) {
            const std::string& token = tokens_[i];
            if (!only_values && token == "--") {
                only_values = true;
                continue;
            }
            if (!only_values && looks_like_option(token)) {
                // Both helpers may advance `i` past a value they consumed; the loop's ++i then
                // moves beyond it.
                auto exit = token.starts_with("--") ? long_option(cmd, path, options, m, i)
                                                    : short_options(cmd, path, options, m, i);
                if (exit) return std::unexpected(std::move(*exit));
                continue;
            }
            // Where subcommands exist, every non-option token before "--" must name one, so the
            // command's own positionals are reachable only after "--".
            if (!only_values && !cmd.subcommands.empty()) {
                const Command* sub = find_subcommand(cmd, token);
                if (!sub) return std::unexpected(unrecognized(cmd, path, token));
                Path sub_path = path;
                sub_path.push_back(sub->name);
                // The subcommand parses every remaining token, including later options, which is
                // why the loop stops right after it.
                auto sub_matches = command(*sub, sub_path, i + 1);
                if (!sub_matches) return sub_matches;
                // Compared by address with the one static help command; `kestrow help x` is
                // answered here, by the command that owns x.
                if (sub == &help_subcommand()) return help_for(cmd, path, sub_matches->values("command"));
                m.sub_name_ = sub->name;
                m.sub_ = std::make_shared<Matches>(std::move(*sub_matches));
                break;
            }
            // All positionals are filled and none takes several, so the token has no place.
            if (next_positional >= positionals.size())
                return std::unexpected(usage_error(cmd, path, "unexpected argument '" + token + "' found"));
            const Arg& arg = *positionals[next_positional];
            if (auto exit = store(cmd, path, m, arg, token, i)) return std::unexpected(std::move(*exit));
            // A trailing positional turns every later token into its value, even one starting with
            // '-' or equal to "--".
            if (arg.is_trailing) only_values = true;
            if (!arg.takes_several) ++next_positional;
        }
        // A missing subcommand shows the command's help, as a failure.
        if (!cmd.subcommands.empty() && !m.sub_name_) return std::unexpected(Exit{2, help(cmd, path, false)});
        if (auto exit = check(cmd, path, m)) return std::unexpected(std::move(*exit));
        // Defaults are filled only for positionals and only after check, so given() stays false
        // for them and a default never satisfies a required arg.
        for (const Arg* arg : positionals)
            if (arg->default_value && !m.given(arg->id)) m.values_[arg->id] = {*arg->default_value};
        return m;
    }
};

// argv must stay alive for the call, since the parser holds a reference to it.
std::expected<Matches, Exit> parse(const Command& root, const std::vector<std::string>& argv) {
    return Parser(root, argv).run();
}

}  // namespace kestrow::argparse
