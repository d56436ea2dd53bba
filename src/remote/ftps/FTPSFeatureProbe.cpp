/*
 * Asks an FTPS server for its FEAT reply in one verbose curl run and turns that reply into a
 * listing strategy. featArguments builds the command line, runCurlSync runs it with the
 * credentials on standard input and standard error merged into the output, serverReplies keeps
 * only the "< " reply lines, and listStrategyFromFeatures searches them.
 */
#include "remote/ftps/FTPSFeatureProbe.h"

#include "platform/Error.h"
#include "platform/TextTrim.h"
#include "remote/ftps/CurlText.h"

#include <algorithm>
#include <cctype>

namespace tarnwick::ftps {
namespace {

std::vector<std::string> featArguments(const AppGroupConfig& config) {
    const bool implicitTLS = config.ftpsMode == FTPSMode::implicitTLS;
    // FEAT's reply is not part of curl's output; verbose mode shows it among the server's replies.
    std::vector<std::string> arguments = {
        "/usr/bin/curl", "-q", "-4", "--disable-epsv", "-s", "-S", "-v", "--max-time", "30", "-K", "-"};
    if (!implicitTLS)
        arguments.push_back("--ssl-reqd");
    if (!config.verifyFTPSCertificate)
        arguments.push_back("--insecure");
    const std::string url = std::string(implicitTLS ? "ftps" : "ftp") + "://" + config.host + ":" +
                            std::to_string(config.port) + "/";
    // -Q sends FEAT as a quoted command before the transfer on the root folder URL.
    arguments.insert(arguments.end(), {"-Q", "FEAT", url});
    return arguments;
}

// Only the server's reply lines ("< ..." in verbose output): curl's own lines name commands too.
std::string serverReplies(std::string_view output) {
    std::string replies;
    std::size_t start = 0;
    while (start < output.size()) {
        // A last line with no '\n' ends at output.size(); start then passes the end and the loop
        // stops.
        const auto end = std::min(output.find('\n', start), output.size());
        const auto line = output.substr(start, end - start);
        if (line.starts_with("< "))
            replies += trimmed(line.substr(2)) + "\n";
        start = end + 1;
    }
    return replies;
}

std::string runCurlSync(const std::vector<std::string>& arguments, const std::string& credentials,
                        const ProcessLauncher& launcher) {
    ChildProcessRequest request;
    request.arguments = arguments;
    request.environment = curlProcessEnvironment(currentEnvironment());
    request.standardInput = curlCredentialsConfig(credentials);
    // Needed because curl writes its -v trace to standard error.
    request.mergeStandardError = true;
    try {
        return launcher(request).standardOutput;
    } catch (const Error&) {
        return {};
    }
}

} // namespace

std::string runCurlFeat(const AppGroupConfig& config, const ProcessLauncher& launcher) {
    const auto output = runCurlSync(featArguments(config), config.username + ":" + config.password, launcher);
    return serverReplies(output);
}

FTPSListStrategy listStrategyFromFeatures(std::string_view features) {
    std::string upper(features);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // MLSD and MLST are checked before NLST, so a server offering both kinds gets mlsd.
    if (upper.find("MLSD") != std::string::npos || upper.find("MLST") != std::string::npos)
        return FTPSListStrategy::mlsd;
    if (upper.find("NLST") != std::string::npos)
        return FTPSListStrategy::nlst;
    return FTPSListStrategy::unknown;
}

} // namespace tarnwick::ftps
