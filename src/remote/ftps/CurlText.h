#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text rules for driving the curl command-line tool: URL paths, its config language, the shell
// fallback's quoting, its environment and what of its output may be logged.
namespace tarnwick::ftps {

// Every byte of the UTF-8 text that is not an ASCII letter or digit or one of . _ ~ - / becomes "%XX"
// (upper-case hexadecimal); "/" is kept.
std::string urlEncodePath(std::string_view path);

// The text as a double-quoted value of curl's config language (backslash, quote and control
// characters escaped), e.g. for `user = "name:password"`.
std::string curlConfigQuoted(std::string_view value);

// The config lines that hand the credentials "user:password" to curl on its standard input (`-K -`),
// so they never appear in the process list.
std::string curlCredentialsConfig(std::string_view userAndPassword);

// The argument quoted for bash: inside apostrophes, each apostrophe written as '\''.
std::string shellQuoted(std::string_view argument);

// "exec /usr/bin/curl 'arg1' 'arg2' ..." for the bash fallback.
std::string bashCurlCommandLine(const std::vector<std::string>& arguments);

// The environment for a curl child: `base` with a default PATH when PATH is missing or empty, and
// without any proxy variable, so curl never goes through a proxy.
std::map<std::string, std::string> curlProcessEnvironment(std::map<std::string, std::string> base);

// curl's verbose output with the argument of every FTP PASS command replaced by "****".
std::string maskPasswordLines(std::string_view output);

// A path that goes into an FTP command line (curl -Q) must not be able to start a second command:
// true when it holds no CR, LF or NUL.
bool isCommandSafe(std::string_view path) noexcept;

// At most `count` bytes of the text, cut back to a UTF-8 character boundary.
std::string prefixOf(std::string_view text, std::size_t count);

// The text of the server's "213" reply to the first `command` curl's verbose output shows it sending
// ("> SIZE name" answered by "< 213 42" gives "42"); none when the command was not sent or refused.
std::optional<std::string> statusReplyTo(std::string_view verboseOutput, std::string_view command);

// The path of every "MDTM <path>" curl's verbose output shows it sending, with the text of the "213"
// reply that answered it; commands refused or left unanswered are missing.
std::map<std::string, std::string> mdtmReplies(std::string_view verboseOutput);

// The argument of every "<verb> <argument>" command curl's verbose output shows it sending (verb
// given with its trailing space, e.g. "DELE "), with the code of the server's reply to it; commands
// left unanswered are missing.
std::map<std::string, int> replyCodes(std::string_view verboseOutput, std::string_view verb);

// Seconds since 1970 UTC of an MDTM answer ("YYYYMMDDhhmmss", a fraction after it ignored); none
// when the text is not such a time.
std::optional<std::int64_t> secondsFromMdtmReply(std::string_view reply);

} // namespace tarnwick::ftps
