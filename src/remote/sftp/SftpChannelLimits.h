#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tarnwick::sftp_channel_limits {

// How many SFTP channels side by side a server takes on one connection, once it refused more. Kept
// for the life of the process and shared by all its connections, so that only the first connection
// to such a server meets the refusal (which some servers answer by ending the connection).
std::optional<std::size_t> known(const std::string& server) noexcept;
void learn(const std::string& server, std::size_t channels) noexcept;

} // namespace tarnwick::sftp_channel_limits
