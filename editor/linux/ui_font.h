#pragma once
// The desktop's user-interface sans-serif family, as fontconfig resolves it.
// User-interface thread.

#include <string>

namespace velk {

// fontconfig's best match for "sans-serif" with the user's configuration applied;
// "Sans" when fontconfig finds nothing. Looked up once per process.
const std::string& uiFontFamily();

// Frees the process-wide font caches of Pango and fontconfig, so that a leak
// checker sees none at exit. For tools and tests only, once every canvas is gone:
// inside a host the caches belong to the whole process.
void releaseFontCaches();

}  // namespace velk
