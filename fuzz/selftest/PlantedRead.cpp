// A parser-like function with an out-of-bounds read behind a three-byte magic; fuzz/run.sh --selftest
// expects the harness to find it.

#include <cstddef>
#include <cstdint>

namespace {

volatile std::uint8_t sink;

void readRecord(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[0] != 'F' || data[1] != 'B' || data[2] != 'R') return;
    // The length byte is trusted: the bug this target exists for.
    std::size_t length = data[3];
    for (std::size_t i = 0; i < length; ++i)
        sink = data[4 + i];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readRecord(data, size);
    return 0;
}
