// Relayed letters as a folder mailbox reads them, and the envelope of a channel's first letter: what
// decodes encodes back to the same value, and a letter's name is made of its own parts.

#include "FuzzSupport.hpp"

#include "FBLink/Letter.hpp"
#include "FBLink/LinkError.hpp"
#include "FBLink/LinkMessages.hpp"
#include "FBLink/MailboxPipe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fb;
    auto input = fuzz::text(data, size);
    try {
        auto letter = fromJsonText<Letter>(input, DateChannel::wire);
        auto again = fromJsonText<Letter>(toJsonText(letter, DateChannel::wire), DateChannel::wire);
        fuzz::require(again == letter, "a letter reads back as itself");
        fuzz::require(letter.name().starts_with(letter.box + "_" + letter.channel.string() + "_"),
                      "a letter's name is its box and channel first");
    } catch (const std::exception&) {
    }
    try {
        auto envelope = LinkCoding::decode<MailboxPipe::Envelope>(Bytes(input.begin(), input.end()));
        auto again = LinkCoding::decode<MailboxPipe::Envelope>(LinkCoding::encode(envelope));
        fuzz::require(again.reply == envelope.reply && again.frame == envelope.frame,
                      "an envelope reads back as itself");
    } catch (const LinkError&) {
    }
    return 0;
}
