/*
 * Builds and reads the fake gateway's frames. be32 writes a length as four big-endian bytes, and
 * frame_fields puts that length in front of the fields, each ended by NUL. Inbox buffers one
 * connection's bytes, gives out the 4-byte prefix first and then whole frame payloads, and
 * split_payload cuts those back into fields.
 */
#include "fake_wire.h"

#include <stdexcept>

namespace tallomir::fake_tws {

std::string be32(std::uint32_t value) {
    std::string out;
    // Most significant byte first: 0x00000102 gives the bytes 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFFu));
    return out;
}

std::string frame_fields(const std::vector<std::string>& fields) {
    std::string payload;
    for (const auto& field : fields) {
        payload += field;
        payload += '\0';
    }
    // The length counts the NULs: fields {"a","bc"} give the payload "a\0bc\0", behind the length
    // 5.
    return be32(static_cast<std::uint32_t>(payload.size())) + payload;
}

std::optional<std::string> Inbox::take_prefix() {
    if (bytes_.size() < 4) return std::nullopt;
    std::string prefix = bytes_.substr(0, 4);
    bytes_.erase(0, 4);
    return prefix;
}

std::optional<std::string> Inbox::take_frame() {
    if (bytes_.size() < 4) return std::nullopt;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(bytes_[static_cast<std::size_t>(i)]);
    if (length == 0 || length > 0xFFFFFF) throw std::runtime_error("bad frame length");
    // Nothing is taken yet, so a frame split across reads comes out whole once a later add
    // completes it.
    if (bytes_.size() < 4 + length) return std::nullopt;
    std::string payload = bytes_.substr(4, length);
    bytes_.erase(0, 4 + length);
    return payload;
}

std::vector<std::string> split_payload(const std::string& payload) {
    std::vector<std::string> fields;
    std::string current;
    for (char c : payload) {
        if (c == '\0') {
            fields.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) fields.push_back(current);  // a last field without NUL (the hello's version text)
    return fields;
}

}  // namespace tallomir::fake_tws
