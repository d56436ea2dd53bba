/*
 * Checks UTF-8 by looking up, for each lead byte, the sequence length and the allowed range of its
 * second byte, then requiring plain continuation bytes for the rest. utf8SequenceLength exposes
 * the same table.
 */
#include "platform/Utf8.h"

namespace tarnwick {
namespace {

// Length of the sequence a lead byte starts and the allowed range of its second byte; 0 = invalid lead.
struct SequenceRule {
    int length;
    unsigned char secondLow, secondHigh;
};

// The narrowed second-byte ranges reject overlong three- and four-byte forms after E0 and F0,
// surrogates after ED and values above U+10FFFF after F4; C0, C1 and F5 through FF never lead.
SequenceRule ruleForLeadByte(unsigned char lead) noexcept {
    if (lead < 0x80)
        return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};
    if (lead == 0xED)
        return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3, 0x80, 0xBF};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, 0x80, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

bool isContinuation(unsigned char byte) noexcept {
    return byte >= 0x80 && byte <= 0xBF;
}

} // namespace

std::size_t utf8SequenceLength(unsigned char lead) noexcept {
    return static_cast<std::size_t>(ruleForLeadByte(lead).length);
}

bool isValidUtf8(std::string_view text) noexcept {
    std::size_t index = 0;
    while (index < text.size()) {
        const auto rule = ruleForLeadByte(static_cast<unsigned char>(text[index]));
        // A sequence cut off by the end of the text fails here; an empty text is valid.
        if (rule.length == 0 || index + rule.length > text.size())
            return false;
        // For E2 82 AC the rule is length 3 with a second byte in 80..BF; 82 is in range and AC is
        // a continuation, so index advances by 3.
        if (rule.length > 1) {
            const auto second = static_cast<unsigned char>(text[index + 1]);
            if (second < rule.secondLow || second > rule.secondHigh)
                return false;
            for (int offset = 2; offset < rule.length; ++offset)
                if (!isContinuation(static_cast<unsigned char>(text[index + offset])))
                    return false;
        }
        index += rule.length;
    }
    return true;
}

} // namespace tarnwick
