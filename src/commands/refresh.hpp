// The page refresh after a recorded commit: new patterns and weekly summaries into the log, then the
// page rendered again when anything changed. Also the page's publication facts from the settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "config.hpp"
#include "error.hpp"
#include "page/model.hpp"
#include "store.hpp"
#include "summarize/provider.hpp"

namespace kestrow::commands::refresh {

struct Refreshed {
    std::uint64_t patterns = 0;   // pattern events appended
    std::uint64_t summaries = 0;  // summary events appended
    bool rendered = false;        // whether the page file was written
};

// `force` renders the page even when nothing was appended and the page exists.
Result<Refreshed> refresh(const std::filesystem::path& root, store::Store& store, const kestrow::config::Config& config,
                          bool force);

// Appends the patterns found in the whole log whose fingerprint is not recorded yet.
Result<std::uint64_t> analyse(store::Store& store);

// Appends summaries for weeks without one, and for the last week while its summary is unedited and
// what the writer gives now differs from it.
Result<std::uint64_t> summarise(const std::filesystem::path& root, store::Store& store,
                                const kestrow::config::Config& config);

// The local model when it is already installed (asked with short time-outs), else the template.
summarize::Provider hook_provider(const kestrow::config::Config& config);

// The facts of the published page the settings record, if any.
std::optional<page::Published> published(const kestrow::config::Config& config);

}  // namespace kestrow::commands::refresh
