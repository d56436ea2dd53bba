// The accounts as another computer put them in the cloud store: anything unreadable counts as none,
// never a crash, and what is accepted encodes and reads back to the same payload (a payload that
// changed on a round trip would be written back to the store and ping-pong between computers).
#include "config/AccountsCloudPayload.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto payload = tarnwick::decodeAccountsCloudPayload(bytes);
    if (!payload)
        return 0;
    const auto again = tarnwick::decodeAccountsCloudPayload(tarnwick::encodeAccountsCloudPayload(*payload));
    if (!again || !(*again == *payload))
        std::abort();
    return 0;
}
