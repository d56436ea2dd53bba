/*
 * Text helpers for driving curl over FTPS. They encode paths for URLs, quote values for curl's
 * config language and for bash, prepare the child's environment and mask PASS lines. The rest read
 * curl's verbose trace, where "> " marks a sent command and "< " a server reply, pairing each
 * command with the first reply after it.
 */
#include "remote/ftps/CurlText.h"
#include "platform/TextTrim.h"

#include <array>
#include <charconv>
#include <ctime>

namespace tarnwick::ftps {
namespace {

bool isUnreservedPathByte(unsigned char byte) {
    // Slash is kept so path separators survive; every other byte, non-ASCII ones included, becomes
    // %XX, so "a b" becomes "a%20b".
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '.' || byte == '_' || byte == '~' || byte == '-' || byte == '/';
}

// curl's config parser knows these escapes inside double quotes; any other byte stands for itself.
std::string configEscape(char character) {
    switch (character) {
    case '\\':
        return "\\\\";
    case '"':
        return "\\\"";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\v':
        return "\\v";
    default:
        return std::string(1, character);
    }
}

// Erased from curl's environment so an inherited proxy setting is not picked up.
constexpr std::array kProxyVariables = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy",
                                        "ALL_PROXY",  "all_proxy",   "NO_PROXY",   "no_proxy"};

bool isPasswordCommand(std::string_view line) {
    if (line.starts_with("> "))
        line.remove_prefix(2);
    // Matches upper or lower case, with or without the trace's "> " marker; mixed case such as
    // "Pass " is not matched.
    return line.size() >= 5 && (line.substr(0, 5) == "PASS " || line.substr(0, 5) == "pass ");
}

std::string maskedLine(std::string_view line) {
    if (!isPasswordCommand(line))
        return std::string(line);
    const bool hasPrefix = line.starts_with("> ");
    const bool hasReturn = line.ends_with('\r');
    // Keeps the marker and any carriage return so the line keeps its shape; only the password text
    // is replaced.
    return std::string(hasPrefix ? "> " : "") + "PASS ****" + (hasReturn ? "\r" : "");
}

// Each line of curl's verbose output, without its line end.
template <typename Visit> void forEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        // npos clamps to the text size, so a last line without '\n' is still visited.
        const auto end = std::min(text.find('\n'), text.size());
        auto line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        visit(line);
    }
}

} // namespace

std::string urlEncodePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : path) {
        const auto byte = static_cast<unsigned char>(character);
        if (isUnreservedPathByte(byte)) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string curlConfigQuoted(std::string_view value) {
    std::string quoted = "\"";
    for (const char character : value)
        quoted += configEscape(character);
    return quoted + "\"";
}

std::string curlCredentialsConfig(std::string_view userAndPassword) {
    return "user = " + curlConfigQuoted(userAndPassword) + "\n";
}

std::string shellQuoted(std::string_view argument) {
    std::string quoted = "'";
    for (const char character : argument)
        quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return quoted + "'";
}

std::string bashCurlCommandLine(const std::vector<std::string>& arguments) {
    std::string line = "exec /usr/bin/curl";
    for (const auto& argument : arguments)
        line += " " + shellQuoted(argument);
    return line;
}

std::map<std::string, std::string> curlProcessEnvironment(std::map<std::string, std::string> base) {
    auto path = base.find("PATH");
    // A missing or empty PATH gets a fixed system path; a set one is kept.
    if (path == base.end() || path->second.empty())
        base["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
    for (const char* name : kProxyVariables)
        base.erase(name);
    return base;
}

std::string maskPasswordLines(std::string_view output) {
    std::string masked;
    while (!output.empty()) {
        const auto end = output.find('\n');
        masked += maskedLine(output.substr(0, end));
        if (end == std::string_view::npos)
            break;
        masked += '\n';
        output.remove_prefix(end + 1);
    }
    return masked;
}

bool isCommandSafe(std::string_view path) noexcept {
    // The explicit length keeps the NUL in the set, since a plain literal would end before it; CR,
    // LF or NUL would split or cut an FTP command line.
    return path.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string prefixOf(std::string_view text, std::size_t count) {
    if (text.size() <= count)
        return std::string(text);
    // Step back over UTF-8 continuation bytes so no character is cut in half.
    while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80)
        --count;
    return std::string(text.substr(0, count));
}

std::optional<std::string> statusReplyTo(std::string_view verboseOutput, std::string_view command) {
    const std::string sent = "> " + std::string(command);
    // The command is a whole line: "SIZE a.txt" is not "SIZE a.txt.old".
    const auto wholeLine = [&](std::size_t at) {
        // A match counts only if it starts a line and is followed by LF, CRLF or the end of the
        // text.
        const auto end = verboseOutput.substr(at + sent.size());
        return (at == 0 || verboseOutput[at - 1] == '\n') &&
               (end.empty() || end.starts_with('\n') || end.starts_with("\r\n"));
    };
    auto position = verboseOutput.find(sent);
    while (position != std::string_view::npos && !wholeLine(position))
        position = verboseOutput.find(sent, position + 1);
    if (position == std::string_view::npos)
        return std::nullopt;
    // The first server line after the command is its answer.
    for (auto line = verboseOutput.find('\n', position); line != std::string_view::npos;
         line = verboseOutput.find('\n', line + 1)) {
        const auto rest = verboseOutput.substr(line + 1);
        if (!rest.starts_with("< "))
            continue;
        if (!rest.starts_with("< 213 "))
            return std::nullopt;
        return trimmed(rest.substr(6, rest.find('\n')).substr(0, rest.find('\n') - 6));
    }
    return std::nullopt;
}

std::map<std::string, std::string> mdtmReplies(std::string_view verboseOutput) {
    std::map<std::string, std::string> replies;
    std::optional<std::string> asked;
    forEachLine(verboseOutput, [&](std::string_view line) {
        if (line.starts_with("> ")) {
            asked = line.starts_with("> MDTM ") ? std::optional(std::string(line.substr(7))) : std::nullopt;
        } else if (line.starts_with("< ") && asked) {
            // Only 213 replies are stored, but any reply clears the pending command, so no later
            // reply is credited to it; a repeated path keeps the last answer.
            if (line.starts_with("< 213 "))
                replies[*asked] = trimmed(line.substr(6));
            asked.reset();
        }
    });
    return replies;
}

std::map<std::string, int> replyCodes(std::string_view verboseOutput, std::string_view verb) {
    std::map<std::string, int> codes;
    const std::string sent = "> " + std::string(verb);
    std::optional<std::string> asked;
    forEachLine(verboseOutput, [&](std::string_view line) {
        if (line.starts_with("> ")) {
            // The key is whatever follows the verb as given: verb "DELE" with "> DELE a.txt" gives
            // " a.txt", and verb "DELE " gives "a.txt".
            asked =
                line.starts_with(sent) ? std::optional(std::string(line.substr(sent.size()))) : std::nullopt;
        } else if (line.starts_with("< ") && asked) {
            int code = 0;
            const auto digits = line.substr(2, 3);
            if (digits.size() == 3 &&
                std::from_chars(digits.data(), digits.data() + 3, code).ec == std::errc())
                codes[*asked] = code;
            asked.reset();
        }
    });
    return codes;
}

std::optional<std::int64_t> secondsFromMdtmReply(std::string_view reply) {
    const auto field = [&](std::size_t offset, std::size_t length) -> std::optional<int> {
        int value = 0;
        const auto* begin = reply.data() + offset;
        const auto [end, error] = std::from_chars(begin, begin + length, value);
        if (error != std::errc() || end != begin + length)
            return std::nullopt;
        return value;
    };
    // Needs exactly 14 digits (year, month, day, hour, minute, second), optionally followed by a
    // part starting with '.'; each field must be fully parsed.
    if (reply.size() < 14 || (reply.size() > 14 && reply[14] != '.'))
        return std::nullopt;
    const auto year = field(0, 4), month = field(4, 2), day = field(6, 2), hour = field(8, 2),
               minute = field(10, 2), second = field(12, 2);
    // Fields are checked by range only; second 60 is accepted.
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 || *day < 1 ||
        *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    std::tm time{};
    time.tm_year = *year - 1900;
    time.tm_mon = *month - 1;
    time.tm_mday = *day;
    time.tm_hour = *hour;
    time.tm_min = *minute;
    time.tm_sec = *second;
    // timegm reads the fields as UTC.
    return static_cast<std::int64_t>(::timegm(&time));
}

} // namespace tarnwick::ftps
