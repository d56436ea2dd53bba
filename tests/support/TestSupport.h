#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tarnwick::test {

// A fresh folder below the system's temporary folder, removed with everything in it at destruction.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Points HOME, XDG_DATA_HOME and XDG_CONFIG_HOME at a temporary folder for one test, so the data
// folder, the user defaults and the secrets are the test's own; the old values come back afterwards.
class IsolatedHomeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path home() const { return home_->path(); }
    std::filesystem::path dataFolder() const { return home() / "data" / "Tarnwick"; }
    std::filesystem::path configFolder() const { return home() / "config" / "Tarnwick"; }

private:
    std::optional<TemporaryFolder> home_;
    std::optional<std::string> savedHome_, savedDataHome_, savedConfigHome_;
};

// Writes a file with the given content, creating parent folders.
void writeFile(const std::filesystem::path& path, const std::string& content);
// The file's content; fails the test when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Reads KEY=VALUE lines that a test-server script wrote to $TARNWICK_TEST_STATE/<name>.env; none when
// the server is not running (the test should then GTEST_SKIP with the reason, or fail in CI).
std::optional<std::string> serverSetting(const std::string& server, const std::string& key);
// The same, throwing when the server is not running, so that a test cannot pass without its server.
std::string requiredServerSetting(const std::string& server, const std::string& key);

} // namespace tarnwick::test
