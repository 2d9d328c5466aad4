/*
 * Carries out `config get`, `set` and `list` against the repository's config.toml. The file is
 * loaded once per call. A get prints the raw stored value. A set stores the value and saves it
 * before echoing the key. List echoes every known key in turn. Echoes put multi-line values on one
 * line.
 */
#include "commands/config_command.hpp"

#include "config.hpp"

namespace kestrow::commands::config_command {
namespace {

// The value as `list` and the `set` echo show it: a redact list on one line.
std::string one_line(std::string value) {
    // Each line feed becomes ", ", so the value "a\nb" prints as "a, b". Every other character
    // passes through unchanged.
    std::string out;
    for (char c : value) {
        if (c == '\n')
            out += ", ";
        else
            out += c;
    }
    return out;
}

Status say_setting(Ctx& ctx, std::string_view key, const kestrow::config::Config& settings) {
    const std::string value = TRY(settings.get(key));
    return ctx.say(fmt::format("{} = {}", key, one_line(value)));
}

}  // namespace

Status run(Ctx& ctx, const Command& command) {
    const auto path = TRY(ctx.kestrow_dir()) / "config.toml";
    auto settings = TRY(kestrow::config::Config::load(path));

    if (const auto* get = std::get_if<Get>(&command)) {
        return ctx.say(TRY(settings.get(get->key)));
    }
    if (const auto* set = std::get_if<Set>(&command)) {
        TRY(settings.set(set->key, set->value));
        TRY(settings.save(path));
        return say_setting(ctx, set->key, settings);
    }
    for (auto key : kestrow::config::all_keys()) TRY(say_setting(ctx, kestrow::config::name(key), settings));
    return {};
}

}  // namespace kestrow::commands::config_command
