/*
 * Builds Error values for the sync engine: its own transfer refusals, and the exception in flight,
 * mapped by its type.
 */
#include "sync/TransferErrors.h"

#include <exception>
#include <filesystem>

namespace tarnwick::SyncEngine {

namespace {
constexpr int kTransferRefused = 4;
constexpr int kUnexpectedFailure = 5;
} // namespace

Error transferError(const std::string& message) {
    return Error(kAppErrorDomain, kTransferRefused, message);
}

Error currentErrorAsError() noexcept {
    try {
        // Rethrows the active exception so the clauses below can sort it by type, most specific
        // first.
        throw;
    } catch (const Error& error) {
        return error;
    } catch (const std::filesystem::filesystem_error& error) {
        return posixError(error.code().value(), error.path1().string());
    } catch (const std::exception& error) {
        return Error(kAppErrorDomain, kUnexpectedFailure, error.what());
    } catch (...) {
        return Error(kAppErrorDomain, kUnexpectedFailure, "Unknown failure");
    }
}

} // namespace tarnwick::SyncEngine
