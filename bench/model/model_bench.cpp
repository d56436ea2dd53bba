// Runs the sync engine's model checker over many seeds and reports scenarios per second and the
// failures per invariant, each with its seed; the first few of each are shrunk to a reproduction.
//   model_bench [--seeds N] [--first S] [--only CHECK,...] [--without OPERATION] [--shrink K]
// Every invariant and operation is checked unless --only names the invariants to check or --without
// leaves an operation out (typeClashes, sameContents, interruptions, badListings).
#include "model/ModelChecker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

using namespace tarnwick::model;

namespace {

// Maps each name that --only accepts to its Check. --only joins the values with |= into
// options.checks, so each value is treated as a set of bits.
const std::map<std::string, Check> kChecks = {{"noVersionLost", noVersionLost},
                                              {"secondRunIdle", secondRunIdle},
                                              {"converges", converges},
                                              {"nothingOutside", nothingOutside},
                                              {"unreadableKeepsAll", unreadableKeepsAll}};

// Maps each name that --without accepts to its Operation. --without clears that value's bits with
// &= ~. Repeating --without removes several operations from whatever options.operations held at
// the start.
const std::map<std::string, Operation> kOperations = {{"typeClashes", typeClashes},
                                                      {"sameContents", sameContents},
                                                      {"interruptions", interruptions},
                                                      {"badListings", badListings}};

// Exits with status 2. This keeps a bad command line apart from status 1, which means some seeds
// failed, and status 0, which means all passed.
[[noreturn]] void usage() {
    std::cerr << "usage: model_bench [--seeds N] [--first S] [--only CHECK,...] [--without OPERATION] "
                 "[--shrink K]\n";
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t seeds = 10'000'000, first = 0;
    int shrinkPerCheck = 2;
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Moves i past the option's value so the loop does not read the value as an option. When
        // the option is the last argument, usage() exits and the "" in the comma expression is
        // never used.
        const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : (usage(), ""); };
        if (argument == "--seeds")
            seeds = std::stoull(value());
        else if (argument == "--first")
            first = std::stoull(value());
        else if (argument == "--without") {
            const auto operation = kOperations.find(value());
            if (operation == kOperations.end())
                usage();
            options.operations &= ~operation->second;
        } else if (argument == "--shrink")
            shrinkPerCheck = std::stoi(value());
        else if (argument == "--only") {
            // Starts from no checks, so only the named ones run. A second --only replaces the
            // first one's set.
            options.checks = 0;
            // The added comma makes the last name end at a comma like the others. For example,
            // "converges,noVersionLost" splits into two names. An empty name, as in "a,,b" or an
            // empty value, is not in kChecks and goes to usage().
            std::string names = value() + ",";
            for (auto comma = names.find(','); comma != std::string::npos; comma = names.find(',')) {
                const auto check = kChecks.find(names.substr(0, comma));
                if (check == kChecks.end())
                    usage();
                options.checks |= check->second;
                names.erase(0, comma + 1);
            }
        } else
            usage();
    }

    const auto work = defaultWorkFolder();
    const ModelHome home(work);
    std::map<std::string, std::uint64_t> failures;
    const auto started = std::chrono::steady_clock::now();
    // Runs seeds first through first + seeds - 1. For example, --first 100 --seeds 3 runs seeds
    // 100, 101 and 102.
    for (auto seed = first; seed < first + seeds; ++seed) {
        const auto history = generateHistory(seed, options);
        const auto failure = runHistory(history, options, work);
        if (!failure)
            continue;
        // The post-increment compares the count from before this failure. With --shrink 2, the
        // first two failures of each check are shrunk and printed, and later ones are only
        // counted. --shrink 0 turns shrinking off.
        if (failures[failure->check]++ < static_cast<std::uint64_t>(shrinkPerCheck)) {
            const auto shrunk = shrinkHistory(history, *failure, options, work);
            // Reruns the shrunk history to show what it fails with now. That failure may differ
            // from the original, or there may be none, which is printed as "nothing".
            const auto again = runHistory(shrunk, options, work);
            std::cout << "seed " << seed << " fails " << failure->check << ": " << failure->detail << "\n"
                      << "shrunk history:\n"
                      << describeHistory(shrunk)
                      << "which fails with: " << (again ? again->detail : "nothing") << "\n"
                      << std::flush;
        }
    }
    // The elapsed time includes shrinking and printing, so scenarios/s drops when failures are
    // shrunk.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    std::uint64_t failed = 0;
    for (const auto& [check, count] : failures) {
        std::cout << check << ": " << count << " failing seed(s)\n";
        failed += count;
    }
    std::printf("%llu scenarios in %.1f s: %.0f scenarios/s, %llu failed\n",
                static_cast<unsigned long long>(seeds), elapsed.count(),
                static_cast<double>(seeds) / elapsed.count(), static_cast<unsigned long long>(failed));
    // Returns 1 when any seed failed and 0 otherwise.
    return failed == 0 ? 0 : 1;
}
