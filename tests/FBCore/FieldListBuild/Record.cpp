// A record for the compiler alone: with FB_EVERY_MEMBER_LISTED it builds; without, its field list leaves
// `count` out and the coder must refuse to build.
#include "FBCore/Coding.hpp"

#include <cstdint>
#include <string>

namespace fb {

struct Reading {
    std::string text;
    std::int64_t count = 0;
#ifdef FB_EVERY_MEMBER_LISTED
    FB_FIELDS(Reading, text, count)
#else
    FB_FIELDS(Reading, text)
#endif
};

std::string written(const Reading& reading) {
    return toJsonText(reading, DateChannel::store);
}

} // namespace fb
