/*
 * Checks both directions between a normalized parameter value and its text. Tables pin the
 * wording, rounding and limits of single cases, and loops over the parameter ids then feed shown
 * texts back into the parser. Named choices must return their exact value, while continuous values
 * need only show the same text again. A last test repeats a few conversions under a locale with a
 * decimal comma.
 */
#include "controller/value_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

#include "frame/params.h"
#include "tests/support/default_texts.h"

namespace velk {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(ValueText, EveryDefault) {
    // The table is indexed by parameter id, so a parameter added without a text stops the build
    // instead of shifting or overrunning the lookups.
    static_assert(std::size(test::kDefaultTexts) == kParamCount);
    for (int id = 0; id < kParamCount; ++id) {
        SCOPED_TRACE(soundParams[id].title);
        EXPECT_EQ(valueText(id, defaultNormalized(id)), test::kDefaultTexts[id]);
    }
}

TEST(ValueText, EdgeCases) {
    struct Row { const char* what; int id; double normalized; const char* want; };
    // The rows sit on both sides of each switch in wording. The unit follows the unrounded value,
    // so 999.7 Hz shows as "1000 Hz" and not "1.00 kHz". Stepped values round to the nearest step
    // first: transpose 0.4999 is -0.0048 st and shows "0 st" without a sign. Slide 0.74 is 1.48
    // steps and shows step 1, while 0.75 is 1.5 and shows step 2. Finite values outside 0..1 clamp
    // to the nearer end, but NaN and infinity both show the bottom.
    const Row rows[] = {
        {"cutoff top", kCutoff, 1.0, "14.00 kHz"},
        {"high cut bottom", kDelayHighCut, 0.0, "1.00 kHz"},
        {"just below 1000 Hz stays in Hz", kCutoff, toNormalized(kCutoff, 999.7), "1000 Hz"},
        {"cutoff 1200", kCutoff, toNormalized(kCutoff, 1200.0), "1.20 kHz"},
        {"reverb high cut top", kReverbHighCut, 1.0, "20.00 kHz"},
        {"low cut off", kReverbLowCut, 0.0002, "OFF"},             // 0.4 Hz
        {"low cut 1 Hz", kReverbLowCut, 0.0003, "1 Hz"},           // 0.6 Hz
        {"high cut 320", kReverbHighCut, 0.016, "320 Hz"},
        {"octave +1", kOctave, toNormalized(kOctave, 1.0), "+1 oct"},
        {"octave -2", kOctave, toNormalized(kOctave, -2.0), "-2 oct"},
        {"transpose +12", kTranspose, toNormalized(kTranspose, 12.0), "12 st"},
        {"transpose -24", kTranspose, 0.0, "-24 st"},
        {"octave just below 0 is the step 0", kOctave, 0.499, "0 oct"},
        {"transpose just below 0 is the step 0", kTranspose, 0.4999, "0 st"},
        {"continuous just below 0 keeps its sign", kFlangerFeedback, 0.499, "-0 %"},
        {"position left", kSpatialPosition, 0.0, "100% L"},
        {"position right", kSpatialPosition, 1.0, "100% R"},
        {"position 35 left", kSpatialPosition, toNormalized(kSpatialPosition, -35.0), "35% L"},
        {"position just off center", kSpatialPosition, 0.5 + 0.4 / 200.0, "CENTER"},
        {"position 1 right", kSpatialPosition, 0.5 + 1.0 / 200.0, "1% R"},
        {"decay auto", kReverbDecay, 0.0002, "AUTO"},              // 0.004 s
        {"decay 0.006 s", kReverbDecay, 0.0003, "0.0 s"},
        {"decay 0.04 s", kReverbDecay, 0.002, "0.0 s"},
        {"decay 0.06 s", kReverbDecay, 0.003, "0.1 s"},
        {"decay top", kReverbDecay, 1.0, "20.0 s"},
        {"negative zero keeps its sign", kOutput, toNormalized(kOutput, -0.04), "-0.0 dB"},
        {"ratio top", kCompRatio, 1.0, "20.0:1"},
        {"mod rate top", kDelayModRate, 1.0, "5.00 Hz"},
        {"flanger feedback bottom", kFlangerFeedback, 0.0, "-90 %"},
        {"bypass on", kBypass, 1.0, "1 "},
        {"sustain on", kSustainPedal, 0.7, "1 "},
        {"slide 0.74", kSlideMode, 0.74, "LEGATO"},
        {"slide 0.75", kSlideMode, 0.75, "ALWAYS"},
        {"gator rate 0.2", kGatorRate, 0.2, "1/8"},
        {"gator rate top", kGatorRate, 1.0, "1/32"},
        {"sync top", kDelaySync, 1.0, "1/8 T"},
        {"filters 0.49", kDelayFilters, 0.49, "FILTERS OFF"},
        {"filters 0.5", kDelayFilters, 0.5, "FILTERS ON"},
        {"mono check on", kMonoCheck, 1.0, "MONO CHECK: ON"},
        {"haas", kSpatialMode, 0.9, "HAAS"},
        {"adsr", kAmpMode, 1.0, "ADSR"},
        {"NaN waveform", kWaveform, nan, "SAW UP"},
        {"NaN cutoff", kCutoff, nan, "30 Hz"},
        {"infinite cutoff", kCutoff, inf, "30 Hz"},
        {"negative cutoff", kCutoff, -1.0, "30 Hz"},
        {"cutoff above 1", kCutoff, 2.0, "14.00 kHz"},
        {"NaN two-state", kDelayFilters, nan, "FILTERS OFF"},   // the state the sound uses
        {"above 1 two-state", kAmpMode, 5.0, "ADSR"},
        {"NaN position", kSpatialPosition, nan, "100% L"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(valueText(r.id, r.normalized), r.want);
    }
}

TEST(ParseValueText, Table) {
    struct Row { const char* what; int id; const char* text; double want; };
    // Names are tried before numbers: "3/4" is the long sync entry at 2/3, although a number
    // reader would stop after the 3. A bare number on a named parameter is its step, so waveform
    // "3" is 3/3 = 1.0. For the position a letter decides the side and overrides the sign, so
    // "-35% R" gives (100 + 35) / 200 = 0.675. Numbers on stepped parameters are clamped but not
    // rounded, as transpose 12.4 shows.
    const Row rows[] = {
        {"kHz", kCutoff, "1.2 kHz", toNormalized(kCutoff, 1200.0)},
        {"khz without space", kCutoff, "1.2khz", toNormalized(kCutoff, 1200.0)},
        {"KHZ is not kHz: 1.2 Hz clamps to 30", kCutoff, "1.2 KHZ", 0.0},
        {"Hz", kCutoff, "450 Hz", toNormalized(kCutoff, 450.0)},
        {"other unit ignored", kDistTone, "900 ms", toNormalized(kDistTone, 900.0)},
        {"leading blanks", kCutoff, "  450", toNormalized(kCutoff, 450.0)},
        {"high cut kHz", kReverbHighCut, "8.50 kHz", 0.425},
        {"35% L", kSpatialPosition, "35% L", 0.325},              // (100 - 35) / 200
        {"35 alone", kSpatialPosition, "35", 0.675},
        {"-35 alone", kSpatialPosition, "-35", 0.325},
        {"-35 R", kSpatialPosition, "-35% R", 0.675},
        {"CENTER", kSpatialPosition, "CENTER", 0.5},
        {"SAW", kWaveform, "SAW", 0.0},
        {"SINE", kWaveform, "SINE", 2.0 / 3.0},
        {"waveform number", kWaveform, "3", 1.0},
        {"reverb model 2", kReverbModel, "2", 1.0},
        {"HALL", kReverbModel, "HALL", 0.5},
        {"gator 1/8", kGatorRate, "1/8", 0.2},
        {"gator 1/16 T", kGatorRate, "1/16 T", 0.8},
        {"gator 7 clamps", kGatorRate, "7", 1.0},
        {"gator pattern", kGatorPattern, "BROKEN", 1.0},
        {"sync 1/8", kDelaySync, "1/8", 2.0 / 7.0},
        {"sync 1/8 T", kDelaySync, "1/8 T", 1.0},
        {"long sync", kDelayLongSync, "3/4", 2.0 / 3.0},
        {"slide OFF", kSlideMode, "OFF", 0.0},
        {"slide ALWAYS", kSlideMode, "ALWAYS", 1.0},
        {"AUTO", kReverbDecay, "AUTO", 0.0},
        {"decay seconds", kReverbDecay, "4.2 s", 0.21},
        {"low cut OFF", kReverbLowCut, "OFF", 0.0},
        {"HAAS", kSpatialMode, "HAAS", 1.0},
        {"M/S SAFE", kSpatialMode, "M/S SAFE", 0.0},
        {"mono check", kMonoCheck, "MONO CHECK: ON", 1.0},
        {"FILTERS ON", kDelayFilters, "FILTERS ON", 1.0},
        {"ADSR", kAmpMode, "ADSR", 1.0},
        {"octave plus", kOctave, "+1 oct", 4.0 / 6.0},
        {"ratio", kCompRatio, "4.0:1", toNormalized(kCompRatio, 4.0)},
        {"transpose", kTranspose, "12 st", 0.75},
        {"not rounded to steps", kTranspose, "12.4", (12.4 + 24.0) / 48.0},
        {"exponent", kResonance, "7.8e1 %", 0.78},
        {"bypass", kBypass, "1 ", 1.0},
        {"clamped below", kOutput, "-100 dB", 0.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // -7 lies outside 0..1, so a parser that reports success without writing a result fails
        // the comparison.
        double out = -7.0;
        ASSERT_TRUE(parseValueText(r.id, r.text, out));
        EXPECT_NEAR(out, r.want, 1e-12);
    }
}

TEST(ParseValueText, RefusesWithoutTouchingTheOutput) {
    struct Row { const char* what; int id; std::string text; };
    // Names must match in case and length and belong to the parameter asked for. The words for
    // infinity and NaN are refused although common number readers accept them, and so is 1e999,
    // which is too large for a double. A unit without a number is no value either.
    const Row rows[] = {
        {"lower-case name", kWaveform, "saw up"},
        {"name with trailing space", kWaveform, "SAW UP "},
        {"word of another id", kCutoff, "OFF"},
        {"AUTO elsewhere", kReverbSize, "AUTO"},
        {"inf", kCutoff, "inf"},
        {"nan", kCutoff, "nan"},
        {"negative infinity", kOutput, "-INFINITY dB"},
        {"overflow", kCutoff, "1e999 Hz"},
        {"empty", kCutoff, ""},
        {"unit only", kCutoff, "kHz"},
        {"blanks", kResonance, "   "},
        {"id 91, of neither table", 91, "0.5"},
        {"id -1", -1, "0.5"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        double out = -7.0;
        EXPECT_FALSE(parseValueText(r.id, r.text, out));
        // On refusal the caller's variable must keep what it held, so a caller may pass in its
        // current value without saving it first.
        EXPECT_EQ(out, -7.0);
    }
}

// Picks the parameters whose text stands for one entry of a fixed set. Octave and transpose are
// left out: they move in steps too, but show a number with a unit.
bool isNamedOrTwoState(int id) {
    switch (id) {
        case kWaveform: case kSlideMode: case kDelaySync: case kDelayLongSync: case kReverbModel:
        case kGatorRate: case kGatorPattern: case kDelayFilters: case kAmpMode: case kSpatialMode:
        case kMonoCheck: case kSustainPedal: case kAllNotesOff: case kBypass:
            return true;
        default:
            return false;
    }
}

// Parsing a displayed entry gives back exactly that entry's normalized value.
TEST(ParseValueText, EveryChoiceAndSwitchRoundTripsExactly) {
    for (int id = 0; id < kParamCount; ++id) {
        if (!isNamedOrTwoState(id)) continue;
        // The step count is a divisor below, so an id added to the list above needs a count of at
        // least 1.
        const int steps = soundParams[id].stepCount;
        for (int k = 0; k <= steps; ++k) {
            SCOPED_TRACE(testing::Message() << soundParams[id].title << " step " << k);
            // With 3 waveform steps, entry 1 is 1/3 and its neighbours at 0.4 of a step are 0.2
            // and about 0.467. In steps these are 0.6 and 1.4, which both round to 1. An offset of
            // half a step or more could reach the next entry.
            const double entry = toNormalized(id, k);
            // Off-grid values show the nearest entry and parse back to it.
            for (double v : {entry, std::fmin(1.0, entry + 0.4 / steps), std::fmax(0.0, entry - 0.4 / steps)}) {
                double out = -1.0;
                ASSERT_TRUE(parseValueText(id, valueText(id, v), out)) << valueText(id, v);
                // Compared exactly, not within a tolerance: a parsed choice has to be the same
                // double that toNormalized gives for the step.
                EXPECT_EQ(out, entry);
            }
        }
    }
}

// Every text that is shown, typed back in, shows again as the same text.
TEST(ParseValueText, DisplayedTextsAreStable) {
    for (int id = 0; id < kParamCount; ++id) {
        for (int i = 0; i <= 1000; ++i) {
            // A grid of 1001 points takes in both ends and many values between the steps or the
            // displayed digits, where rounding matters.
            const double v = i / 1000.0;
            const std::string shown = valueText(id, v);
            // "0.0 s" stands for decays from 0.005 s up to 0.05 s; typed back it is 0, "AUTO".
            if (id == kReverbDecay && shown == "0.0 s") continue;
            SCOPED_TRACE(testing::Message() << soundParams[id].title << " " << v << " " << shown);
            double out = -1.0;
            // Whatever is shown has to be readable, including units, names and the trailing space
            // of the on/off texts.
            ASSERT_TRUE(parseValueText(id, shown, out));
            // A continuous value just below zero shows its sign ("-0.0 dB") and reads back as 0.
            const bool negativeZero = shown.rfind("-0", 0) == 0 && shown.find_first_of("123456789") == std::string::npos;
            // Only the sign is removed, so "-0.0 dB" is expected back as "0.0 dB". A text such as
            // "-0.5 dB" has another digit and keeps its sign.
            std::string want = negativeZero ? shown.substr(1) : shown;
            // 1000 Hz typed back may land a hair either side of the kHz switch; both say 1000 Hz.
            std::string again = valueText(id, out);
            // The replacement is made on both strings, because either the first or the second
            // display may fall on the kHz side.
            if (again == "1.00 kHz") again = "1000 Hz";
            if (want == "1.00 kHz") want = "1000 Hz";
            EXPECT_EQ(again, want);
        }
    }
}

// A host may switch the process to a locale with a decimal comma; the texts and
// their parsing keep the point.
TEST(ValueText, IgnoresTheNumericLocale) {
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale call may overwrite the storage the returned
    // pointer refers to.
    const std::string saved = before ? before : "C";
    // Systems spell the locale name differently, so two forms are tried. The first that succeeds
    // is in force from here on; if both fail the locale is unchanged and the test can skip without
    // restoring it.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.utf8")) {
        GTEST_SKIP() << "no de_DE locale installed";
    }
    const std::string text = valueText(kEnvelope, defaultNormalized(kEnvelope));
    const std::string kHz = valueText(kCutoff, 1.0);
    double out = -1.0;
    const bool parsed = parseValueText(kEnvelope, "3.5 oct", out);
    // The results are collected above and the locale is put back before the first check, so
    // neither failure messages nor later tests run with the decimal comma.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, "3.5 oct");
    EXPECT_EQ(kHz, "14.00 kHz");
    EXPECT_TRUE(parsed);
    // The envelope spans 6 octaves, so 3.5 gives about 0.583. A parser that expected a comma would
    // stop at the 3 and give 0.5.
    EXPECT_DOUBLE_EQ(out, 3.5 / 6.0);
}

}  // namespace
}  // namespace velk
