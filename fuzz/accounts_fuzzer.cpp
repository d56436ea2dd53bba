// The accounts file, which a user may edit by hand: anything unreadable is an Error, never a crash,
// and what it accepts encodes and reads back to the same accounts.
#include "config/Account.h"
#include "platform/Error.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto accounts = tarnwick::decodeAccountsFile(text);
        if (tarnwick::decodeAccountsFile(tarnwick::encodeAccountsFile(accounts)) != accounts)
            std::abort();
    } catch (const tarnwick::Error&) {
    }
    return 0;
}
