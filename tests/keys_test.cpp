/*
 * Tests DeviceKey, an ed25519 key whose 32-byte seed is kept as hex in device.key under the config
 * directory. The tests cover what loading accepts and its error messages, which must never contain
 * seed digits, and load_or_create refusing to replace a bad or unreadable key. They also cover
 * first creation with modes 0600 and 0700, concurrent creators in forked processes ending with one
 * key, deterministic signatures checked directly with libsodium, and restrict_file.
 */
#include "keys.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "support/git_repo.hpp"

namespace kestrow::keys {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::Sandbox;
using testing::write_file;

// 64 hex digits, so the seed decodes to exactly 32 bytes.
constexpr std::string_view SEED_HEX = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// Includes the special bits (07777) so exact modes can be compared. A failed stat is recorded as a
// failure and returns 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// The cast to unsigned char is needed because std::toupper is undefined for negative char values.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Collects file names only. With a single expected entry, the unspecified iteration order does not
// matter.
std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
}

TEST(Keys, LoadAcceptsWhiteSpaceAndEitherCase) {
    Sandbox sandbox;
    const auto key_file = sandbox.config_dir() / "device.key";
    // RFC 8032 test vector 1: this seed has this public key.
    const std::string expected_public = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    // Accepted forms are a trailing CRLF, surrounding spaces, uppercase digits, and no line end at
    // all.
    for (const std::string& content : {std::string(SEED_HEX) + "\r\n", "  " + std::string(SEED_HEX) + "  ",
                                       upper(std::string(SEED_HEX)), std::string(SEED_HEX)}) {
        write_file(key_file, content);
        auto key = DeviceKey::load();
        ASSERT_TRUE(key) << key.error().chain();
        EXPECT_EQ(key->public_hex(), expected_public) << content;
    }
}

TEST(Keys, LoadRefusesWhatIsNotA32ByteHexSeed) {
    Sandbox sandbox;
    const auto key_file = sandbox.config_dir() / "device.key";
    const std::string path = key_file.string();
    const std::string seed(SEED_HEX);
    struct Case {
        std::string content, error;
    };
    // The length check runs on decoded bytes: 62 digits give 31 bytes, 66 give 33, and empty gives
    // 0. An odd digit count (63) and a non-hex character fail earlier, in hex parsing, with the
    // position of the bad character.
    const Case cases[] = {
        {seed.substr(0, 62), path + " is not a 32-byte ed25519 key"},
        {seed + "ab", path + " is not a 32-byte ed25519 key"},
        {"", path + " is not a 32-byte ed25519 key"},
        {seed.substr(0, 63), path + " is not a hex device key: odd number of digits"},
        {"g" + seed.substr(1), path + " is not a hex device key: invalid character at position 0"},
    };
    for (const auto& c : cases) {
        write_file(key_file, c.content);
        auto key = DeviceKey::load();
        ASSERT_FALSE(key) << c.content;
        EXPECT_EQ(key.error().chain(), c.error);
        // The seed itself is never part of an error.
        if (c.content.size() > 8) {
            // Eight characters from inside the content are searched for in the error. The size
            // guard skips the empty case.
            EXPECT_EQ(key.error().chain().find(c.content.substr(2, 8)), std::string::npos);
        }
    }
}

TEST(Keys, AnExistingKeyThatDoesNotLoadIsNeverReplaced) {
    Sandbox sandbox;
    const auto key_file = sandbox.config_dir() / "device.key";
    write_file(key_file, "not a key\n");
    // load_or_create creates a key only when the file is missing. A file that fails to parse is an
    // error and is left as it was.
    auto key = DeviceKey::load_or_create();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().chain().rfind(key_file.string() + " is not a hex device key", 0), 0u);
    EXPECT_EQ(read_file(key_file), "not a key\n");

    // Unreadable (here: a directory in its place; the tests may run as root, where modes do not stop reads).
    fs::remove(key_file);
    fs::create_directory(key_file);
    key = DeviceKey::load_or_create();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().chain().rfind("reading " + key_file.string() + ": ", 0), 0u) << key.error().chain();
    EXPECT_TRUE(fs::is_directory(key_file));
}

TEST(Keys, CreatesOnceRestrictedAndLoadsItBack) {
    Sandbox sandbox;
    // Opening the directory to 0755 first lets the test see load_or_create tighten it to 0700.
    fs::permissions(sandbox.config_dir(), static_cast<fs::perms>(0755));
    auto created = DeviceKey::load_or_create();
    ASSERT_TRUE(created) << created.error().chain();

    const auto key_file = sandbox.config_dir() / "device.key";
    const std::string content = read_file(key_file);
    // 65 bytes are 64 lowercase hex digits plus a newline.
    ASSERT_EQ(content.size(), 65u);
    EXPECT_EQ(content.back(), '\n');
    EXPECT_EQ(content.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_EQ(mode_of(key_file), 0600u);
    EXPECT_EQ(mode_of(sandbox.config_dir()), 0700u);
    // device.key is the only entry, so creation leaves nothing else behind in the directory.
    EXPECT_EQ(entries(sandbox.config_dir()), std::vector<fs::path>{"device.key"});

    // Loading again gives the same key and touches nothing.
    fs::permissions(key_file, static_cast<fs::perms>(0640));
    // The key file was loosened to 0640 first, so an unchanged 0640 afterwards shows that loading
    // an existing key does not restrict it again.
    auto again = DeviceKey::load_or_create();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->public_hex(), created->public_hex());
    EXPECT_EQ(read_file(key_file), content);
    EXPECT_EQ(mode_of(key_file), 0640u);
}

TEST(Keys, CreatesMissingConfigDirectory) {
    Sandbox sandbox;
    const auto nested = sandbox.root() / "fresh" / "kestrow";
    // The config directory and its parent do not exist yet; both must be created, and the last one
    // ends with mode 0700.
    setenv("KESTROW_CONFIG_DIR", nested.c_str(), 1);
    auto key = DeviceKey::load_or_create();
    ASSERT_TRUE(key) << key.error().chain();
    EXPECT_EQ(mode_of(nested), 0700u);
    EXPECT_TRUE(fs::is_regular_file(nested / "device.key"));
}

// Eight forked processes race to create the key at the same moment. Each reports its public key,
// or its error, as one line, and a single distinct line means they all agreed.
TEST(Keys, ConcurrentCreatorsAllEndWithTheSameKey) {
    Sandbox sandbox;
    constexpr int creators = 8;
    int start[2], results[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < creators; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Each child holds a copy of the start pipe's write end. Closing it here lets EOF arrive
        // once the parent closes the last copy.
        if (pid == 0) {
            close(start[1]);
            char go;
            (void)!read(start[0], &go, 1);  // every child waits here until the parent closes the pipe
            auto key = DeviceKey::load_or_create();
            // A line of this size is below PIPE_BUF, so each write to the pipe is atomic and lines
            // from different children do not interleave.
            const std::string line = (key ? key->public_hex() : "error: " + key.error().chain()) + "\n";
            (void)!write(results[1], line.data(), line.size());
            _exit(0);
        }
        children.push_back(pid);
    }
    // The parent closes its own write end of results, so the read loop below ends at EOF once
    // every child has exited.
    close(start[0]);
    close(results[1]);
    close(start[1]);  // go
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(results[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(results[0]);
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::set<std::string> keys;
    std::size_t lines = 0;
    // Splits the output at newlines and counts the lines. Any error line or different key adds a
    // second entry to the set.
    for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1, ++lines)
        keys.insert(out.substr(at, nl - at));
    EXPECT_EQ(lines, static_cast<std::size_t>(creators));
    ASSERT_EQ(keys.size(), 1u) << out;
    auto on_disk = DeviceKey::load();
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->public_hex(), *keys.begin());
    // 65 bytes and mode 0600 show that the winner's file was written once, whole and restricted.
    EXPECT_EQ(fs::file_size(sandbox.config_dir() / "device.key"), 65u);
    EXPECT_EQ(mode_of(sandbox.config_dir() / "device.key"), 0600u);
    EXPECT_EQ(entries(sandbox.config_dir()), std::vector<fs::path>{"device.key"});
}

TEST(Keys, SignaturesAreDeterministicAndVerify) {
    DeviceKey::Seed seed{};
    // The seed bytes are i * 7, e.g. 0, 7, 14, up to 31 * 7 = 217, so the cast never wraps.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7);
    const auto key = DeviceKey::from_seed(seed);
    const std::string message = "root 0123\nslug demo";
    const std::string sig = key.sign_hex(message);
    EXPECT_EQ(sig.size(), 128u);
    EXPECT_EQ(sig.find_first_not_of("0123456789abcdef"), std::string::npos);
    // ed25519 signing is deterministic: the same message gives the same 64-byte (128 hex digit)
    // signature, and a changed message gives a different one.
    EXPECT_EQ(key.sign_hex(message), sig);
    EXPECT_NE(key.sign_hex(message + "!"), sig);

    // libsodium has to be initialised before use. It returns 1 when already initialised, hence >=
    // 0.
    ASSERT_GE(sodium_init(), 0);
    unsigned char raw_sig[64], raw_pub[32];
    ASSERT_EQ(sodium_hex2bin(raw_sig, sizeof raw_sig, sig.data(), sig.size(), nullptr, nullptr, nullptr), 0);
    const std::string pub = key.public_hex();
    ASSERT_EQ(sodium_hex2bin(raw_pub, sizeof raw_pub, pub.data(), pub.size(), nullptr, nullptr, nullptr), 0);
    // The signature is checked with libsodium directly, against the decoded public key.
    EXPECT_EQ(crypto_sign_verify_detached(raw_sig, reinterpret_cast<const unsigned char*>(message.data()),
                                          message.size(), raw_pub),
              0);
}

TEST(Keys, RestrictFileSetsOwnerOnlyMode) {
    Sandbox sandbox;
    const auto file = sandbox.root() / "secret";
    write_file(file, "x");
    fs::permissions(file, static_cast<fs::perms>(0666));
    ASSERT_TRUE(restrict_file(file));
    EXPECT_EQ(mode_of(file), 0600u);
    // Restricting a path that does not exist fails, with an error that starts "restricting <path>:
    // ".
    auto missing = restrict_file(sandbox.root() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain().rfind("restricting " + (sandbox.root() / "missing").string() + ": ", 0), 0u);
}

}  // namespace
}  // namespace kestrow::keys
