// DeepSeek Harness's session log as the token counter follows it: the input is written as a session's log
// in two appends (cut where the first byte says) with a read after each.

#include "FuzzSupport.hpp"

#include "FBAgents/HarnessRecord.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

const fs::path root = [] {
    auto folder = fs::temp_directory_path() / ("fb-fuzz-harness-" + std::to_string(::getpid()));
    fs::create_directories(folder / "project" / "session");
    return folder;
}();

void append(std::string_view bytes) {
    std::ofstream(root / "project" / "session" / "1.jsonl", std::ios::binary | std::ios::app)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fb::fuzz::text(data, size);
    fs::remove(root / "project" / "session" / "1.jsonl");
    std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    fb::HarnessRecord record(root.string());
    append(text.substr(0, cut));
    record.read("session");
    append(text.substr(cut));
    record.read("session");
    fb::fuzz::require(record.used >= 0 && record.answer >= 0, "token counts are not negative");
    return 0;
}
