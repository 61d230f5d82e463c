/*
 * Checks the table that ties parameter ids to LV2 ports: symbols against titles, the id-to-port
 * mapping both ways, and the conversion between normalized and plain port values. The tests share
 * no state and call the mapping functions directly, without loading a plug-in.
 */
#include "lv2/ports.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

namespace velk::lv2 {
namespace {

// The symbols are kept as written; when a title changes, this says which port's
// symbol no longer follows it, and the symbol stays (hosts saved it).
TEST(Lv2Ports, SymbolsWereDerivedFromTheTitles) {
    for (const PortSymbol& port : paramPorts) {
        SCOPED_TRACE(port.id);
        EXPECT_EQ(port.symbol, symbolFromTitle(paramSpec(port.id)->title));
    }
}

TEST(Lv2Ports, SymbolFromTitle) {
    struct Row {
        const char* title;
        const char* want;
    };
    // A run of spaces or punctuation gives one underscore, and none is left at either end.
    for (Row r : {Row{"Crusher dry/wet", "crusher_dry_wet"}, Row{"Delay ping-pong", "delay_ping_pong"},
                  Row{"MORPH", "morph"}, Row{"  01  Liquid Circuit  ", "01_liquid_circuit"},
                  Row{"Seq step", "seq_step"}}) {
        SCOPED_TRACE(r.title);
        EXPECT_EQ(symbolFromTitle(r.title), r.want);
    }
}

TEST(Lv2Ports, EveryParameterButThePerformanceControlsIsOnePortInIdOrder) {
    // Seeded with the symbols of the ports that carry no parameter, so a parameter reusing one
    // fails the insert below.
    std::set<std::string> symbols{"control", "notify", "out_left", "out_right"};
    int previous = -1;
    for (int id = 0; id < kAllParamCount; ++id) {
        SCOPED_TRACE(id);
        const int port = portOfParam(id);
        if (id >= kPitchBend && id <= kAllNotesOff) {
            EXPECT_EQ(port, -1);
            continue;
        }
        // Starting from -1, this also rules out a negative port, which the unsigned casts below
        // would turn into a huge index.
        ASSERT_GT(port, previous);
        previous = port;
        EXPECT_EQ(paramOfPort(static_cast<std::uint32_t>(port)), id);
        EXPECT_TRUE(symbols.insert(paramPorts[static_cast<std::size_t>(port) - kFirstParamPort].symbol).second);
    }
    EXPECT_EQ(paramOfPort(kControlPort), -1);
    EXPECT_EQ(paramOfPort(kPortCount), -1);
}

TEST(Lv2Ports, PortValuesArePlainAndBypassIsEnabledInverted) {
    EXPECT_DOUBLE_EQ(portValue(kCutoff, defaultNormalized(kCutoff)), 450.0);
    EXPECT_DOUBLE_EQ(normalizedFromPort(kCutoff, 450.0), defaultNormalized(kCutoff));
    EXPECT_EQ(portValue(kBypass, 0.0), 1.0);  // not bypassed: enabled
    EXPECT_EQ(portValue(kBypass, 1.0), 0.0);
    EXPECT_EQ(normalizedFromPort(kBypass, 1.0), 0.0);
    EXPECT_EQ(normalizedFromPort(kBypass, 0.0), 1.0);
    // NaN falls back to 0.0, not bypassed.
    EXPECT_EQ(normalizedFromPort(kBypass, std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ(normalizedFromPort(kWaveform, 2.0), 2.0 / 3.0);
}

}  // namespace
}  // namespace velk::lv2
