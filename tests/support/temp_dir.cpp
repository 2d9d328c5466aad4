/*
 * Creates a uniquely named scratch directory under the system temp directory for each TempDir and
 * keeps its canonical path, then on destruction restores owner permissions on nested directories
 * and deletes the whole tree. Free helpers write a whole file (creating its parents), read a whole
 * file, and set a file's timestamps. Errors throw std::runtime_error, except in the destructor,
 * which routes them into an error_code and ignores them.
 */
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrow::testing {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kestrow-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in templ's own buffer, so templ names the created
    // directory afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    // Canonical, so paths compare equal to what git and the program report.
    path_ = std::filesystem::canonical(templ);
}

TempDir::~TempDir() {
    // Every call below takes ec so the destructor never throws; a failure just leaves files
    // behind.
    std::error_code ec;
    // Tests may leave read-only directories behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Linked directories are skipped so a link's target outside the tree keeps its
        // permissions.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void set_mtime(const std::filesystem::path& path, long long unix_seconds, long nanos) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unix_seconds);
    // Index 0 is the access time and index 1 the modification time, so both move; nanos outside
    // 0..999999999 makes utimensat fail.
    times[0].tv_nsec = times[1].tv_nsec = nanos;
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

}  // namespace kestrow::testing
