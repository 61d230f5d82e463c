// Value text as a host meets it: the loaded module's controller formats and parses
// through getParamStringByValue and getParamValueByString.

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>

#include "host/hosted_plugin.h"
#include "tests/support/default_texts.h"

namespace velk::testhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Closed forms of the parameter mapping, written out here.
double logNormalized(double plain, double minPlain, double maxPlain) {
    // Position on a logarithmic scale, so equal ratios take equal distances. 1200 between 30 and
    // 14000 gives ln(40) / ln(466.67), about 0.600. Both arguments and the lower bound must be
    // above zero.
    return std::log(plain / minPlain) / std::log(maxPlain / minPlain);
}
// Equal differences take equal distances here: 12 between -24 and 24 gives 36 / 48 = 0.75. Unlike
// the logarithmic form, it accepts ranges that cross zero.
double linNormalized(double plain, double minPlain, double maxPlain) {
    return (plain - minPlain) / (maxPlain - minPlain);
}

// GoogleTest builds a new fixture for each test, so each one gets its own plug-in instance.
// Nothing calls start(): formatting and parsing need only the controller.
class ModuleValueText : public ::testing::Test {
protected:
    std::string text(ParamID id, double normalized) {
        String128 buffer;
        EXPECT_EQ(controller->getParamStringByValue(id, normalized, buffer), kResultOk);
        std::string out;
        for (const TChar* p = buffer; *p; ++p) {
            // The cast below keeps only one byte, so a character beyond ASCII would be mangled
            // before the comparison; this check reports it first.
            EXPECT_LT(*p, 0x80);
            out += static_cast<char>(*p);
        }
        return out;
    }
    bool parse(ParamID id, const std::string& typed, double& normalized) {
        std::u16string wide;
        // Going through unsigned char keeps a negative char from being sign-extended into a 0xFFxx
        // code unit.
        for (char c : typed) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
        // The caller's number goes in and comes back out even on refusal, which lets a test see
        // whether a failed call touched it.
        ParamValue value = normalized;
        const tresult result = controller->getParamValueByString(id, reinterpret_cast<TChar*>(wide.data()), value);
        normalized = value;
        return result == kResultOk;
    }

    HostedPlugin plugin;
    // Must stay declared after plugin, because members are initialised in declaration order and
    // this one reads it. The raw pointer holds no reference of its own.
    IEditController* controller = plugin.controller();
};

TEST_F(ModuleValueText, DefaultsAsTheHostShowsThem) {
    static_assert(std::size(velk::test::kDefaultTexts) == 85);
    // 85 sound parameters plus the sequencer's ids 85 to 90 make 91.
    ASSERT_EQ(controller->getParameterCount(), 91);  // the sequencer's follow, below
    for (int32 index = 0; index < 85; ++index) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(index, info), kResultOk);
        SCOPED_TRACE(info.id);
        // The table is indexed by parameter id, not by position in the controller's list, so the
        // two orders may differ.
        EXPECT_EQ(text(info.id, info.defaultNormalizedValue), velk::test::kDefaultTexts[info.id]);
    }
}

TEST_F(ModuleValueText, TheSequencersDefaultsAndChoices) {
    struct Row { ParamID id; double normalized; const char* want; };
    for (Row r : {Row{85, 0.0, "OFF"}, Row{85, 0.5, "HOST"}, Row{85, 1.0, "KEY"}, Row{86, 0.0, "1"},
                  Row{86, 1.0, "16"}, Row{87, 0.0, "1/16"}, Row{87, 2.0 / 3.0, "1/16 T"}, Row{87, 1.0, "1/32"},
                  Row{88, 0.0, "50 %"}, Row{88, 0.64, "66 %"}, Row{89, 0.5, "0 st"}, Row{89, 1.0, "+12 st"},
                  Row{89, 0.0, "-12 st"}, Row{90, 0.0, "0"}}) {
        SCOPED_TRACE(r.want);
        EXPECT_EQ(text(r.id, r.normalized), r.want);
    }
}

// Pins rounding and thresholds. 999.7 keeps the unit Hz although it rounds to 1000. With three
// entries, 0.74 * 2 = 1.48 rounds to entry 1 and 0.75 * 2 = 1.5 to entry 2. NaN falls back to the
// first entry.
TEST_F(ModuleValueText, FormatEdgeCases) {
    struct Row { ParamID id; double normalized; const char* want; };
    const Row rows[] = {
        {3, 1.0, "14.00 kHz"},
        {36, 0.0, "1.00 kHz"},
        {3, logNormalized(999.7, 30, 14000), "1000 Hz"},
        {52, linNormalized(1, -3, 3), "+1 oct"},
        {52, 0.5, "0 oct"},
        {52, linNormalized(-2, -3, 3), "-2 oct"},
        {1, linNormalized(12, -24, 24), "12 st"},
        {59, 0.0, "100% L"},
        {59, 1.0, "100% R"},
        {59, 0.5, "CENTER"},
        {44, 0.0002, "AUTO"},
        {44, 0.0003, "0.0 s"},
        {47, 0.0, "OFF"},
        {75, 1.0, "20.0:1"},
        {30, 1.0, "1 "},
        {9, 0.74, "LEGATO"},
        {9, 0.75, "ALWAYS"},
        {80, 0.2, "1/8"},
        {0, std::nan(""), "SAW UP"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.id << " " << r.normalized);
        EXPECT_EQ(text(r.id, r.normalized), r.want);
    }
}

// Pan text maps around the centre: "35% L" is 0.5 - 0.35 / 2 = 0.325, and a bare "35" counts as
// right, 0.675. "1/8" depends on the id's own list: entry 1 of 0 to 5 for id 80, entry 2 of 0 to 7
// for id 19.
TEST_F(ModuleValueText, ParsingTable) {
    struct Row { ParamID id; const char* typed; double want; };
    const Row rows[] = {
        {3, "1.2 kHz", logNormalized(1200, 30, 14000)},
        {3, "1.2 KHZ", 0.0},  // 1.2 Hz, clamped to 30 Hz
        {59, "35% L", 0.325},
        {59, "35", 0.675},
        {59, "CENTER", 0.5},
        {0, "SAW", 0.0},
        {0, "SQUARE", 1.0},
        {42, "2", 1.0},
        {80, "1/8", 0.2},
        {80, "7", 1.0},
        {19, "1/8", 2.0 / 7.0},
        {44, "AUTO", 0.0},
        {48, "OFF", 0.0},
        {65, "MONO CHECK: ON", 1.0},
        {52, "+1 oct", linNormalized(1, -3, 3)},
        {75, "4.0:1", logNormalized(4, 1, 20)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.id << " " << r.typed);
        // -1 lies outside the normalized range, so a result that was never written cannot pass for
        // a real one.
        double value = -1.0;
        ASSERT_TRUE(parse(r.id, r.typed, value));
        EXPECT_NEAR(value, r.want, 1e-12);
    }
    // Tried on a choice and on a frequency. "saw up" fails because case matters, "kHz" because it
    // has no number.
    for (const char* refused : {"saw up", "inf", "nan", "", "kHz"}) {
        SCOPED_TRACE(refused);
        double value = -1.0;
        EXPECT_FALSE(parse(0, refused, value));
        EXPECT_FALSE(parse(3, refused, value));
        EXPECT_EQ(value, -1.0);
    }
}

// Every entry of every choice and switch comes back exactly through the host's two calls.
TEST_F(ModuleValueText, ChoicesAndSwitchesRoundTripExactly) {
    // steps is the highest entry index, so a row with 3 steps covers four entries: 0, 1/3, 2/3 and
    // 1.
    struct Row { ParamID id; int steps; };
    const Row rows[] = {{0, 3},  {9, 2},  {19, 7}, {31, 3}, {42, 2}, {80, 5}, {84, 3},
                        {34, 1}, {56, 1}, {62, 1}, {65, 1}, {28, 1}, {29, 1}, {30, 1}};
    for (const Row& r : rows) {
        for (int k = 0; k <= r.steps; ++k) {
            const double entry = static_cast<double>(k) / r.steps;
            const std::string shown = text(r.id, entry);
            SCOPED_TRACE(testing::Message() << r.id << " " << shown);
            double value = -1.0;
            ASSERT_TRUE(parse(r.id, shown, value));
            // Exact equality also requires the entries of one parameter to have distinct texts, or
            // two of them would parse to the same value.
            EXPECT_EQ(value, entry);
        }
    }
}

// The host's text is cut at 127 characters before it is read.
TEST_F(ModuleValueText, TypedTextIsCutAt127Characters) {
    double value = -1.0;
    ASSERT_TRUE(parse(3, "1" + std::string(123, ' ') + "kHz", value));  // 127 characters
    EXPECT_NEAR(value, logNormalized(1000, 30, 14000), 1e-12);
    // One more space pushes the "z" past the cut. Without a whole unit the number reads as 1 Hz
    // and is clamped to the 30 Hz minimum, so the call still succeeds with 0.0.
    ASSERT_TRUE(parse(3, "1" + std::string(124, ' ') + "kHz", value));  // "kH" is the end
    EXPECT_EQ(value, 0.0);
}

}  // namespace
}  // namespace velk::testhost
