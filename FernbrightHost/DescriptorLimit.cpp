#include "FernbrightHost/DescriptorLimit.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace fb {

std::size_t raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised{limit.rlim_max, limit.rlim_max};
        // An unlimited hard limit is not a value the kernel takes for descriptors: the old one stays.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<std::size_t>(
        std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<std::size_t>::max()));
}

std::size_t connectionCap(std::size_t descriptors, std::size_t cap) {
    return std::clamp<std::size_t>(descriptors / 4, 1, cap);
}

} // namespace fb
