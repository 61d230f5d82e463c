#pragma once
// The desktop's user-interface sans-serif family, as fontconfig resolves it.
// User-interface thread.

#include <string>

namespace velk {

// fontconfig's best match for "sans-serif" with the user's configuration applied;
// "Sans" when fontconfig finds nothing. Looked up once per process.
const std::string& uiFontFamily();

}  // namespace velk
