/*
 * Checks and repairs UTF-8 one sequence at a time. utf8_sequence_length holds the only rule for a
 * well-formed sequence; is_valid_utf8 and replace_invalid_utf8 both step through the text with it,
 * and on failure the replacer asks invalid_prefix_length how many bytes one U+FFFD takes the place
 * of.
 */
#include "util/utf8.h"

namespace tallomir {

// pos must be below text.size(), since the lead byte is read unchecked; lead bytes C0, C1, F5 and
// up, and lone continuation bytes reach the final else and give 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 and F0 raise the floor of the second byte against overlong forms; F4 lowers its
        // ceiling so nothing above U+10FFFF passes.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off by the end of the text
    // is invalid rather than read past the end.
    if (pos + length > text.size()) return 0;
    if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = utf8_sequence_length(text, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

namespace {

// Bytes of the longest start of a valid sequence at text[pos] (at least 1): a lossy decoder replaces
// exactly these with one U+FFFD.
std::size_t invalid_prefix_length(std::string_view text, std::size_t pos) {
    const unsigned char lead = static_cast<unsigned char>(text[pos]);
    std::size_t want = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) want = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) { want = 3; if (lead == 0xE0) low = 0xA0; if (lead == 0xED) high = 0x9F; }
    else if (lead >= 0xF0 && lead <= 0xF4) { want = 4; if (lead == 0xF0) low = 0x90; if (lead == 0xF4) high = 0x8F; }
    else return 1;
    // Example: "\xe2\x82" wants 3, the second byte fits 80..BF, then the text ends, so 2 bytes get
    // one U+FFFD; in "\xed\xa0\x80" the A0 breaks at once, so each of the three bytes is replaced
    // alone.
    std::size_t length = 1;
    while (length < want && pos + length < text.size()) {
        const unsigned char next = static_cast<unsigned char>(text[pos + length]);
        const bool ok = length == 1 ? (next >= low && next <= high) : (next & 0xC0) == 0x80;
        if (!ok) break;
        ++length;
    }
    return length;
}

}  // namespace

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = utf8_sequence_length(text, pos);
        if (length > 0) {
            out.append(text.substr(pos, length));
            pos += length;
        } else {
            out.append("\xEF\xBF\xBD");
            pos += invalid_prefix_length(text, pos);
        }
    }
    return out;
}

}  // namespace tallomir
