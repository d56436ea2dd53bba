/*
 * Gives each test its own home folder and temporary folders. TemporaryFolder makes a unique folder
 * and removes it on destruction. IsolatedHomeTest::SetUp saves HOME, the XDG data and config
 * variables and XDG_RUNTIME_DIR, then points the first three into such a folder and unsets the
 * last; TearDown puts the saved values back. The file helpers write and read whole files in
 * binary. The server-setting helpers look up a KEY=VALUE line in a state file that a test-server
 * script wrote.
 */
#include "support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnwick::test {
namespace {

// Keeps an unset variable apart from one set to empty, so restore knows whether to unset it again
// afterwards.
std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// The instance socket falls back to the isolated data folder without it, so a test never meets a
// Tarnwick the user runs.
std::optional<std::string> savedRuntimeFolder;

} // namespace

TemporaryFolder::TemporaryFolder() {
    // mkdtemp replaces the trailing XXXXXX in the string's own buffer, so pattern holds the
    // created path afterwards and no other call gets the same folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // Gives the owner all rights on the top folder again, so a test that took them away cannot
    // block the removal; errors go to ignored because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void IsolatedHomeTest::SetUp() {
    // The folder comes first so that home() is valid for the values set below, and each old value
    // is saved before it is overwritten.
    home_.emplace();
    savedHome_ = environmentValue("HOME");
    savedDataHome_ = environmentValue("XDG_DATA_HOME");
    savedConfigHome_ = environmentValue("XDG_CONFIG_HOME");
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() / "config").c_str(), 1);
    savedRuntimeFolder = environmentValue("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
}

void IsolatedHomeTest::TearDown() {
    restore("HOME", savedHome_);
    restore("XDG_DATA_HOME", savedDataHome_);
    restore("XDG_CONFIG_HOME", savedConfigHome_);
    restore("XDG_RUNTIME_DIR", savedRuntimeFolder);
    // The folder is removed only after the variables point away from it again.
    home_.reset();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << content;
    if (!stream)
        throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    EXPECT_TRUE(stream.good()) << "cannot read " << path;
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

std::optional<std::string> serverSetting(const std::string& server, const std::string& key) {
    const char* state = std::getenv("TARNWICK_TEST_STATE");
    if (state == nullptr)
        return std::nullopt;
    std::ifstream stream(std::filesystem::path(state) / (server + ".env"));
    std::string line;
    while (std::getline(stream, line)) {
        // A prefix test: for key PORT, the line PORT=2222 gives 2222. The first matching line
        // wins, and a missing file gives none because getline fails at once.
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

std::string requiredServerSetting(const std::string& server, const std::string& key) {
    const auto value = serverSetting(server, key);
    if (!value)
        throw std::runtime_error(
            "The " + server + " test server is not running (no " + key +
            " in its state file); run the suite through ctest so its fixture starts it.");
    return *value;
}

} // namespace tarnwick::test
