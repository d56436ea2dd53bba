#include "sync/JournalCoding.h"

#include "sync/Utf8.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace tarnwick {
namespace {

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (character == '"' || character == '\\') {
            out.push_back('\\');
            out.push_back(character);
        } else if (byte < 0x20) {
            out.append("\\u00");
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(character);
        }
    }
    out.push_back('"');
}

void appendEntry(std::string& out, const std::string& path, const JournalEntry& entry) {
    appendEscaped(out, path);
    out.append(":{\"size\":");
    out.append(std::to_string(entry.size));
    if (entry.mtime) {
        out.append(",\"mtime\":");
        out.append(std::to_string(*entry.mtime));
    }
    out.push_back('}');
}

// Reads the journal straight into the table while parsing: a million entries never exist twice in
// memory as a document tree and a table. Any deviation from the format stops the parse.
class JournalReader : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit JournalReader(JournalFile& file) : file_(file) {}

    bool complete() const noexcept { return seenHost_ && seenRootPath_ && seenEntries_ && depth_ == 0; }

    bool null() override {
        return scalar(Slot::Mtime, [] {});
    }
    bool boolean(bool) override {
        return scalar(Slot::None, [] {});
    }
    bool number_integer(std::int64_t value) override { return integer(value); }
    bool number_unsigned(std::uint64_t value) override {
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return scalar(Slot::None, [] {});
        return integer(static_cast<std::int64_t>(value));
    }
    bool number_float(double, const std::string&) override {
        return scalar(Slot::None, [] {});
    }
    bool binary(nlohmann::json::binary_t&) override { return false; }
    bool string(std::string& value) override;
    bool start_object(std::size_t) override;
    bool end_object() override;
    bool start_array(std::size_t) override;
    bool end_array() override { return --skipDepth_ >= 0; }
    bool key(std::string& name) override;
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // What the next value is for.
    enum class Slot { None, Host, RootPath, Entries, Entry, Size, Mtime, Ignored };

    // A scalar is accepted when it is ignored or when its slot is the one `expected` fills.
    template <typename Store> bool scalar(Slot expected, Store store) {
        if (skipDepth_ > 0)
            return true;
        const Slot slot = std::exchange(pending_, Slot::None);
        if (slot == Slot::Ignored)
            return true;
        if (slot != expected || expected == Slot::None)
            return false;
        store();
        return true;
    }

    bool integer(std::int64_t value) {
        if (skipDepth_ == 0 && pending_ == Slot::Size)
            return scalar(Slot::Size, [&] {
                entry_.size = value;
                seenSize_ = true;
            });
        return scalar(Slot::Mtime, [&] { entry_.mtime = value; });
    }

    JournalFile& file_;
    int depth_ = 0;     // 1 = top object, 2 = "entries", 3 = one entry
    int skipDepth_ = 0; // containers open inside an ignored value
    Slot pending_ = Slot::None;
    std::string entryPath_;
    JournalEntry entry_;
    bool seenSize_ = false;
    bool seenHost_ = false, seenRootPath_ = false, seenEntries_ = false;
};

bool JournalReader::string(std::string& value) {
    if (skipDepth_ == 0 && pending_ == Slot::RootPath)
        return scalar(Slot::RootPath, [&] {
            file_.rootPath = std::move(value);
            seenRootPath_ = true;
        });
    return scalar(Slot::Host, [&] {
        file_.host = std::move(value);
        seenHost_ = true;
    });
}

bool JournalReader::start_object(std::size_t) {
    if (skipDepth_ > 0 || pending_ == Slot::Ignored) {
        ++skipDepth_;
        pending_ = Slot::None;
        return true;
    }
    const Slot slot = std::exchange(pending_, Slot::None);
    if (depth_ == 0 || (depth_ == 1 && slot == Slot::Entries) || (depth_ == 2 && slot == Slot::Entry)) {
        if (depth_ == 1)
            file_.entries.clear(); // a repeated "entries" key replaces the earlier one
        entry_ = JournalEntry{};
        seenSize_ = false;
        ++depth_;
        return true;
    }
    return false;
}

bool JournalReader::end_object() {
    if (skipDepth_ > 0) {
        --skipDepth_;
        return true;
    }
    if (depth_ == 3) {
        if (!seenSize_)
            return false;
        file_.entries.insert_or_assign(std::move(entryPath_), entry_);
    } else if (depth_ == 2) {
        seenEntries_ = true;
    }
    --depth_;
    return true;
}

bool JournalReader::start_array(std::size_t) {
    if (skipDepth_ > 0 || pending_ == Slot::Ignored) {
        ++skipDepth_;
        pending_ = Slot::None;
        return true;
    }
    return false;
}

bool JournalReader::key(std::string& name) {
    if (skipDepth_ > 0)
        return true;
    if (depth_ == 1)
        pending_ = name == "host"       ? Slot::Host
                   : name == "rootPath" ? Slot::RootPath
                   : name == "entries"  ? Slot::Entries
                                        : Slot::Ignored;
    else if (depth_ == 2) {
        entryPath_ = std::move(name);
        pending_ = Slot::Entry;
    } else
        pending_ = name == "size" ? Slot::Size : name == "mtime" ? Slot::Mtime : Slot::Ignored;
    return true;
}

} // namespace

std::optional<std::string> encodeJournalFile(const JournalFile& file) {
    if (!isValidUtf8(file.host) || !isValidUtf8(file.rootPath))
        return std::nullopt;
    std::string out;
    out.reserve(64 + file.entries.size() * 64);
    out.append("{\"host\":");
    appendEscaped(out, file.host);
    out.append(",\"rootPath\":");
    appendEscaped(out, file.rootPath);
    out.append(",\"entries\":{");
    bool first = true;
    for (const auto& [path, entry] : file.entries) {
        if (!isValidUtf8(path))
            continue;
        if (!std::exchange(first, false))
            out.push_back(',');
        appendEntry(out, path, entry);
    }
    out.append("}}");
    return out;
}

std::optional<JournalFile> decodeJournalFile(std::string_view json) noexcept {
    try {
        JournalFile file;
        JournalReader reader(file);
        if (!nlohmann::json::sax_parse(json, &reader) || !reader.complete())
            return std::nullopt;
        return file;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tarnwick
