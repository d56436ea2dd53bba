/*
 * Finds system programs and runs them. findTool searches the PATH entries and then /usr/sbin and
 * /sbin for an executable file of that name. runTool starts the absolute path it returns without a
 * shell and within a time limit. A missing tool, a start error or a timeout all end up in the
 * returned ToolRun rather than as an exception.
 */
#include "drive/DriveTools.h"

#include "platform/ChildProcess.h"
#include "platform/Error.h"
#include "platform/TextTrim.h"

#include <cstdlib>
#include <unistd.h>

namespace tarnwick::drive {
namespace {

std::vector<std::filesystem::path> searchFolders() {
    std::vector<std::filesystem::path> folders;
    const char* path = std::getenv("PATH");
    std::string remaining = path ? path : "";
    // The loop runs while start <= size so that the part after the last colon is read too.
    // "/a::/b" gives "/a" and "/b", and the empty part is skipped.
    for (size_t start = 0; start <= remaining.size();) {
        // When there is no further colon, find returns npos, and min clamps it to the end of the
        // string.
        const size_t end = std::min(remaining.find(':', start), remaining.size());
        if (end > start)
            folders.emplace_back(remaining.substr(start, end - start));
        start = end + 1;
    }
    folders.emplace_back("/usr/sbin");
    folders.emplace_back("/sbin");
    return folders;
}

} // namespace

std::optional<std::filesystem::path> findTool(const std::string& name) noexcept {
    try {
        for (const auto& folder : searchFolders()) {
            const auto candidate = folder / name;
            // Relative PATH entries are skipped, and the file must be executable by this process.
            if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    } catch (...) {
    }
    return std::nullopt;
}

ToolRun runTool(const std::string& tool, const std::vector<std::string>& arguments,
                std::chrono::milliseconds limit) noexcept {
    ToolRun run;
    try {
        const auto program = findTool(tool);
        if (!program) {
            run.startError = tool + " is not installed";
            return run;
        }
        ChildProcessRequest request;
        request.arguments.push_back(program->string());
        request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
        request.timeLimit = limit;
        const auto result = runChildProcess(request);
        run.started = true;
        // A timeout reports -1 whatever status the killed child left, so succeeded() is false.
        run.exitStatus = result.timedOut ? -1 : result.exitStatus;
        run.standardError = trimmed(result.standardError);
        if (result.timedOut)
            run.standardError += (run.standardError.empty() ? "" : " ") + std::string("(timed out)");
    } catch (const Error& error) {
        run.startError = error.message();
    } catch (const std::exception& error) {
        run.startError = error.what();
    }
    return run;
}

} // namespace tarnwick::drive
