/*
 * Turns the sync journal into compact JSON and back: the host, the root path, the optional
 * connection and drive identity, and a table from path to entry. Encoding builds one pre-sized
 * string through appendEscaped, appendNumber and appendEntry, and writes optional fields only when
 * they are set. Decoding runs rapidjson's SAX reader with JournalReader as the handler. Key sets a
 * pending slot from the key name and the nesting depth; the next value callback checks that slot
 * through take and stores the value into the entry being built. Closing an entry object inserts it
 * into the table, and unknown keys are skipped together with everything nested under them.
 */
#include "sync/JournalCoding.h"

#include "platform/Utf8.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <utility>

namespace tarnwick {
namespace {

// Only quote, backslash and control bytes below 0x20 are escaped; bytes from 0x80 up pass through
// unchanged as the UTF-8 the encoder has already checked.
bool needsEscape(char character) noexcept {
    return character == '"' || character == '\\' || static_cast<unsigned char>(character) < 0x20;
}

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    while (!text.empty()) {
        std::size_t plain = 0;
        while (plain < text.size() && !needsEscape(text[plain]))
            ++plain;
        out.append(text.substr(0, plain));
        text.remove_prefix(plain);
        if (text.empty())
            break;
        const auto byte = static_cast<unsigned char>(text.front());
        if (byte == '"' || byte == '\\')
            out.append({'\\', text.front()});
        else
            out.append({'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]});
        text.remove_prefix(1);
    }
    out.push_back('"');
}

void appendNumber(std::string& out, std::int64_t value) {
    char digits[24];
    // 24 characters hold any int64, the longest being the 20-character minimum with its sign, so
    // to_chars never runs out of room.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// size is always written, since decoding rejects an entry without it; the inode and both
// nanosecond stamps go together when the entry has a local identity, and racyRun and hash go
// together when it is racy.
void appendEntry(std::string& out, std::string_view path, const JournalEntry& entry) {
    appendEscaped(out, path);
    out.append(":{\"size\":");
    appendNumber(out, entry.size);
    if (entry.mtime) {
        out.append(",\"mtime\":");
        appendNumber(out, *entry.mtime);
    }
    if (entry.serverMtime) {
        out.append(",\"serverMtime\":");
        appendNumber(out, *entry.serverMtime);
    }
    if (entry.hasLocalIdentity()) {
        out.append(",\"inode\":");
        appendNumber(out, static_cast<std::int64_t>(entry.inode));
        out.append(",\"mtimeNs\":");
        appendNumber(out, entry.modifiedNanoseconds);
        out.append(",\"ctimeNs\":");
        appendNumber(out, entry.changedNanoseconds);
    }
    if (entry.isRacy()) {
        out.append(",\"racyRun\":");
        appendNumber(out, entry.racyRunStart);
        out.append(",\"hash\":");
        appendEscaped(out, entry.contentHash);
    }
    out.push_back('}');
}

// Reads the journal straight into the table while parsing, so a million entries never exist twice
// in memory as a document tree and a table. Any deviation from the format stops the parse.
class JournalReader {
public:
    explicit JournalReader(JournalFile& file) : file_(file) {}

    bool complete() const noexcept { return seenHost_ && seenRootPath_ && seenEntries_ && depth_ == 0; }

    // null is accepted only as an mtime or under an ignored key, and it stores nothing: entry_ was
    // reset when the entry opened, so mtime stays unset.
    bool Null() {
        return take(Slot::Mtime, [] {});
    }
    // No known field holds a boolean or a floating-point number, so these are accepted only under
    // ignored keys.
    bool Bool(bool) {
        return take(Slot::None, [] {});
    }
    bool Int(int value) { return integer(value); }
    bool Uint(unsigned value) { return integer(value); }
    bool Int64(std::int64_t value) { return integer(value); }
    // A value above the int64 range is accepted only where it is ignored.
    bool Uint64(std::uint64_t value) {
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return take(Slot::None, [] {});
        return integer(static_cast<std::int64_t>(value));
    }
    bool Double(double) {
        return take(Slot::None, [] {});
    }
    // rapidjson calls this only when asked to keep numbers as strings, which this parse does not
    // ask for.
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* text, rapidjson::SizeType length, bool);
    bool StartObject();
    bool Key(const char* text, rapidjson::SizeType length, bool);
    bool EndObject(rapidjson::SizeType);
    // No known field holds an array, so one is accepted only under an ignored key.
    bool StartArray() { return openIgnored(); }
    // Arrays only open through openIgnored, which raised skipDepth_.
    bool EndArray(rapidjson::SizeType) { return --skipDepth_ >= 0; }

private:
    // What the next value is for.
    enum class Slot {
        None,
        Host,
        RootPath,
        Connection,
        DriveId,
        Entries,
        Entry,
        Size,
        Mtime,
        ServerMtime,
        Inode,
        ModifiedNanoseconds,
        ChangedNanoseconds,
        Hash,
        RacyRunStart,
        Ignored
    };

    // A scalar is accepted when it is ignored or when its slot is `expected`; `store` then keeps it.
    template <typename Store> bool take(Slot expected, Store store) {
        // Inside an ignored container the pending slot is left alone: the key that opened the
        // container was already consumed.
        if (skipDepth_ > 0)
            return true;
        // The slot is consumed here, so each key pairs with exactly one value.
        const Slot slot = std::exchange(pending_, Slot::None);
        if (slot == Slot::Ignored)
            return true;
        // A value with no key before it, such as a bare top-level number, meets Slot::None and
        // fails.
        if (slot != expected || expected == Slot::None)
            return false;
        store();
        return true;
    }

    bool integer(std::int64_t value) {
        // size is tested first because it also records that the entry has one, which EndObject
        // requires.
        if (skipDepth_ == 0 && pending_ == Slot::Size)
            return take(Slot::Size, [&] {
                entry_.size = value;
                seenSize_ = true;
            });
        if (skipDepth_ == 0)
            switch (pending_) {
            case Slot::ServerMtime:
                return take(pending_, [&] { entry_.serverMtime = value; });
            case Slot::Inode:
                return take(pending_, [&] { entry_.inode = static_cast<std::uint64_t>(value); });
            case Slot::ModifiedNanoseconds:
                return take(pending_, [&] { entry_.modifiedNanoseconds = value; });
            case Slot::ChangedNanoseconds:
                return take(pending_, [&] { entry_.changedNanoseconds = value; });
            case Slot::RacyRunStart:
                return take(pending_, [&] { entry_.racyRunStart = value; });
            default:
                break;
            }
        // Any other integer must belong to "mtime" or to an ignored key; e.g. an integer under
        // "host" reaches take with Host pending and fails.
        return take(Slot::Mtime, [&] { entry_.mtime = value; });
    }

    // An array or object under an unknown key: everything inside is skipped.
    bool openIgnored() {
        // Outside a skip, a container is acceptable only right after an unknown key.
        if (skipDepth_ == 0 && pending_ != Slot::Ignored)
            return false;
        ++skipDepth_;
        // The Ignored slot is spent on this container; keys within it are not read while
        // skipDepth_ is above zero.
        pending_ = Slot::None;
        return true;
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

bool JournalReader::String(const char* text, rapidjson::SizeType length, bool) {
    // Inside a skip every string falls to the default branch, whose take returns early.
    const Slot slot = skipDepth_ == 0 ? pending_ : Slot::None;
    switch (slot) {
    case Slot::RootPath:
        seenRootPath_ = true;
        return take(slot, [&] { file_.rootPath.assign(text, length); });
    case Slot::Connection:
        return take(slot, [&] { file_.connection.emplace(text, length); });
    case Slot::DriveId:
        return take(slot, [&] { file_.driveIdentity.emplace(text, length); });
    case Slot::Hash:
        return take(slot, [&] { entry_.contentHash.assign(text, length); });
    // Strings under any other key fall here and fail unless the key was "host"; e.g. "size":"12"
    // is rejected.
    default:
        return take(Slot::Host, [&] {
            file_.host.assign(text, length);
            seenHost_ = true;
        });
    }
}

bool JournalReader::StartObject() {
    // Inside a skip, or right after an unknown key, the whole object is skipped.
    if (skipDepth_ > 0 || pending_ == Slot::Ignored)
        return openIgnored();
    const Slot slot = std::exchange(pending_, Slot::None);
    // The top object opens at depth 0, the entries object only under "entries" at depth 1, and
    // each entry only under its path at depth 2; any other object fails.
    if (depth_ != 0 && !(depth_ == 1 && slot == Slot::Entries) && !(depth_ == 2 && slot == Slot::Entry))
        return false;
    if (depth_ == 1)
        file_.entries = Journal(); // a repeated "entries" key replaces the earlier one
    // Every opened object resets the entry under construction, so fields never carry over from the
    // previous entry.
    entry_ = JournalEntry{};
    seenSize_ = false;
    ++depth_;
    return true;
}

bool JournalReader::Key(const char* text, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0)
        return true;
    const std::string_view name(text, length);
    // Depth 1 holds the top-level keys, a key at depth 2 is an entry's path, and deeper keys are
    // entry fields.
    if (depth_ == 1)
        pending_ = name == "host"         ? Slot::Host
                   : name == "rootPath"   ? Slot::RootPath
                   : name == "connection" ? Slot::Connection
                   : name == "driveId"    ? Slot::DriveId
                   : name == "entries"    ? Slot::Entries
                                          : Slot::Ignored;
    else if (depth_ == 2) {
        entryPath_.assign(text, length);
        pending_ = Slot::Entry;
    } else
        pending_ = name == "size"          ? Slot::Size
                   : name == "mtime"       ? Slot::Mtime
                   : name == "serverMtime" ? Slot::ServerMtime
                   : name == "inode"       ? Slot::Inode
                   : name == "mtimeNs"     ? Slot::ModifiedNanoseconds
                   : name == "ctimeNs"     ? Slot::ChangedNanoseconds
                   : name == "racyRun"     ? Slot::RacyRunStart
                   : name == "hash"        ? Slot::Hash
                                           : Slot::Ignored;
    return true;
}

bool JournalReader::EndObject(rapidjson::SizeType) {
    if (skipDepth_ > 0) {
        --skipDepth_;
        return true;
    }
    if (depth_ == 3) {
        if (!seenSize_)
            return false;
        // A path repeated in the file keeps its last entry.
        file_.entries.insertOrAssign(entryPath_, entry_);
    } else if (depth_ == 2) {
        // Only closing the entries object counts as having seen it, so an unclosed one fails
        // complete().
        seenEntries_ = true;
    }
    --depth_;
    return true;
}

// Room for the entries a file of this size holds, so the table is not rebuilt while it fills.
std::size_t expectedEntries(std::size_t bytes) noexcept {
    // E.g. a 4,800,000-byte journal reserves room for 100,000 entries.
    return bytes / 48;
}

} // namespace

std::optional<std::string> encodeJournalFile(std::string_view host, std::string_view rootPath,
                                             const Journal& entries,
                                             const std::optional<std::string>& connection,
                                             const std::optional<std::string>& driveIdentity) {
    // Invalid UTF-8 in any header field fails the whole encoding, while an entry whose path is not
    // UTF-8 is only left out below.
    if (!isValidUtf8(host) || !isValidUtf8(rootPath) || (connection && !isValidUtf8(*connection)) ||
        (driveIdentity && !isValidUtf8(*driveIdentity)))
        return std::nullopt;
    // One allocation for the whole text: 128 bytes cover the quotes, keys and numbers of an entry.
    std::size_t bytes = 128 + host.size() + rootPath.size() + connection.value_or("").size() +
                        driveIdentity.value_or("").size();
    // Each entry adds its path, its hash and the same 128-byte allowance.
    for (const auto& [path, entry] : entries)
        bytes += path.size() + 128 + entry.contentHash.size();
    std::string out;
    out.reserve(bytes);
    out.append("{\"host\":");
    appendEscaped(out, host);
    out.append(",\"rootPath\":");
    appendEscaped(out, rootPath);
    if (connection) {
        out.append(",\"connection\":");
        appendEscaped(out, *connection);
    }
    if (driveIdentity) {
        out.append(",\"driveId\":");
        appendEscaped(out, *driveIdentity);
    }
    out.append(",\"entries\":{");
    bool first = true;
    for (const auto& [path, entry] : entries) {
        if (!isValidUtf8(path))
            continue;
        // exchange returns the old flag, so a comma goes before every written entry except the
        // first.
        if (!std::exchange(first, false))
            out.push_back(',');
        appendEntry(out, path, entry);
    }
    out.append("}}");
    return out;
}

std::optional<JournalFile> decodeJournalFile(std::string_view json) noexcept {
    try {
        // The reader treats a NUL byte as the end of the text; JSON never holds a raw one anyway.
        if (std::memchr(json.data(), '\0', json.size()) != nullptr)
            return std::nullopt;
        JournalFile file;
        // Reserving up front keeps the table from being rebuilt while a large journal fills it.
        file.entries.reserve(expectedEntries(json.size()));
        JournalReader handler(file);
        rapidjson::MemoryStream stream(json.data(), json.size());
        rapidjson::Reader reader;
        // kParseValidateEncodingFlag makes invalid UTF-8 a parse error; complete() then demands
        // host, rootPath and a closed entries object, with every object closed.
        if (reader.Parse<rapidjson::kParseValidateEncodingFlag>(stream, handler).IsError() ||
            !handler.complete())
            return std::nullopt;
        return file;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tarnwick
