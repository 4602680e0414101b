// Reading a record straight from JSON text. Unlike a parsed value, the text can hold a key twice, which is
// an error for the record's own fields; and every error names its place in the text.
//
// nlohmann's SAX interface gives us the members one by one in document order, so each field is read (and
// fails) in the order it appears. The SAX callbacks carry no position, so the input iterator records how
// far the parser has read.

#include "model/record_fields.h"
#include "model/records.h"
#include "util/json_parse.h"

#include <fmt/format.h>

#include <iterator>
#include <vector>

namespace tallomir {

namespace {

using Json = nlohmann::json;

// A pointer into the text that reports the furthest byte the parser consumed.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        ++at_;
        if (at_ > *furthest_) *furthest_ = at_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

private:
    const char* at_;
    const char** furthest_;
};

// Thrown out of the SAX callbacks to stop the parse; the bare reader text, without the position yet.
struct ReadFault {
    std::string text;
};

template <typename R>
class RecordSaxReader : public nlohmann::json_sax<Json> {
public:
    RecordSaxReader(std::span<const record_fields::FieldSpec<R>> fields, std::string_view expecting)
        : fields_(fields), expecting_(expecting), seen_(fields.size(), false) {}

    R& record() { return record_; }

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
    bool string(string_t& value) override { return add(Json(std::move(value))); }
    bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(Json::object(), Shape::Object); }
    bool start_array(std::size_t) override { return open(Json::array(), Shape::Array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        if (!nested_.empty()) {
            keys_.back() = std::move(key);
            return true;
        }
        member_ = record_fields::match(fields_, key);
        if (member_ && seen_[*member_]) throw ReadFault{fmt::format("duplicate field `{}`", key)};
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        // Drop nlohmann's "[json.exception.parse_error.101] " prefix; the rest already names line and column.
        std::string_view text = error.what();
        if (const auto end = text.find("] "); text.starts_with("[json.exception.") && end != text.npos) {
            text.remove_prefix(end + 2);
        }
        throw CoreError::json(std::string(text));
    }

private:
    enum class Shape { None, Object, Array };

    bool open(Json container, Shape shape) {
        if (shape_ == Shape::None) {
            shape_ = shape;  // the record itself: its members are read one by one, never built whole
            return true;
        }
        // Refused before the value is built: nothing recursive may see a deeper one.
        if (nested_.size() + 1 >= kMaxJsonDepth) throw ReadFault{json_depth_error_text()};
        nested_.push_back(std::move(container));
        keys_.emplace_back();
        return true;
    }

    bool close() {
        if (nested_.empty()) {
            if (shape_ == Shape::Array && count_ > fields_.size()) {
                throw ReadFault{fmt::format("invalid length {}, expected {}", count_, record_fields::too_long_expecting)};
            }
            return true;
        }
        Json done = std::move(nested_.back());
        nested_.pop_back();
        keys_.pop_back();
        return add(std::move(done));
    }

    bool add(Json value) {
        if (!nested_.empty()) {
            Json& parent = nested_.back();
            if (parent.is_array()) parent.push_back(std::move(value));
            else parent[keys_.back()] = std::move(value);  // inside a member, the later key wins
            return true;
        }
        try {
            if (shape_ == Shape::None) throw invalid_type_error(value, expecting_);
            if (shape_ == Shape::Object) {
                if (member_) {
                    seen_[*member_] = true;
                    fields_[*member_].read(record_, value);
                }
            } else {
                if (count_ < fields_.size()) fields_[count_].read(record_, value);
                ++count_;
            }
        } catch (const CoreError& error) {
            throw ReadFault{error.detail()};
        }
        return true;
    }

    std::span<const record_fields::FieldSpec<R>> fields_;
    std::string_view expecting_;
    std::vector<bool> seen_;
    R record_{};
    Shape shape_ = Shape::None;
    std::optional<std::size_t> member_;  // field of the current top-level key, if any
    std::size_t count_ = 0;              // elements seen in the positional form
    std::vector<Json> nested_;           // containers being built below the record
    std::vector<std::string> keys_;      // their current keys
};

std::string position_text(std::string_view text, const char* furthest) {
    std::size_t line = 1, column = 0;
    for (const char* at = text.data(); at < furthest; ++at) {
        if (*at == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return fmt::format(" at line {} column {}", line, column);
}

template <typename R>
R read_record_text(std::string_view text, std::span<const record_fields::FieldSpec<R>> fields,
                   std::string_view expecting) {
    const char* furthest = text.data();
    TrackingIterator first(text.data(), &furthest);
    TrackingIterator last(text.data() + text.size(), &furthest);
    RecordSaxReader<R> reader(fields, expecting);
    try {
        Json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, true);
    } catch (const ReadFault& fault) {
        throw CoreError::json(fault.text + position_text(text, furthest));
    }
    return std::move(reader.record());
}

}  // namespace

Instrument read_instrument_text(std::string_view text) {
    return read_record_text<Instrument>(text, record_fields::instrument(), instrument_expecting);
}

}  // namespace tallomir
