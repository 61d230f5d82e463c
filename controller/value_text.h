#pragma once
// The one formatter of parameter values, shared by the host-facing controller and
// the editor, and its inverse for text a host or a user types.

#include <string>
#include <string_view>

namespace velk {

// id 0..84; the normalized value is made safe first. ASCII.
std::string valueText(int id, double normalized);

// Accepts what valueText produces and, failing that, a number with an optional unit.
// On success stores the normalized value and returns true; otherwise `normalized`
// is untouched.
bool parseValueText(int id, std::string_view text, double& normalized);

}  // namespace velk
