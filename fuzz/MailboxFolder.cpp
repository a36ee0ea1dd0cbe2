// A folder mailbox over a folder of fuzzed files: the input is a box name, then up to four files (name,
// bytes). What the box lists are letters of that box; a sweep leaves only letters sent at or after its
// instant; removing what was listed empties the box. Goodbye frames give back the number they were made of.

#include "FuzzRun.hpp"
#include "FuzzSupport.hpp"

#include "FBLink/FolderMailbox.hpp"
#include "FBLink/MailboxPipe.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace fb;

const fs::path folder = fs::temp_directory_path() / ("fb-fuzz-mailbox-" + std::to_string(::getpid()));

/// The part as a name within the folder: no separators, never "." or "..".
std::string fileName(std::string_view part) {
    std::string name(part.substr(0, 200));
    for (auto& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    return name;
}

void checkGoodbye(const Bytes& frame) {
    auto number = MailboxPipe::goodbyeNumber(frame);
    if (number != 0)
        fuzz::require(MailboxPipe::goodbyeNumber(MailboxPipe::goodbyeFrame(number)) == number,
                      "a goodbye's number reads back from its frame");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzz::sized(fuzz::text(data, size), 9);
    std::string box(parts[0]);
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (std::size_t i = 1; i + 1 < parts.size(); i += 2)
        std::ofstream(folder / fileName(parts[i]), std::ios::binary) << parts[i + 1];
    checkGoodbye(Bytes(parts.back().begin(), parts.back().end()));

    FolderMailbox mailbox(folder, bootClock());
    auto found = fuzz::finish(mailbox.letters(box));
    for (const auto& letter : found) {
        fuzz::require(letter.box == box, "a box lists only its own letters");
        if (letter.seq == 0) checkGoodbye(letter.frame);
    }
    Date before{found.empty() ? 0 : found.front().sent.sinceReference};
    fuzz::finish(mailbox.sweep(before));
    auto kept = fuzz::finish(mailbox.letters(box));
    for (const auto& letter : kept)
        fuzz::require(!(letter.sent < before), "a sweep leaves only later letters");
    fuzz::finish(mailbox.remove(kept));
    fuzz::require(fuzz::finish(mailbox.letters(box)).empty(), "removing what a box lists empties it");
    return 0;
}
