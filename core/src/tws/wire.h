#pragma once
// TWS API framing and value encoding: 4-byte big-endian length, then NUL-terminated text fields.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::tws::wire {

// IB's readers treat a longer frame (or an empty one) as a broken connection.
inline constexpr std::size_t kMaxPayload = 0xFFFFFF;

// A frame or field the decoder cannot read; the message is dropped, the connection lives on.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A frame length of 0 or beyond kMaxPayload: the byte stream can no longer be trusted.
struct FramingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string length_prefix(std::size_t length);
std::string frame(std::string_view payload);

// Collects bytes as they arrive and hands out whole payloads.
class FrameBuffer {
public:
    void append(const char* data, std::size_t size);
    // The next whole payload, or nothing until more bytes arrive. Throws FramingError.
    std::optional<std::string> pop();

private:
    std::string buffer_;
    std::size_t start_ = 0;
};

// Cuts a payload at every NUL; the piece after the final NUL is not a field.
std::vector<std::string> split_fields(std::string_view payload);

// Shortest text that reads back to the same double, without exponent; "Infinity", "-Infinity", "NaN".
std::string format_double(double value);

// Builds one outgoing message. Text that is not printable ASCII is refused with TwsError(InvalidRequest).
class MessageWriter {
public:
    MessageWriter& add_int(std::int64_t value);
    MessageWriter& add_int_max(std::optional<std::int64_t> value);  // unset = empty field
    MessageWriter& add_double(double value);
    MessageWriter& add_double_max(std::optional<double> value);  // unset = empty field
    MessageWriter& add_decimal(double value);                    // refuses non-finite values
    MessageWriter& add_bool(bool value);
    MessageWriter& add_str(std::string_view text, std::string_view what = "text field");
    MessageWriter& add_empty();

    const std::string& payload() const { return payload_; }
    std::string framed() const { return frame(payload_); }

private:
    std::string payload_;
};

// Reads the fields of one incoming message in order. Throws DecodeError for a missing field or a number
// that does not read.
class FieldReader {
public:
    explicit FieldReader(std::vector<std::string> fields) : fields_(std::move(fields)) {}

    std::int64_t read_int();                     // empty = 0
    std::optional<std::int64_t> read_int_max();  // empty or 2147483647 / 9223372036854775807 = unset
    double read_double();                        // empty = 0
    std::optional<double> read_double_max();     // empty or >= the largest double = unset
    double read_decimal();                       // empty = 0
    bool read_bool();                            // > 0 is true; empty is false
    std::string read_str();
    void skip(std::size_t count = 1);

    std::size_t position() const { return next_; }
    std::size_t remaining() const { return fields_.size() - next_; }
    const std::vector<std::string>& fields() const { return fields_; }

private:
    const std::string& take();

    std::vector<std::string> fields_;
    std::size_t next_ = 0;
};

// Undoes TWS's \uXXXX escapes (surrogate pairs joined; a lone surrogate becomes U+FFFD).
std::string undo_unicode_escapes(std::string_view text);

}  // namespace tallomir::tws::wire
