/*
 * Converts between parameter ids and LV2 port indices by way of the paramPorts table, and between
 * normalized and port values, with Bypass inverted in both directions.
 */
#include "lv2/ports.h"

#include <cctype>

namespace velk::lv2 {

std::string symbolFromTitle(const char* title) {
    std::string symbol;
    bool gap = false;
    for (const char* c = title; *c; ++c) {
        const auto ch = static_cast<unsigned char>(*c);
        if (std::isalnum(ch) && ch < 0x80) {
            // The underscore waits for the next letter or digit, so a gap at either end leaves
            // none.
            if (gap && !symbol.empty()) symbol += '_';
            gap = false;
            symbol += static_cast<char>(std::tolower(ch));
        } else {
            gap = true;
        }
    }
    return symbol;
}

// Ids 0 to 25 land on ports 4 to 29; the table skips 26 to 29, so ids 30 to 90 equal their port
// index.
int portOfParam(int id) noexcept {
    for (std::size_t row = 0; row < paramPorts.size(); ++row)
        if (paramPorts[row].id == id) return static_cast<int>(kFirstParamPort + row);
    return -1;
}

int paramOfPort(std::uint32_t port) noexcept {
    if (port < kFirstParamPort || port >= kPortCount) return -1;
    return paramPorts[port - kFirstParamPort].id;
}

double portValue(int id, double normalized) noexcept {
    const double plain = toPlain(id, normalized);
    return id == kBypass ? 1.0 - plain : plain;
}

double normalizedFromPort(int id, double value) noexcept {
    if (id == kBypass) return value < 0.5 ? 1.0 : 0.0;  // NaN bypasses nothing
    return toNormalized(id, value);
}

}  // namespace velk::lv2
