#include "remote/ConnectionTester.h"
#include "remote/ftps/FTPSFeatureProbe.h"
#include "remote/ftps/FTPSViaCurlClient.h"

namespace tarnwick::ConnectionTester {

RemoteCapabilities testFTPS(const AppGroupConfig& config) {
    checkTestInput(config);
    // A probe without a useful answer leaves the strategy unknown; the listing below decides.
    const auto strategy = ftps::listStrategyFromFeatures(ftps::runCurlFeat(config));
    const RemoteCapabilities capabilities{std::nullopt, strategy, std::nullopt, false};
    FTPSViaCurlClient client(config.verifyFTPSCertificate, config.ftpsMode, capabilities);
    client.connect(config.host, config.port, config.username, config.password);
    client.listRecursive(config.rootPath);
    return capabilities;
}

} // namespace tarnwick::ConnectionTester
