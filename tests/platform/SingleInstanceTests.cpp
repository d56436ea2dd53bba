// The running instance answers other processes' requests on its own threads.
#include "platform/EventLoop.h"
#include "platform/SingleInstance.h"
#include "support/TestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public IsolatedHomeTest {
protected:
    void SetUp() override {
        IsolatedHomeTest::SetUp();
        std::filesystem::create_directories(home() / "run");
        std::filesystem::permissions(home() / "run", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (home() / "run").c_str(), 1);
        MainQueue::install(&loop);
    }
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        IsolatedHomeTest::TearDown();
    }

    EventLoop loop;
};

// A status answer may carry what a server or a drive named, in any bytes: the answer is still sent (with
// the bytes that are not UTF-8 replaced), and the instance keeps running.
TEST_F(SingleInstanceTest, AnAnswerHoldingBytesThatAreNotUtf8IsStillSent) {
    const auto server = InstanceServer::claim([](const nlohmann::json&) {
        return nlohmann::json{{"path", std::string("caf\xe9.txt")}};
    });
    ASSERT_TRUE(server);
    std::optional<nlohmann::json> reply;
    std::atomic<bool> answered = false;
    std::thread asking([&] {
        reply = askRunningInstance({{"command", "status"}});
        answered = true;
    });
    loop.runUntil([&] { return answered.load(); }, 20s);
    asking.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["path"], "caf\xef\xbf\xbd.txt");
}

} // namespace
} // namespace tarnwick::test
