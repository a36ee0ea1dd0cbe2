// Timeline items read straight from their text against the DOM: the first byte picks the date form, the
// rest is the text. Whatever the reader reads, the DOM must read to the same value.

#include "FuzzSupport.hpp"

#include "FBCore/Coding.hpp"
#include "FBCore/Timeline.hpp"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fb;
    if (size == 0) return 0;
    auto text = fuzz::text(data + 1, size - 1);
    DateChannel channel = data[0] & 1 ? DateChannel::wire : DateChannel::store;
    auto read = readJsonText<TimelineItem>(text, channel);
    if (!read) return 0;
    TimelineItem dom;
    try {
        dom = fromJson<TimelineItem>(parseJson(text), channel);
    } catch (const std::exception&) {
        fuzz::require(false, "text the reader reads, the DOM reads too");
    }
    fuzz::require(*read == dom, "the reader and the DOM read the same value");
    fuzz::require(toJsonText(*read, channel) == toJsonText(dom, channel), "and write the same text");
    return 0;
}
