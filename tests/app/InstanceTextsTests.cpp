// What the command line prints of a run: file names and server replies come from the server, so no
// escape sequence in them may reach the terminal as such.
#include "app/InstanceRequests.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(InstanceTexts, FailureLinesAndStatusSpellOutControlBytesOfServerText) {
    const std::vector<SyncFileFailure> failures = {{"\x1b[31mred.txt", "curl failed (25): < 553 \x1b[2Jgone"},
                                                   {"plain caf\xC3\xA9.txt", "refused"}};
    EXPECT_EQ(failureLines(failures), "  \\x1b[31mred.txt: curl failed (25): < 553 \\x1b[2Jgone\n"
                                      "  plain caf\xC3\xA9.txt: refused\n");
    const auto status = statusText({{"status", "Sync failed: \x1b]0;title\x07"}});
    EXPECT_EQ(status.find('\x1b'), std::string::npos) << status;
    EXPECT_NE(status.find("\\x1b]0;title\\x07"), std::string::npos) << status;
}

} // namespace
} // namespace tarnwick
