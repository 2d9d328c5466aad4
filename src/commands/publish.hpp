// Publishes the page, and takes it down again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config.hpp"
#include "ctx.hpp"
#include "error.hpp"
#include "keys.hpp"
#include "preview/model.hpp"
#include "publish/client.hpp"

namespace kestrow::commands::publish {

// What `publish` and `unpublish` were given.
struct Args {
    bool local = false;
    std::optional<std::string> server;
    bool yes = false;
};
struct UnpublishArgs {
    std::optional<std::string> server;
};

// The chain facts sent with a page.
struct Facts {
    std::string root;
    std::string first_ts;
    std::string last_ts;
};

// The largest page the service takes.
inline constexpr std::size_t PAGE_LIMIT = kestrow::publish::MAX_PAGE_BYTES;

// The other commands `publish` runs: `analyze` and `summarize` before the page is built, and the preview's
// actions; the command line hands them in.
struct Steps {
    std::function<Status(Ctx&)> analyze, summarize;
    preview::Actions preview;
};

Status run(Ctx& ctx, const Args& args, const Steps& steps);
Status run_with(Ctx& ctx, const Args& args, preview::Preview& preview, const Steps& steps);
Status upload(Ctx& ctx, const std::filesystem::path& root, const std::filesystem::path& page,
              const std::optional<std::string>& server_flag);
Result<bool> confirm(Ctx& ctx, const kestrow::publish::Client& client, const keys::DeviceKey& key,
                     kestrow::publish::PageRequest request, const std::string& slug, const std::filesystem::path& page);
Status warn(Ctx& ctx, std::string_view reason);
Status unpublish(Ctx& ctx, const UnpublishArgs& args);

Result<std::filesystem::path> project_root(const std::filesystem::path& dir);
Result<std::string> server_url(const kestrow::config::Config& settings, const std::optional<std::string>& flag);
Status check_size(std::size_t length, const std::filesystem::path& page);
std::string now_rfc3339();
std::filesystem::path config_path(const std::filesystem::path& root);
std::optional<std::string> present(const std::optional<std::string>& text);

}  // namespace kestrow::commands::publish
