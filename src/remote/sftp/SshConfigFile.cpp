#include "remote/sftp/SshConfigFile.h"

#include "remote/sftp/SshKeyFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fnmatch.h>
#include <fstream>
#include <glob.h>

namespace tarnwick {
namespace {

// Includes nested deeper than this are a loop (OpenSSH stops at 16 as well).
constexpr int kDeepestInclude = 16;

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isBlank(char c) noexcept {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Splits a line into its keyword and arguments: "Keyword value", "Keyword=value", quoted arguments,
// "#" comments.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> result;
    std::size_t index = 0;
    const auto skipBlanks = [&] {
        while (index < line.size() && isBlank(line[index]))
            ++index;
    };
    skipBlanks();
    if (index >= line.size() || line[index] == '#')
        return result;
    std::string keyword;
    while (index < line.size() && !isBlank(line[index]) && line[index] != '=')
        keyword += line[index++];
    result.push_back(keyword);
    skipBlanks();
    if (index < line.size() && line[index] == '=')
        ++index;
    for (skipBlanks(); index < line.size() && line[index] != '#'; skipBlanks()) {
        std::string word;
        if (line[index] == '"') {
            const auto close = line.find('"', index + 1);
            word = line.substr(index + 1, close == std::string::npos ? std::string::npos : close - index - 1);
            index = close == std::string::npos ? line.size() : close + 1;
        } else {
            while (index < line.size() && !isBlank(line[index]))
                word += line[index++];
        }
        result.push_back(word);
    }
    return result;
}

struct HostMatch {
    bool matches = false;
    bool named = false;
};

HostMatch matchHost(const std::vector<std::string>& patterns, const std::string& host) {
    HostMatch match;
    for (const auto& pattern : patterns) {
        const bool negated = !pattern.empty() && pattern.front() == '!';
        const auto body = negated ? pattern.substr(1) : pattern;
        if (::fnmatch(body.c_str(), host.c_str(), FNM_CASEFOLD) != 0)
            continue;
        if (negated)
            return {};
        match.matches = true;
        match.named = match.named || body != "*";
    }
    return match;
}

class Reader {
public:
    Reader(std::string host, SshHostSettings& settings) : host_(std::move(host)), settings_(settings) {}

    void readFile(const std::filesystem::path& file, int depth) {
        std::ifstream input(file);
        std::string line;
        bool active = true; // lines before the first Host apply to every host
        while (std::getline(input, line)) {
            const auto parts = words(line);
            if (parts.empty())
                continue;
            const auto keyword = lowered(parts.front());
            const std::vector<std::string> arguments(parts.begin() + 1, parts.end());
            if (keyword == "host") {
                const auto match = matchHost(arguments, host_);
                active = match.matches;
                settings_.named = settings_.named || match.named;
            } else if (keyword == "match") {
                active = arguments.size() == 1 && lowered(arguments.front()) == "all";
            } else if (active && keyword == "include" && depth < kDeepestInclude) {
                for (const auto& pattern : arguments)
                    include(pattern, depth);
            } else if (active && !arguments.empty()) {
                take(keyword, arguments.front());
            }
        }
    }

private:
    void include(const std::string& pattern, int depth) {
        auto path = expandedHomePath(pattern);
        if (path.is_relative())
            if (const auto config = userSshConfigFile())
                path = config->parent_path() / path;
        glob_t found{};
        if (::glob(path.c_str(), 0, nullptr, &found) == 0)
            for (std::size_t index = 0; index < found.gl_pathc; ++index)
                readFile(found.gl_pathv[index], depth + 1);
        ::globfree(&found);
    }

    void take(const std::string& keyword, const std::string& value) {
        if (keyword == "hostname" && !settings_.hostName)
            settings_.hostName = value;
        else if (keyword == "user" && !settings_.user)
            settings_.user = value;
        else if (keyword == "proxyjump" && !settings_.proxyJump)
            settings_.proxyJump = value;
        else if (keyword == "identityfile")
            settings_.identityFiles.push_back(value);
        else if (keyword == "identitiesonly" && !settings_.identitiesOnly)
            settings_.identitiesOnly = lowered(value) == "yes";
        else if (keyword == "port" && !settings_.port) {
            std::int64_t port = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (error == std::errc() && end == value.data() + value.size() && port >= 1 && port <= 65535)
                settings_.port = port;
        }
    }

    std::string host_;
    SshHostSettings& settings_;
};

} // namespace

SshHostSettings sshHostSettings(const std::filesystem::path& configFile, const std::string& host) noexcept {
    SshHostSettings settings;
    try {
        Reader(host, settings).readFile(configFile, 0);
    } catch (...) {
        // An unreadable configuration says nothing, as when there is none.
    }
    return settings;
}

std::optional<std::filesystem::path> userSshConfigFile() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return std::nullopt;
    return std::filesystem::path(home) / ".ssh" / "config";
}

} // namespace tarnwick
