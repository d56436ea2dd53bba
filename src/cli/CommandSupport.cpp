/*
 * Reads passwords with terminal echo off, or as a plain line when input is not a terminal, and
 * prints JSON indented by two spaces.
 */
#include "cli/CommandSupport.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <termios.h>
#include <unistd.h>

namespace tarnwick::cli {
namespace {

std::string readLine() {
    std::string line;
    std::getline(std::cin, line);
    // Drops a trailing carriage return so that CRLF input yields the same password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

std::string readPassword(const std::string& prompt, bool fromStandardInput) {
    if (fromStandardInput || !::isatty(STDIN_FILENO))
        return readLine();
    std::cerr << prompt << std::flush;
    termios saved{};
    ::tcgetattr(STDIN_FILENO, &saved);
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    const auto password = readLine();
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << "\n";
    return password;
}

void printJson(const nlohmann::json& value) {
    std::cout << value.dump(2) << "\n";
}

} // namespace tarnwick::cli
