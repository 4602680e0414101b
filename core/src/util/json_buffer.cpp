#include "util/json_buffer.h"

#include <algorithm>

namespace tallomir {

namespace {

// The string's size runs ahead of the bytes written by one step; each step zero-fills what it adds, so big
// outputs step by a bounded amount, small ones by their own size.
constexpr std::size_t kMinStep = 64;
constexpr std::size_t kMaxStep = 64 * 1024;

}  // namespace

JsonBuffer::JsonBuffer(std::string& out) : out_(out), pos_(out.data() + out.size()), end_(pos_) {}

JsonBuffer::~JsonBuffer() { out_.resize(size()); }

void JsonBuffer::expect(std::size_t n) {
    const std::size_t used = size();
    if (out_.capacity() - used >= n) return;
    out_.reserve(used + n);
    pos_ = out_.data() + used;
    end_ = out_.data() + out_.size();
}

void JsonBuffer::grow(std::size_t n) {
    const std::size_t used = size();
    const std::size_t target = used + std::max(n, std::clamp(used, kMinStep, kMaxStep));
    // Beyond the capacity at least double it, so that appending stays linear.
    if (target > out_.capacity()) out_.reserve(std::max(target, 2 * out_.capacity()));
    out_.resize(target);
    pos_ = out_.data() + used;
    end_ = out_.data() + target;
}

}  // namespace tallomir
