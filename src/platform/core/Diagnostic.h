#pragma once

#include <string>
#include <string_view>

namespace vb {

// A diagnostic is one line on standard output, written whole even when several threads report at once.
// Never pass a secret (API key, header, request body) in a diagnostic.
void diagnostic(std::string_view line);

// Reports `line` only the first time `key` is seen in this process (for conditions that recur every pass).
void diagnosticOnce(std::string_view key, std::string_view line);

} // namespace vb
