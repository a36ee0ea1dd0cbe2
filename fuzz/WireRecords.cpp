// Records and commands from JSON text: the first byte picks the type and the date form, the rest is the
// text. What decodes must encode, and decode again to the same value and text.

#include "FuzzRecords.hpp"

#include "FBCore/HostSettings.hpp"
#include "FBCore/WireCommands.hpp"
#include "FBCore/WireRequests.hpp"
#include "FBIPC/IPCPacket.hpp"

namespace {

using namespace fb;

template <class T> void both(std::string_view text, bool wire) {
    fuzz::roundTrip<T>(text, wire ? DateChannel::wire : DateChannel::store);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto text = fuzz::text(data + 1, size - 1);
    bool wire = data[0] & 1;
    switch ((data[0] >> 1) % 5) {
    case 0:
        both<Packet>(text, wire);
        break;
    case 1:
        both<Request>(text, wire);
        break;
    case 2:
        both<Response>(text, wire);
        break;
    case 3:
        both<Command>(text, wire);
        break;
    default:
        both<HostSettings>(text, wire);
        break;
    }
    return 0;
}
