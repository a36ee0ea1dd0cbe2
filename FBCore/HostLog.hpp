#pragma once
// The service's log: one "[host] " line on standard error, written whole in one call so that lines from
// several threads never interleave.

#include <string>

namespace fb {

void hostLog(const std::string& message);

} // namespace fb
