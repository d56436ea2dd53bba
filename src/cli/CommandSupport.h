#pragma once

#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>

namespace tarnwick::cli {

// Bad input on the command line: reported on stderr, exit status 2, nothing written.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A password typed at a prompt without echo (the prompt goes to stderr), or the first line of standard
// input when `fromStandardInput` is set. Never from an argument, where other users could read it.
std::string readPassword(const std::string& prompt, bool fromStandardInput);

void printJson(const nlohmann::json& value);

} // namespace tarnwick::cli
