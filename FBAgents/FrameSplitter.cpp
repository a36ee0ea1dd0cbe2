/*
 * Buffers bytes across pushes and cuts out each non-empty frame once its separator has arrived.
 */
#include "FrameSplitter.hpp"

namespace fb {

bool FrameSplitter::push(std::string_view bytes, const std::function<void(std::string)>& frame) {
    pending.append(bytes);
    std::size_t start = 0;
    for (auto at = pending.find(separator); at != std::string::npos; at = pending.find(separator, start)) {
        if (at > start) frame(pending.substr(start, at - start));
        start = at + 1;
    }
    // Keeps the unfinished tail for the next push.
    pending.erase(0, start);
    return pending.size() <= frameLimit;
}

} // namespace fb
