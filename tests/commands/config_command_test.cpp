// `kestrow config` run as a process in real repositories.
#include <gtest/gtest.h>

#include "support/git_repo.hpp"

namespace kestrow::commands::config_command {
namespace {
namespace fs = std::filesystem;
using testing::GitRepo;
using testing::kestrow;
using testing::read_file;
using testing::Sandbox;
using testing::write_file;

// The first line of every saved settings file.
const std::string HEADER_LINE = "# kestrow configuration. `kestrow config set <key> <value>` edits this file.\n";

// Builds the exact bytes a save should produce. The sections always come in the order llm, server,
// privacy, project, and server.url is always the default. Each argument must end with its own
// newline.
std::string saved_file(const std::string& llm, const std::string& privacy, const std::string& project) {
    return HEADER_LINE + "[llm]\n" + llm + "\n[server]\nurl = \"https://kestrow.dev\"\n\n[privacy]\n" + privacy +
           "\n[project]\n" + project;
}

// The llm section as saved when only the defaults apply. host is omitted while it is empty.
const std::string DEFAULT_LLM = "provider = \"auto\"\nmodel = \"qwen3:4b\"\nremote = false\n";

TEST(CommandsConfig, DefaultsWithoutAFileCreateNothing) {
    Sandbox sandbox;
    GitRepo git(sandbox.root() / "work");
    fs::create_directories(git.path() / "sub");

    // Run from a subdirectory, get still finds the repository and answers with the default.
    auto r = kestrow({"config", "get", "llm.model"}, sandbox.in(git.path() / "sub"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "qwen3:4b\n");
    r = kestrow({"config", "list"}, sandbox.in(git.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    // list prints every known key in a fixed order, including keys with empty values.
    EXPECT_EQ(r.out,
              "llm.provider = auto\n"
              "llm.model = qwen3:4b\n"
              "llm.host = \n"
              "llm.remote = false\n"
              "server.url = https://kestrow.dev\n"
              "server.device_id = \n"
              "server.slug = \n"
              "server.published_at = \n"
              "privacy.redact = \n"
              "project.name = \n"
              "project.delivered_url = \n"
              "project.screenshot = \n"
              "project.status = \n");
    // Neither get nor list creates the settings directory.
    EXPECT_FALSE(fs::exists(git.path() / ".kestrow"));
    EXPECT_FALSE(fs::exists(git.path() / "sub" / ".kestrow"));
}

TEST(CommandsConfig, SetValidatesEchoesAndSaves) {
    Sandbox sandbox;
    GitRepo git(sandbox.root() / "work");
    const auto file = git.path() / ".kestrow" / "config.toml";

    // Steps run in order on the same repository. `file` empty: the file is unchanged by the step.
    struct Step {
        std::vector<std::string> args;
        int status;
        std::string out, err, file;
    };
    const std::string name_demo = "name = \"demo\"\n";
    const std::string redact_two = "redact = [\n    \"internal\",\n    '\\.env$',\n]\n";
    const std::string llm_host = "provider = \"ollama\"\nmodel = \"qwen3:4b\"\nhost = \" 127.0.0.1 \"\nremote = true\n";
    // Worked cases: " On " is saved as true. " Paused " becomes paused, while the host keeps its
    // spaces. A blank status clears the key, so the file stays as it was. "internal, \.env$,,"
    // drops its empty items and is saved one item per line, with the backslash item single-quoted.
    const Step steps[] = {
        {{"set", "project.name", "demo"},
         0,
         "project.name = demo\n",
         "",
         saved_file(DEFAULT_LLM, "redact = []\n", name_demo)},
        {{"set", "llm.provider", "Ollama"},
         1,
         "",
         "kestrow: llm.provider must be one of auto, ollama, none (got `Ollama`)\n",
         ""},
        {{"set", "llm.provider", "ollama"},
         0,
         "llm.provider = ollama\n",
         "",
         saved_file("provider = \"ollama\"\nmodel = \"qwen3:4b\"\nremote = false\n", "redact = []\n", name_demo)},
        {{"set", "llm.remote", " On "}, 0, "llm.remote = true\n", "", ""},
        {{"set", "llm.host", " 127.0.0.1 "},
         0,
         "llm.host =  127.0.0.1 \n",
         "",
         saved_file(llm_host, "redact = []\n", name_demo)},
        {{"get", "llm.host"}, 0, " 127.0.0.1 \n", "", ""},
        {{"set", "project.status", " Paused "}, 0, "project.status = paused\n", "", ""},
        {{"set", "project.status", "  "},
         0,
         "project.status = \n",
         "",
         saved_file(llm_host, "redact = []\n", name_demo)},
        {{"set", "privacy.redact", "internal, \\.env$,,"},
         0,
         "privacy.redact = internal, \\.env$\n",
         "",
         saved_file(llm_host, redact_two, name_demo)},
        {{"get", "privacy.redact"}, 0, "internal\n\\.env$\n", "", ""},
        {{"set", "privacy.redact", "("},
         1,
         "",
         "kestrow: privacy.redact pattern `(` is not a valid regex: missing ): (\n",
         ""},
        {{"set", "llm.Model", "x"},
         1,
         "",
         "kestrow: unknown config key `llm.Model`. Known keys: llm.provider, llm.model, llm.host, llm.remote, "
         "server.url, server.device_id, server.slug, server.published_at, privacy.redact, project.name, "
         "project.delivered_url, project.screenshot, project.status\n",
         ""},
    };
    std::string before;  // the file's bytes before the step ("" while it does not exist)
    for (const auto& s : steps) {
        std::vector<std::string> args = {"config"};
        args.insert(args.end(), s.args.begin(), s.args.end());
        const auto r = kestrow(args, sandbox.in(git.path()));
        // Label for failure messages, for example set llm.remote ' On '.
        const std::string what = s.args[0] + " " + s.args[1] + (s.args.size() > 2 ? " '" + s.args[2] + "'" : "");
        EXPECT_EQ(r.status, s.status) << what << "\n" << r.err;
        EXPECT_EQ(r.out, s.out) << what;
        EXPECT_EQ(r.err, s.err) << what;
        const std::string after = fs::exists(file) ? read_file(file) : "";
        // A failing step, or any get, must leave the file exactly as it was, byte for byte.
        if (s.status != 0 || s.args[0] == "get") {
            EXPECT_EQ(after, before) << what << ": the file changed";
        }
        // A step whose file field is empty skips the content check.
        if (!s.file.empty()) {
            EXPECT_EQ(after, s.file) << what;
        }
        // Carried forward so that each step is compared with the file as the previous step left
        // it.
        before = after;
    }
}

TEST(CommandsConfig, BrokenFilesFailEveryCommand) {
    Sandbox sandbox;
    GitRepo git(sandbox.root() / "work");
    const auto file = git.path() / ".kestrow" / "config.toml";
    // An unknown key in a known section, or an unknown section, makes list, get and set all fail
    // with a parse error, print nothing to stdout and leave the file alone.
    for (std::string text : {"[llm]\ntemperature = 1\n", "[extra]\n"}) {
        write_file(file, text);
        for (std::vector<std::string> args : {std::vector<std::string>{"config", "list"},
                                              {"config", "get", "llm.model"},
                                              {"config", "set", "llm.model", "m"}}) {
            const auto r = kestrow(args, sandbox.in(git.path()));
            EXPECT_EQ(r.status, 1) << text;
            EXPECT_TRUE(r.err.starts_with("kestrow: parsing " + file.string() + ": ")) << r.err;
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(read_file(file), text);
    }

    // Comments and hand layout go on the next save; the values stay.
    write_file(file, "# mine\n[project]\nname = 'hand'\n[llm]\nmodel = \"m\"\n");
    // A valid hand-written file loads. The next save rewrites it in the fixed layout: the comment
    // is dropped, 'hand' is written with double quotes, and missing keys are filled with their
    // defaults.
    const auto r = kestrow({"config", "set", "project.screenshot", "s.png"}, sandbox.in(git.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), saved_file("provider = \"auto\"\nmodel = \"m\"\nremote = false\n", "redact = []\n",
                                          "name = \"hand\"\nscreenshot = \"s.png\"\n"));
}

// Outside any repository, config refuses to run. The exact reason follows the open parenthesis and
// is not checked.
TEST(CommandsConfig, OutsideARepositoryOrInABareOne) {
    Sandbox sandbox;
    auto r = kestrow({"config", "list"}, sandbox.in(sandbox.home()));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("kestrow: not inside a git repository (")) << r.err;

    testing::sh("git init -q --bare " + (sandbox.root() / "bare.git").string());
    r = kestrow({"config", "set", "project.name", "x"}, sandbox.in(sandbox.root() / "bare.git"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kestrow: this is a bare git repository; kestrow needs a working tree\n");
    // The refused set in the bare repository must not have created the settings directory.
    EXPECT_FALSE(fs::exists(sandbox.root() / "bare.git" / ".kestrow"));
}

}  // namespace
}  // namespace kestrow::commands::config_command
