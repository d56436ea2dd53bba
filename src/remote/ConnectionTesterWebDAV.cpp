/*
 * Tests a WebDAV account by checking its input, listing its root and asking for the disk space
 * there. The capabilities record whether the quota request got an answer.
 */
#include "remote/ConnectionTester.h"
#include "remote/webdav/WebDAVClient.h"
#include "remote/webdav/WebDAVText.h"

namespace tarnwick::ConnectionTester {

RemoteCapabilities testWebDAV(const AppGroupConfig& config) {
    checkTestInput(config);
    const std::string_view trimmedRoot = webdav::trimmed(config.rootPath);
    // A root that is blank once trimmed lists "/", so "  " and "" both test the server's top
    // folder.
    const std::string root = trimmedRoot.empty() ? std::string("/") : std::string(trimmedRoot);
    WebDAVClient client;
    client.connect(config.host, config.port, config.username, config.password);
    client.listRecursive(root);
    // The listing runs first, so a root the server refuses fails the test before quota is asked.
    const bool quotaAnswered = client.diskSpace(root).has_value();
    RemoteCapabilities capabilities;
    capabilities.ftpsListStrategy = FTPSListStrategy::unknown;
    capabilities.webdavQuotaSupported = quotaAnswered;
    capabilities.remoteDiskSpaceLikelySupported = quotaAnswered;
    return capabilities;
}

} // namespace tarnwick::ConnectionTester
