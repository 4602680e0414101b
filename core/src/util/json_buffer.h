#pragma once
// Where the JSON writers put their bytes: the end of a std::string, written through a raw pointer.
//
// A writer asks for room, stores its bytes and moves the end past them; the string is grown ahead of the
// writes and cut back to what was written when the buffer closes. A field then costs a few stores instead of
// a checked push_back per byte. While a JsonBuffer is open, nothing else may touch its string.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tallomir {

class JsonBuffer {
public:
    // Appends after what `out` already holds.
    explicit JsonBuffer(std::string& out);
    // Cuts the string to the bytes written.
    ~JsonBuffer();
    JsonBuffer(const JsonBuffer&) = delete;
    JsonBuffer& operator=(const JsonBuffer&) = delete;

    // At least `n` writable bytes at the returned position; they count once passed to advance_to().
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - pos_) < n) grow(n);
        return pos_;
    }
    // Everything before `end` (inside the last room asked for) is written.
    void advance_to(char* end) { pos_ = end; }

    void put(char c) {
        *room(1) = c;
        ++pos_;
    }
    void append(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        pos_ += text.size();
    }

    // Bytes in the string so far, the ones written included: offsets into the string.
    std::size_t size() const { return static_cast<std::size_t>(pos_ - out_.data()); }

    // About `n` more bytes are coming: one allocation now instead of several as they arrive.
    void expect(std::size_t n);

private:
    void grow(std::size_t n);

    std::string& out_;
    char* pos_;
    char* end_;
};

}  // namespace tallomir
