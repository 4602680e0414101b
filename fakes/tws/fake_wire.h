#pragma once
// The fake gateway's own framing: 4-byte big-endian length, then fields each ended by NUL.
// Kept apart from the client's code on purpose, so that a fault in one cannot hide in the other.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallomir::fake_tws {

std::string frame_fields(const std::vector<std::string>& fields);
std::string be32(std::uint32_t value);

// Bytes from one client connection, cut into the hello prefix and frames.
class Inbox {
public:
    void add(const char* data, std::size_t size) { bytes_.append(data, size); }
    // The 4 bytes "API\0", once they are all there.
    std::optional<std::string> take_prefix();
    // One whole frame's payload; nothing until it is complete. A length of 0 or above 16 MiB throws.
    std::optional<std::string> take_frame();

private:
    std::string bytes_;
};

std::vector<std::string> split_payload(const std::string& payload);

}  // namespace tallomir::fake_tws
