#include "scratch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "support/recording.hpp"

namespace kestrow::scratch {
namespace {
namespace fs = std::filesystem;
using testing::Sandbox;
using testing::write_file;

// The id of a process that has ended (and been reaped).
pid_t dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(Scratch, SweepRemovesOnlyWhatEndedProcessesLeft) {
    Sandbox sandbox;
    const fs::path dir = sandbox.root() / "dir";
    const pid_t dead = dead_pid();
    const std::string left = ".config.toml." + std::to_string(dead) + "-Ab12Cd";
    write_file(dir / left, "secret");
    write_file(dir / ("kestrow-cursor-" + std::to_string(dead) + "-x") / "state.vscdb", "copy");
    const std::string alive = ".config.toml." + std::to_string(::getpid()) + "-Ef34Gh";
    write_file(dir / alive, "in use");
    write_file(dir / ".config.toml.notapid-x", "someone's");
    write_file(dir / "config.toml", "kept");
    sweep(dir, ".config.toml.");
    sweep(dir, "kestrow-cursor-");
    EXPECT_FALSE(fs::exists(dir / left));
    EXPECT_FALSE(fs::exists(dir / ("kestrow-cursor-" + std::to_string(dead) + "-x")));
    EXPECT_TRUE(fs::exists(dir / alive));
    EXPECT_TRUE(fs::exists(dir / ".config.toml.notapid-x"));
    EXPECT_TRUE(fs::exists(dir / "config.toml"));
}

TEST(Scratch, LeftoversOfSettingsAndKeyAreRemovedByTheNextRun) {
    Sandbox sandbox;
    testing::RecordingRepo r(sandbox.root() / "repo");
    const std::string pid = std::to_string(dead_pid());
    const fs::path settings_left = r.path() / ".kestrow" / (".config.toml." + pid + "-Xy12Zw");
    const fs::path key_left = sandbox.config_dir() / (".device.key." + pid + "-abcdef.tmp");
    write_file(settings_left, "[llm]\n");
    write_file(key_left, "seed\n");
    auto set = testing::kestrow({"config", "set", "project.name", "kites"}, sandbox.in(r.path()));
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_FALSE(fs::exists(settings_left));
    auto init = testing::kestrow({"init", "-y", "--no-backfill"}, sandbox.in(r.path()));
    ASSERT_EQ(init.status, 0) << init.err;
    EXPECT_FALSE(fs::exists(key_left));
    EXPECT_TRUE(fs::exists(sandbox.config_dir() / "device.key"));
}

// Starts `kestrow {args}` in `cwd` with the sandbox's environment and TMPDIR; returns its pid.
pid_t start(const Sandbox& sandbox, const fs::path& cwd, const fs::path& tmp, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    for (const auto& [name, value] : sandbox.env())
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::string bin = testing::kestrow_bin();
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
}

// Whether `dir` holds something named after process `pid` (`scratch::tag` puts the pid in the name).
bool holds_copy_of(const fs::path& dir, pid_t pid) {
    const std::string mark = "-" + std::to_string(pid) + "-";
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(mark) != std::string::npos) return true;
    return false;
}

TEST(Scratch, InterruptedCaptureLeavesNoCopyOfTheCursorDatabase) {
    Sandbox sandbox;
    testing::RecordingRepo r(sandbox.root() / "repo");
    r.commit("first");
    const fs::path tmp = sandbox.root() / "tmp";
    fs::create_directories(tmp);
    // A workspace on the repository and a state database big enough that copying it takes a while.
    write_file(sandbox.cursor_home() / "workspaceStorage" / "ws1" / "workspace.json",
               R"({"folder":"file://)" + r.path().string() + R"("})");
    const fs::path db = sandbox.cursor_home() / "globalStorage" / "state.vscdb";
    fs::create_directories(db.parent_path());
    testing::RunOptions o;
    o.input =
        "CREATE TABLE composerHeaders (composerId TEXT, workspaceId TEXT, createdAt INTEGER, lastUpdatedAt "
        "INTEGER, value TEXT);\n"
        "CREATE TABLE ItemTable (key TEXT, value BLOB);\n"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 48) "
        "INSERT INTO ItemTable SELECT 'k' || i, randomblob(1048576) FROM n;\n";
    testing::sh("sqlite3 " + db.string(), o);

    std::mt19937 random(20261216);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGKILL};
    int ended_by_signal = 0;
    for (int round = 0; round < 12; ++round) {
        const int sig = signals[round % 4];
        r.write("round.txt", std::to_string(round));
        r.commit("round " + std::to_string(round));  // a new HEAD, so that its sessions are looked for
        const pid_t pid = start(sandbox, r.path(), tmp, {"hook", "post-commit"});
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) ++ended_by_signal;
        // The interrupted process leaves nothing of its own. A copy left by an earlier `kill -9` may
        // still be there: the run that removes it may itself have been stopped before getting to it.
        if (sig != SIGKILL) {
            EXPECT_FALSE(holds_copy_of(tmp, pid)) << "signal " << sig << " in round " << round;
        }
    }
    EXPECT_GT(ended_by_signal, 0);
    // A run that ends normally removes what the killed ones left.
    r.write("round.txt", "last");
    r.commit("last");
    const pid_t last = start(sandbox, r.path(), tmp, {"hook", "post-commit"});
    ::waitpid(last, nullptr, 0);
    EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace kestrow::scratch
