// What an ACP agent offers and reports, read by the session's pure helpers: a configuration option and
// a tool input (JSON), and a text that is a wanted model, effort level or tool output; NUL separates them.

#include "FuzzSupport.hpp"

#include "FBAgents/ACPSession.hpp"

#include <algorithm>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fb;
    auto pieces = fuzz::parts(fuzz::text(data, size), 2);
    std::string text(pieces[1]);
    JSONValue value;
    try {
        value = JSONValue::parse(pieces[0]);
    } catch (const std::exception&) {
    }

    auto offered = ACPSession::choices(value);
    auto among = [&](const std::optional<ACPSession::Choice>& found) {
        return !found || std::find(offered.begin(), offered.end(), *found) != offered.end();
    };
    fuzz::require(among(ACPSession::model(text, offered)), "the model found is one of the choices");
    fuzz::require(among(ACPSession::effort(text, offered)), "the effort found is one of the choices");
    for (const auto& choice : offered)
        (void)ACPSession::plain(choice.value);
    (void)ACPSession::spelled(text, AgentKind::dsh);
    (void)ACPSession::exitCode(text);

    auto line = ACPSession::lastLine(text);
    fuzz::require(line.size() <= 400 + std::string("\n…").size(), "the last line is bounded");
    auto patch = ACPSession::patch(value, text);
    fuzz::require(patch.size() <= 60000 + std::string("\n…").size(), "a patch is bounded");
    return 0;
}
