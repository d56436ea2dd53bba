#pragma once

#include <exception>

namespace tarnwick::cli {

// Ends the command with a particular exit status after it has printed its result (for statuses that
// report an outcome rather than a failure, such as "an update is offered").
class CommandExit : public std::exception {
public:
    explicit CommandExit(int status) : status_(status) {}
    int status() const noexcept { return status_; }
    const char* what() const noexcept override { return "command exit"; }

private:
    int status_;
};

} // namespace tarnwick::cli
