/*
 * Registers the defaults and log subcommands. A setting name is first looked up in the table of
 * known keys. Its text is then checked against the key's allowed values and turned into a JSON
 * bool, integer or string before it is stored in the user defaults. Shown values print strings as
 * raw text and other values as JSON. The log commands read and clear the debug log through FPLog
 * and switch it with one boolean default.
 */
#include "cli/SettingsCommands.h"

#include "cli/CommandSupport.h"
#include "config/DefaultsKeys.h"
#include "config/FPLog.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

namespace tarnwick::cli {
namespace {

// An unknown name stops with UsageError, so nothing is ever read or written under a key the table
// does not list.
const DefaultsKey& requireKey(const std::string& name) {
    if (const auto* key = findDefaultsKey(name))
        return *key;
    throw UsageError("Unknown key \"" + name + "\"; \"tarnwick-cli defaults list\" shows the keys.");
}

// Joins the allowed values with ", ", e.g. {"a","b"} gives "a, b"; keys without a list give "".
std::string allowedText(const DefaultsKey& key) {
    std::string text;
    for (const auto value : key.allowedValues)
        text += (text.empty() ? "" : ", ") + std::string(value);
    return text;
}

nlohmann::json parseValue(const DefaultsKey& key, const std::string& text) {
    // The allowed-values check runs before the type conversion, so a listed value must still parse
    // as the key's type.
    if (!key.allowedValues.empty() &&
        std::find(key.allowedValues.begin(), key.allowedValues.end(), text) == key.allowedValues.end())
        throw UsageError(std::string(key.name) + " takes one of: " + allowedText(key) + ".");
    switch (key.type) {
    case DefaultsValueType::boolean:
        // Only lowercase "true" and "false" are accepted; "1", "yes" or "True" fail.
        if (text == "true" || text == "false")
            return text == "true";
        throw UsageError(std::string(key.name) + " takes true or false.");
    case DefaultsValueType::integer: {
        std::int64_t value = 0;
        // from_chars must consume the whole text: "12" gives 12, but "12x" stops early and "" or
        // "+5" report an error. A value beyond the int64 range reports result_out_of_range, so it
        // fails too.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size())
            throw UsageError(std::string(key.name) + " takes a whole number.");
        return value;
    }
    case DefaultsValueType::text:
        return text;
    }
    // Reached only when type holds a value outside the three listed cases.
    return text;
}

std::string displayedValue(const DefaultsKey& key) {
    const auto value = UserDefaults::standard().valueForKey(std::string(key.name));
    if (!value)
        return "(not set)";
    // Strings print without quotes; numbers and booleans print as JSON, e.g. 5 or true.
    return value->is_string() ? value->get<std::string>() : value->dump();
}

void listDefaults() {
    for (const auto& key : knownDefaultsKeys())
        std::cout << key.name << " = " << displayedValue(key) << "    # " << key.meaning << "\n";
}

void setLogging(bool enabled) {
    // Writes this default by its name directly, not through the known-keys table.
    UserDefaults::standard().setBool("Tarnwick.debugLogging", enabled);
    std::cout << "Debug logging is " << (enabled ? "on" : "off") << ".\n";
}

} // namespace

void registerDefaultsCommands(CLI::App& app) {
    auto* defaults = app.add_subcommand("defaults", "Read and change application settings");
    defaults->require_subcommand(1);
    // The get and set options bind to the same shared strings, and the callbacks keep them alive
    // after this function returns. require_subcommand(1) makes only one of them run per call.
    auto key = std::make_shared<std::string>();
    auto value = std::make_shared<std::string>();

    auto* get = defaults->add_subcommand("get", "Print one setting");
    get->add_option("key", *key, "Setting name")->required();
    get->callback([key] { std::cout << displayedValue(requireKey(*key)) << "\n"; });

    auto* set = defaults->add_subcommand("set", "Change one setting");
    set->add_option("key", *key, "Setting name")->required();
    set->add_option("value", *value, "New value")->required();
    set->callback([key, value] {
        const auto& known = requireKey(*key);
        // requireKey only validates the name; the value is stored under the raw text the user
        // typed.
        UserDefaults::standard().setValue(*key, parseValue(known, *value));
    });

    defaults->add_subcommand("list", "Print every setting with its meaning")->callback(listDefaults);
}

void registerLogCommands(CLI::App& app) {
    auto* log = app.add_subcommand("log", "Show, clear and switch the debug log");
    log->require_subcommand(1);
    log->add_subcommand("show", "Print the debug log")->callback([] {
        const auto text = FPLog::read();
        // Adds a final newline only when the log lacks one, so an empty log prints a single blank
        // line.
        std::cout << text << (text.ends_with("\n") ? "" : "\n");
    });
    log->add_subcommand("clear", "Empty the debug log")->callback([] { FPLog::clear(); });
    log->add_subcommand("on", "Switch debug logging on")->callback([] { setLogging(true); });
    log->add_subcommand("off", "Switch debug logging off")->callback([] { setLogging(false); });
}

} // namespace tarnwick::cli
