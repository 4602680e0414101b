/*
 * Turns TWS messages to and from bytes. Each message is a 4-byte big-endian length followed by
 * text fields, each ended by NUL. When sending, MessageWriter appends fields to a payload and
 * frame() puts the length in front. When reading, FrameBuffer collects socket bytes and pop()
 * yields whole payloads; split_fields cuts them at NUL, and FieldReader reads the fields in order,
 * throwing DecodeError when one is missing or malformed. Unset numbers travel as blank text or as
 * the largest value of their type, and the *_max readers and writers map them to and from an
 * absent optional.
 */
#include "tws/wire.h"

#include "tws/error.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace tallomir::tws::wire {

namespace {

constexpr double kUnsetDouble = std::numeric_limits<double>::max();
// TWS's text for an unset double, read as a long double, falls just short of the largest double.
constexpr long double kUnsetThreshold = 1.7976931348623157e308L;

// Only the empty string counts as blank; a field of spaces goes on to the number parsers, which
// reject it.
bool is_blank(const std::string& text) { return text.empty(); }

// from_chars into long double, so that an overflowing unset marker such as "1.797693135e+308" still reads.
long double parse_long_double(const std::string& text) {
    // These spellings match what format_double writes for infinite values, so a sent infinity
    // reads back.
    if (text == "Infinity" || text == "+Infinity") return std::numeric_limits<long double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<long double>::infinity();
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars does not accept a leading '+', so one is skipped; "++5" still fails.
    if (begin != end && *begin == '+') ++begin;
    long double value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // The whole text must be consumed: "12abc" and the empty string both throw.
    if (ec != std::errc() || ptr != end) throw DecodeError(fmt::format("not a number: \"{}\"", text));
    return value;
}

std::int64_t parse_int(const std::string& text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end) throw DecodeError(fmt::format("not an integer: \"{}\"", text));
    return value;
}

// Encodes one code point in 1 to 4 bytes by its size, e.g. 0xE9 gives 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The four hex digits of a \uXXXX escape starting at text[pos], or nothing.
std::optional<std::uint32_t> escape_at(std::string_view text, std::size_t pos) {
    // Needs six characters here: backslash, 'u' and four hex digits; the ptr check below rejects
    // fewer than four digits.
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return std::nullopt;
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + pos + 2, text.data() + pos + 6, value, 16);
    if (ec != std::errc() || ptr != text.data() + pos + 6) return std::nullopt;
    return value;
}

}  // namespace

// Big-endian: a length of 300 gives the bytes 00 00 01 2C.
std::string length_prefix(std::size_t length) {
    std::string bytes(4, '\0');
    bytes[0] = static_cast<char>((length >> 24) & 0xFF);
    bytes[1] = static_cast<char>((length >> 16) & 0xFF);
    bytes[2] = static_cast<char>((length >> 8) & 0xFF);
    bytes[3] = static_cast<char>(length & 0xFF);
    return bytes;
}

std::string frame(std::string_view payload) {
    std::string out = length_prefix(payload.size());
    out.append(payload);
    return out;
}

void FrameBuffer::append(const char* data, std::size_t size) {
    // Drop consumed bytes now and then so the buffer does not grow with the connection's life.
    if (start_ > 0 && start_ * 2 > buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(data, size);
}

std::optional<std::string> FrameBuffer::pop() {
    // Not even a whole length prefix yet; wait for more bytes.
    if (buffer_.size() - start_ < 4) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
    const std::size_t length = (std::size_t{bytes[0]} << 24) | (std::size_t{bytes[1]} << 16) |
                               (std::size_t{bytes[2]} << 8) | std::size_t{bytes[3]};
    // start_ is not advanced here, so a bad length throws again on every later pop.
    if (length == 0 || length > kMaxPayload) throw FramingError(fmt::format("bad frame length {}", length));
    // The payload is incomplete; nothing is consumed until all of it is there.
    if (buffer_.size() - start_ - 4 < length) return std::nullopt;
    std::string payload = buffer_.substr(start_ + 4, length);
    start_ += 4 + length;
    // Everything was read: reset so append has nothing to compact.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return payload;
}

std::vector<std::string> split_fields(std::string_view payload) {
    std::vector<std::string> fields;
    std::size_t begin = 0;
    while (begin < payload.size()) {
        // A trailing NUL ends the last field without adding an empty one: "a\0b\0" gives
        // ["a","b"], while "a\0\0" gives ["a",""]; an empty payload gives no fields.
        const std::size_t nul = payload.find('\0', begin);
        if (nul == std::string_view::npos) {
            // A payload that does not end with NUL: keep the last piece rather than lose it.
            fields.emplace_back(payload.substr(begin));
            break;
        }
        fields.emplace_back(payload.substr(begin, nul - begin));
        begin = nul + 1;
    }
    return fields;
}

// Fixed notation, never an exponent: 1e20 is written as "100000000000000000000". The 512-byte
// buffer holds the longest fixed form of a double, about 309 integer digits.
std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char buffer[512];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", value);
    return std::string(buffer, ptr);
}

MessageWriter& MessageWriter::add_int(std::int64_t value) {
    payload_ += std::to_string(value);
    payload_.push_back('\0');
    return *this;
}

// An absent value is sent as an empty field, which is how TWS reads an unset number.
MessageWriter& MessageWriter::add_int_max(std::optional<std::int64_t> value) {
    return value ? add_int(*value) : add_empty();
}

MessageWriter& MessageWriter::add_double(double value) {
    payload_ += format_double(value);
    payload_.push_back('\0');
    return *this;
}

MessageWriter& MessageWriter::add_double_max(std::optional<double> value) {
    return value ? add_double(*value) : add_empty();
}

// Quantities must be finite; unlike add_double, infinity and NaN are refused rather than sent as
// text.
MessageWriter& MessageWriter::add_decimal(double value) {
    if (!std::isfinite(value)) {
        throw TwsError(TwsError::Kind::InvalidRequest, fmt::format("quantity {} is not a finite number", value));
    }
    return add_double(value);
}

MessageWriter& MessageWriter::add_bool(bool value) { return add_int(value ? 1 : 0); }

// Every byte is checked before anything is appended, so on a throw the payload is unchanged; a NUL
// inside the text would otherwise split the field in two.
MessageWriter& MessageWriter::add_str(std::string_view text, std::string_view what) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte > 0x7E) {
            throw TwsError(TwsError::Kind::InvalidRequest,
                           fmt::format("the {} holds a character that is not printable ASCII (byte 0x{:02X} at "
                                       "position {}); nothing was sent",
                                       what, byte, i));
        }
    }
    payload_.append(text);
    payload_.push_back('\0');
    return *this;
}

MessageWriter& MessageWriter::add_empty() {
    payload_.push_back('\0');
    return *this;
}

// The returned reference stays valid as long as fields_ is not changed.
const std::string& FieldReader::take() {
    if (next_ >= fields_.size()) {
        throw DecodeError(fmt::format("message ends after {} fields", fields_.size()));
    }
    return fields_[next_++];
}

std::int64_t FieldReader::read_int() {
    const std::string& text = take();
    return is_blank(text) ? 0 : parse_int(text);
}

// Both the 32-bit and the 64-bit largest integer read as unset.
std::optional<std::int64_t> FieldReader::read_int_max() {
    const std::string& text = take();
    if (is_blank(text)) return std::nullopt;
    const std::int64_t value = parse_int(text);
    if (value == std::numeric_limits<std::int32_t>::max() || value == std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return value;
}

// Blank reads as 0. Values beyond the largest double, such as an overflowing unset marker,
// saturate to infinity instead of being cast.
double FieldReader::read_double() {
    const std::string& text = take();
    if (is_blank(text)) return 0.0;
    const long double value = parse_long_double(text);
    if (value > kUnsetDouble) return std::numeric_limits<double>::infinity();
    if (value < -kUnsetDouble) return -std::numeric_limits<double>::infinity();
    return static_cast<double>(value);
}

std::optional<double> FieldReader::read_double_max() {
    const std::string& text = take();
    if (is_blank(text)) return std::nullopt;
    const long double value = parse_long_double(text);
    // The unset marker "1.7976931348623157E308" equals the threshold and so reads as absent, as
    // does anything larger.
    if (value >= kUnsetThreshold) return std::nullopt;
    return static_cast<double>(value);
}

// No unset marker is recognised here; blank reads as 0.
double FieldReader::read_decimal() {
    const std::string& text = take();
    if (is_blank(text)) return 0.0;
    return static_cast<double>(parse_long_double(text));
}

// Only a positive integer is true: "0" and "-1" are false, and blank is false; non-numeric text
// throws.
bool FieldReader::read_bool() {
    const std::string& text = take();
    return !is_blank(text) && parse_int(text) > 0;
}

std::string FieldReader::read_str() { return take(); }

// Throws like take() when fewer than count fields remain.
void FieldReader::skip(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) take();
}

std::string undo_unicode_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto code = escape_at(text, pos);
        if (!code) {
            out.push_back(text[pos++]);
            continue;
        }
        pos += 6;
        std::uint32_t value = *code;
        if (value >= 0xD800 && value <= 0xDBFF) {
            const auto low = escape_at(text, pos);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                value = 0x10000 + ((value - 0xD800) << 10) + (*low - 0xDC00);
                pos += 6;
            } else {
                value = 0xFFFD;
            }
        } else if (value >= 0xDC00 && value <= 0xDFFF) {
            value = 0xFFFD;
        }
        append_utf8(out, value);
    }
    return out;
}

}  // namespace tallomir::tws::wire
