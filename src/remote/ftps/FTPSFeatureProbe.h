#pragma once

#include "config/AppGroupConfig.h"
#include "remote/ftps/CurlRunner.h"

#include <string>
#include <string_view>

namespace tarnwick::ftps {

// Asks the server for FEAT in one curl run (credentials on standard input) and returns the server's
// replies, one per line. Any failure (curl missing, login refused, time-out) gives the empty text.
std::string runCurlFeat(const AppGroupConfig& config, const ProcessLauncher& launcher = runChildProcess);

// The listing strategy the features suggest, compared without letter case: MLSD or MLST -> mlsd,
// otherwise NLST -> nlst, otherwise unknown.
FTPSListStrategy listStrategyFromFeatures(std::string_view features);

} // namespace tarnwick::ftps
