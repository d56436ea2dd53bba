/*
 * Runs libssh2_init once per process and keeps its status, so each later call throws the same
 * failure again instead of retrying.
 */
#include "remote/sftp/SshLibrary.h"

#include "platform/Error.h"

#include <libssh2.h>
#include <mutex>

namespace tarnwick {

void initializeSshLibrary() {
    static std::once_flag once;
    static int status = 0;
    std::call_once(once, [] { status = libssh2_init(0); });
    if (status != 0)
        throw Error("libssh2", status, "The SSH library could not be initialised.");
}

} // namespace tarnwick
