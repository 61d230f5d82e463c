/*
 * Turns a normalized parameter value into display text and reads such text back. valueText tries
 * words first (choice lists, two-state names, AUTO, CENTER, OFF) and prints a number with its unit
 * when none applies. parseValueText also puts words before numbers: an exact match wins, otherwise
 * a leading number is read, and its suffix can set a side or a scale. Both directions use the same
 * name tables and isFrequency, so a name or id changed there reaches both.
 */
#include "controller/value_text.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "frame/params.h"

namespace velk {
namespace {

// In these three lists the position is the choice index: reordering the names relabels the values,
// and each list needs an entry for every step of its parameter.
constexpr std::array<const char*, 3> slideModeNames{"OFF", "LEGATO", "ALWAYS"};
constexpr std::array<const char*, 6> gatorRateNames{"1/4", "1/8", "1/8 T", "1/16", "1/16 T", "1/32"};
constexpr std::array<const char*, 4> gatorPatternNames{"PULSE", "OFFBEAT", "TRANCE", "BROKEN"};

struct TwoState {
    int id;
    const char* below;  // normalized value below 0.5
    const char* above;
};
constexpr std::array<TwoState, 4> twoStates{{{kDelayFilters, "FILTERS OFF", "FILTERS ON"},
                                             {kAmpMode, "CLASSIC", "ADSR"},
                                             {kSpatialMode, "M/S SAFE", "HAAS"},
                                             {kMonoCheck, "MONO CHECK: OFF", "MONO CHECK: ON"}}};

// Dereferences without a check, so call it only once paramSpec(id) is known to be non-null;
// valueText and parseUnguarded both test that first.
const ParamSpec& row(int id) { return *paramSpec(id); }

// The choice list of an id, or an empty span for ids without one.
struct NameList {
    const char* const* names = nullptr;
    std::size_t count = 0;
};

// The result points into the array, so pass one that outlives it, such as the namespace-scope
// tables.
template <std::size_t N>
constexpr NameList listOf(const std::array<const char*, N>& names) {
    return {names.data(), N};
}

// An id added here is named by valueText at once, but parseUnguarded lists its choice ids itself
// and needs the new id as well.
NameList choiceNames(int id) {
    switch (id) {
        case kWaveform: return listOf(waveNames);
        case kSlideMode: return listOf(slideModeNames);
        case kDelaySync: return listOf(syncNames);
        case kDelayLongSync: return listOf(longSyncNames);
        case kReverbModel: return listOf(modelNames);
        case kGatorRate: return listOf(gatorRateNames);
        case kGatorPattern: return listOf(gatorPatternNames);
        case kSeqMode: return listOf(seqModeNames);
        case kSeqStep: return listOf(seqStepNames);
        default: return {};
    }
}

// Governs both directions: the switch to kHz when printing and the scaling of a typed kHz when
// parsing.
bool isFrequency(int id) {
    switch (id) {
        case kCutoff: case kDistTone: case kDelayLowCut: case kDelayHighCut:
        case kReverbLowCut: case kReverbHighCut:
            return true;
        default:
            return false;
    }
}

bool showsOneDecimal(int id) {
    switch (id) {
        case kEnvelope: case kFilterDrive: case kRateReduction: case kDistDrive: case kOutput:
        case kPitchBend: case kDelaySaturation: case kDelayModDepth: case kReverbPreDelay:
        case kReverbDecay: case kHaasLeft: case kHaasRight: case kFlangerDepth:
        case kCompThreshold: case kCompAttack: case kCompMakeup: case kGatorSmoothing:
            return true;
        default:
            return false;
    }
}

bool isModulationRate(int id) {
    return id == kDelayModRate || id == kReverbModRate || id == kPhaserRate || id == kFlangerRate;
}

// printf's "%.<precision>f" in the "C" locale: the host may have switched the
// process's numeric locale to one with a decimal comma, which must not reach
// the texts (they are parsed back, and compared by the editor).
std::string fixed(double value, int precision) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    // A value whose fixed notation needs more than 64 characters ends here as an empty text.
    if (result.ec != std::errc{}) return {};
    return std::string(buffer, result.ptr);
}

std::string withUnit(std::string number, const char* units) {
    number += ' ';
    number += units;
    return number;
}

// 1500 prints as "1.50 kHz" and 440 as "440 Hz".
std::string frequencyText(double hz) {
    return hz >= 1000.0 ? fixed(hz / 1000.0, 2) + " kHz" : fixed(hz, 0) + " Hz";
}

// strtod in the "C" locale, for the same reason as `fixed`.
double readNumber(const char* text, char** end) {
    // Created once, on the first call, and kept for the life of the process. If creation fails,
    // plain strtod below follows the process locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale != static_cast<locale_t>(0)) return strtod_l(text, end, cLocale);
    return std::strtod(text, end);
}

}  // namespace

std::string valueText(int id, double normalized) {
    if (!paramSpec(id)) return {};
    const double x = safeNormalized(normalized);
    const ParamSpec& p = row(id);

    if (const NameList list = choiceNames(id); list.count != 0) {
        // The index is used as it comes, so choiceIndex has to stay below list.count.
        const int index = choiceIndex(id, x);
        return list.names[static_cast<std::size_t>(index)];
    }
    for (const TwoState& s : twoStates) {
        // Decided on the safe value, so that a NaN reads as the state the sound uses (0).
        if (s.id == id) return x < 0.5 ? s.below : s.above;
    }
    // AUTO covers x below 0.00025 (0.005 / 20); parsing the word gives back exactly 0.
    if (id == kReverbDecay && 20.0 * x < 0.005) return "AUTO";
    if (id == kSpatialPosition) {
        // Maps 0..1 to -100..100 with the centre at 0.5: x = 0.25 gives -50 and prints "50% L",
        // the letter replacing the sign.
        const double e = 200.0 * x - 100.0;
        if (std::fabs(e) < 0.5) return "CENTER";
        return fixed(std::fabs(e), 0) + (e < 0.0 ? "% L" : "% R");
    }

    // A stepped value is a whole number: -0 (from rounding a value just below 0) is 0.
    const double plain = p.stepCount != 0 ? toPlain(id, x) + 0.0 : toPlain(id, x);
    if ((id == kReverbLowCut || id == kReverbHighCut) && plain < 0.5) return "OFF";
    if (isFrequency(id)) return frequencyText(plain);
    // The rounding limits the round trip: a plain 12.34 prints as 12.3 and is read back as 12.3.
    if (showsOneDecimal(id)) return withUnit(fixed(plain, 1), p.units);
    if (isModulationRate(id)) return fixed(plain, 2) + " Hz";
    // The plus does not disturb parsing: strtod accepts a leading sign, so "+2 oct" reads back as
    // 2.
    if (id == kOctave) return (plain > 0.0 ? "+" : "") + fixed(plain, 0) + " oct";
    if (id == kSeqTranspose) return (plain > 0.0 ? "+" : "") + fixed(plain, 0) + " st";
    if (id == kSeqPattern || id == kSeqPosition) return fixed(plain, 0);
    if (id == kCompRatio) return fixed(plain, 1) + ":1";
    return withUnit(fixed(plain, 0), p.units);
}

namespace {

// Words must match exactly, case included. Text that matches none falls through to the number, so
// a choice can also be given as its plain value.
bool parseUnguarded(int id, std::string_view text, double& normalized) {
    if (!paramSpec(id)) return false;
    // The one place that writes the result, as the last step before returning, so a refusal or an
    // exception leaves the caller's value alone.
    const auto store = [&normalized](double value) {
        normalized = value;
        return true;
    };

    // Words have to come before the number: strtod would read "1/16" as 1 and leave "/16" as the
    // suffix.
    if (id == kGatorRate || id == kGatorPattern) {
        for (int k = 0; k <= row(id).stepCount; ++k) {
            const double n = toNormalized(id, k);
            if (text == valueText(id, n)) return store(n);
        }
    }
    if (id == kSpatialMode || id == kMonoCheck) {
        if (text == valueText(id, 0.0)) return store(0.0);
        if (text == valueText(id, 1.0)) return store(1.0);
    }
    if (id == kSpatialPosition && text == "CENTER") return store(0.5);
    // Tested ahead of the list, so this word stores 0 whatever waveNames holds.
    if (id == kWaveform && text == "SAW") return store(0.0);
    if (id == kDelayFilters || id == kAmpMode) {
        for (const TwoState& s : twoStates) {
            if (s.id != id) continue;
            if (text == s.below) return store(0.0);
            if (text == s.above) return store(1.0);
        }
    }
    if (id == kWaveform || id == kDelayLongSync || id == kReverbModel || id == kSlideMode ||
        id == kDelaySync || id == kSeqMode || id == kSeqStep) {
        const NameList list = choiceNames(id);
        for (std::size_t k = 0; k < list.count; ++k) {
            if (text == list.names[k]) return store(toNormalized(id, static_cast<double>(k)));
        }
    }
    if (id == kReverbDecay && text == "AUTO") return store(0.0);
    if ((id == kReverbLowCut || id == kReverbHighCut) && text == "OFF") return store(0.0);

    // strtod needs a terminated string; the host's texts are at most 127 characters.
    const std::string terminated(text);
    char* end = nullptr;
    const double number = readNumber(terminated.c_str(), &end);
    // Refuses text with no leading number, such as "abc" or an empty one, and the infinities and
    // NaN that strtod can return, for example on overflow from "1e999".
    if (end == terminated.c_str() || !std::isfinite(number)) return false;
    // What follows the number, "% L" for "50% L"; it views the buffer of `terminated` and must not
    // outlive it.
    const std::string_view suffix(end, static_cast<std::size_t>(terminated.c_str() + terminated.size() - end));

    double value = number;
    if (id == kSpatialPosition) {
        // A side letter overrides a typed sign: "-30 R" gives 30. With neither letter the sign
        // stands, so "-30" lies to the left.
        if (suffix.find('L') != std::string_view::npos) {
            value = -std::fabs(number);
        } else if (suffix.find('R') != std::string_view::npos) {
            value = std::fabs(number);
        }
    } else if (isFrequency(id)) {
        // "1.50 kHz" becomes 1500. Other suffixes leave the number as it is, so "440 Hz" is 440.
        if (suffix.find("kHz") != std::string_view::npos || suffix.find("khz") != std::string_view::npos)
            value = number * 1000.0;
    }
    return store(toNormalized(id, value));
}

}  // namespace

bool parseValueText(int id, std::string_view text, double& normalized) {
    // The host calls this across its boundary: an allocation failure is a refusal.
    try {
        return parseUnguarded(id, text, normalized);
    } catch (...) {
        return false;
    }
}

}  // namespace velk
