#include "keys.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "atomic_file.hpp"
#include "hash.hpp"
#include "home.hpp"
#include "scratch.hpp"
#include "utf8.hpp"
#include "util/fd.hpp"
#include "util/shown.hpp"
#include "util/sodium.hpp"

namespace kestrow::keys {
namespace fs = std::filesystem;

namespace {

using util::shown;

std::unexpected<Error> os_error(int err, const std::string& context) {
    return std::unexpected(Error(std::strerror(err)).context(context));
}

// Two digits to a byte, either case. The complaint never quotes the text: it may be most of a seed.
Status hex_decode(std::string_view text, std::string& out) {
    if (text.size() % 2 != 0) return fail("odd number of digits");
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hash::hex_digit(text[i]), lo = hash::hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return fail("invalid character at position {}", hi < 0 ? i : i + 1);
        out += static_cast<char>(hi << 4 | lo);
    }
    return {};
}

// Key material is wiped from every buffer it passed through.
struct Wipe {
    std::string& s;
    ~Wipe() { sodium_memzero(s.data(), s.size()); }
};

Result<DeviceKey> load_from(const fs::path& path) {
    auto text = atomic_file::read(path);
    if (!text) return std::unexpected(std::move(text).error().context("reading " + shown(path)));
    Wipe wipe_text{*text};
    if (!utf8::valid(*text))
        return std::unexpected(Error("stream did not contain valid UTF-8").context("reading " + shown(path)));

    std::string bytes;
    Wipe wipe_bytes{bytes};
    if (auto st = hex_decode(utf8::trim(*text), bytes); !st)
        return std::unexpected(std::move(st).error().context(shown(path) + " is not a hex device key"));
    if (bytes.size() != 32) return fail("{} is not a 32-byte ed25519 key", shown(path));
    DeviceKey::Seed seed;
    std::memcpy(seed.data(), bytes.data(), seed.size());
    auto key = DeviceKey::from_seed(seed);
    sodium_memzero(seed.data(), seed.size());
    return key;
}

// Writes the seed to a file nobody else can read at any moment: created exclusively with mode 0600 (never
// through a symbolic link), restricted again in case the umask was odd, and flushed to disk before the
// caller links it into place.
Status write_temp_key(const fs::path& tmp, std::string_view content) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno, "writing " + shown(tmp));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fchmod(fd, 0600) != 0) return os_error(errno, "restricting " + shown(tmp));
    if (const int err = util::write_all(fd, content)) return os_error(err, "writing " + shown(tmp));
    if (::fsync(fd) != 0) return os_error(errno, "writing " + shown(tmp));
    return {};
}

constexpr std::string_view TEMP_PREFIX = ".device.key.";

// Removes the temporary file whatever happens after it was created.
struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() { ::unlink(path.c_str()); }
};

}  // namespace

Result<fs::path> config_dir() {
    if (auto dir = home::env_path("KESTROW_CONFIG_DIR")) return *dir;
    auto home = home::dir();
    if (!home) return fail("cannot find your home directory");
    return *home / ".config" / "kestrow";
}

DeviceKey DeviceKey::from_seed(const Seed& seed) {
    (void)util::sodium_ready();
    DeviceKey key;
    crypto_sign_seed_keypair(key.public_.data(), key.secret_.data(), seed.data());
    return key;
}

DeviceKey::DeviceKey(const DeviceKey& other) : secret_(other.secret_), public_(other.public_) {}

DeviceKey& DeviceKey::operator=(const DeviceKey& other) {
    secret_ = other.secret_;
    public_ = other.public_;
    return *this;
}

DeviceKey::~DeviceKey() { sodium_memzero(secret_.data(), secret_.size()); }

std::string DeviceKey::public_hex() const { return hash::hex(public_); }

std::string DeviceKey::sign_hex(std::string_view message) const {
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_.data());
    return hash::hex(sig);
}

Result<DeviceKey> DeviceKey::load() {
    auto dir = TRY(config_dir());
    return load_from(dir / "device.key");
}

Result<DeviceKey> DeviceKey::load_or_create() {
    auto dir = TRY(config_dir());
    const fs::path key_path = dir / "device.key";
    // The temporary file holds the seed: what a run that died without a chance to remove it left goes
    // first, and a signal removes this run's own.
    scratch::sweep(dir, TEMP_PREFIX);
    struct stat st {};
    // An existing key is never replaced, also when it does not decode.
    if (::stat(key_path.c_str(), &st) == 0) return load_from(key_path);

    const fs::path parent = key_path.parent_path();
    if (parent.empty()) return fail("bad key path {}", shown(key_path));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(Error(ec.message()).context("creating " + shown(parent)));
    if (::chmod(parent.c_str(), 0700) != 0) return os_error(errno, "restricting " + shown(parent));

    if (!util::sodium_ready()) return fail("the random source is not available");
    Seed seed;
    randombytes_buf(seed.data(), seed.size());
    const DeviceKey key = from_seed(seed);
    std::string content = hash::hex(seed) + "\n";
    sodium_memzero(seed.data(), seed.size());
    Wipe wipe_content{content};

    const fs::path tmp = parent / (scratch::tag(TEMP_PREFIX) + key.public_hex() + ".tmp");
    std::optional<scratch::Guard> guard;
    RemoveOnExit remove_tmp{tmp};
    {
        scratch::Hold hold;
        auto written = write_temp_key(tmp, content);
        guard.emplace(tmp);
        TRY(std::move(written));
    }

    // The hard link is the commit point: it either puts a whole, restricted file in place or finds that
    // another process got there first.
    if (::link(tmp.c_str(), key_path.c_str()) != 0) {
        const int err = errno;
        if (err == EEXIST) return load_from(key_path);
        return os_error(err, "creating " + shown(key_path));
    }
    if (const int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return key;
}

Status restrict_file(const fs::path& path) {
    if (::chmod(path.c_str(), 0600) != 0) return os_error(errno, "restricting " + shown(path));
    return {};
}

}  // namespace kestrow::keys
