// What Codex's session reads from its app-server after the handshake: notifications, approval requests
// and answers as JSON-RPC lines, played by a stand-in that answers "initialize" and opens the thread "th1".
// Its events end with exactly one exit.

#include "StandInAgent.hpp"

#include "FBAgents/CodexSession.hpp"

namespace {

using namespace fb;

// Answers a request line with the result in $2, under the request's own id.
const std::string codex = fuzz::standIn("codex", R"(answer() {
  id=${1#*\"id\":}; id=${id%%[,\}]*}
  printf '{"id":%s,"result":%s}\n' "$id" "$2"
}
while IFS= read -r line; do
  case $line in
    *'"method":"initialize"'*) answer "$line" '{"userAgent":"codex"}' ;;
    *'"method":"thread/'*) answer "$line" '{"thread":{"id":"th1"},"model":"gpt-x"}'; break ;;
  esac
done
)");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto launch = fuzz::standInLaunch(AgentKind::codex, codex, fuzz::text(data, size));
    launch.model = "gpt-x";
    fuzz::playStandIn<CodexSession>(std::move(launch));
    return 0;
}
