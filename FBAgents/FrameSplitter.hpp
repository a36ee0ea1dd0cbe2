#pragma once
// Cuts a byte stream into frames at a separator byte.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace fb {

class FrameSplitter {
public:
    /// The most bytes that may wait for their separator.
    static constexpr std::size_t frameLimit = 16 * 1024 * 1024;

    explicit FrameSplitter(char separator) : separator(separator) {}

    /// Adds bytes and hands every completed non-empty frame, without its separator, to `frame`.
    /// Returns false when more than `frameLimit` bytes are left waiting for a separator.
    bool push(std::string_view bytes, const std::function<void(std::string)>& frame);

    std::size_t pendingSize() const { return pending.size(); }

private:
    char separator;
    std::string pending;
};

} // namespace fb
