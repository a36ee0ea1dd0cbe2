// Agent wire lines: the frame splitter fed in chunks, text lines, the demo agent's script language and a
// "provider:model" choice.

#include "FuzzSupport.hpp"

#include "FBAgents/DemoScript.hpp"
#include "FBAgents/FrameSplitter.hpp"
#include "FBAgents/TextLines.hpp"
#include "FBCore/Agents.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fb;
    auto text = fuzz::text(data, size);

    // The same bytes in chunks of a size the first byte picks: the frames must not depend on the cuts.
    FrameSplitter whole('\n'), chunked('\n');
    std::string wholeFrames, chunkedFrames;
    whole.push(text, [&](std::string frame) { wholeFrames += frame + '\n'; });
    std::size_t step = size > 0 ? 1 + data[0] % 16 : 1;
    for (std::size_t at = 0; at < size; at += step)
        chunked.push(text.substr(at, step), [&](std::string frame) { chunkedFrames += frame + '\n'; });
    fuzz::require(wholeFrames == chunkedFrames, "frames do not depend on how the bytes arrive");
    fuzz::require(whole.pendingSize() == chunked.pendingSize(), "the same bytes wait for a separator");

    for (const auto& line : textLines(text))
        fuzz::require(!line.empty(), "text lines are not empty");
    (void)MockScript::isScripted(text);
    (void)MockScript::script(text, size % 4);
    (void)MockScript::mineScript(text);
    if (auto choice = ModelChoice::parse(text)) (void)ModelChoice::label(text);
    return 0;
}
