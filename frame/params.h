#pragma once
// The two tables of parameters: the 85 of the sound (ids 0..84), and the
// sequencer's (ids 85 up), which are not part of a sound. Ids are the rows and
// equal the VST 3 parameter tags; everything that converts between normalized
// (0..1) and plain values goes through the functions below.

#include <array>
#include <cstdint>

namespace velk {

// One row of the table. The three values are in plain units; normalized values are derived from
// them and are not stored here.
struct ParamSpec {
    const char* title;
    const char* units;  // "" for choices and switches
    // Must be above 0 in a logarithmic row, because the conversion divides by it and takes a
    // logarithm of the ratio.
    double minPlain;
    double maxPlain;
    // Has to lie within the range: toNormalized clamps it, so a default outside would silently
    // become the nearest limit.
    double defaultPlain;
    // Gives equal knob travel to equal ratios. Delay time runs from 40 to 1500 ms, so its middle
    // is sqrt(40 * 1500), about 245 ms, and not 770.
    bool logarithmic;       // normalized maps exponentially onto [minPlain, maxPlain]
    // In the stepped rows below it equals maxPlain - minPlain. toPlain rounds to whole numbers, so
    // another spacing would make it disagree with choiceIndex.
    std::int32_t stepCount; // 0 = continuous, n = n + 1 discrete values
    // An index into unitNames, so it must stay within 0..13.
    std::int32_t unitId;    // parameter group, see unitNames
};

// Sizes both the table and Sound. If it is raised without adding a row, the code still compiles,
// but the last row is zero-filled and has a null title.
inline constexpr int kParamCount = 85;

// One value per parameter id; whether normalized or plain is stated by whoever fills it.
using Sound = std::array<double, kParamCount>;

// The numbers are table rows, Sound indices and host-visible tags at once. Hosts store automation
// by tag, so renumbering an entry would point existing projects at another parameter.
enum ParamId : int {
    kWaveform = 0,
    kTranspose = 1,
    kSubOsc = 2,
    kCutoff = 3,
    kResonance = 4,
    kEnvelope = 5,
    kDecay = 6,
    kAccent = 7,
    kGlide = 8,
    kSlideMode = 9,
    kFilterDrive = 10,
    // The envelope preview repeats this row's range as 8 * 150^r, which spans 8 to 1200 ms. A
    // changed range has to be changed there too.
    kRelease = 11,
    // Thirteen steps from 3 to 16 bits: the default of 8 bits has choice index 5, not 8.
    kBitDepth = 12,
    kRateReduction = 13,
    kCrusherMix = 14,
    kDistDrive = 15,
    kDistTone = 16,
    kDistMix = 17,
    kDelayTime = 18,
    kDelaySync = 19,
    kDelayFeedback = 20,
    kDelayMix = 21,
    kReverbSize = 22,
    kReverbDamping = 23,
    kReverbMix = 24,
    kOutput = 25,
    // First of the five performance and bypass ids, 26 to 30, that isSoundParam leaves out by
    // their position.
    kPitchBend = 26,
    kModWheel = 27,
    kSustainPedal = 28,
    kAllNotesOff = 29,
    // Last id of the excluded block; isSoundParam compares against this name, so sound parameters
    // continue directly after it.
    kBypass = 30,
    kDelayLongSync = 31,
    kDelayPingPong = 32,
    kDelayWidth = 33,
    kDelayFilters = 34,
    kDelayLowCut = 35,
    kDelayHighCut = 36,
    kDelaySaturation = 37,
    kDelayDucking = 38,
    kDelayDuckRelease = 39,
    kDelayModDepth = 40,
    kDelayModRate = 41,
    kReverbModel = 42,
    kReverbPreDelay = 43,
    kReverbDecay = 44,
    kReverbDiffusion = 45,
    kReverbWidth = 46,
    kReverbLowCut = 47,
    kReverbHighCut = 48,
    kReverbModDepth = 49,
    kReverbModRate = 50,
    kReverbEarly = 51,
    // Seven values from -3 to 3, so choice index 3 is octave 0.
    kOctave = 52,
    // paintEnvelopePreview repeats this range as 2000^a and that of kAmpDecay as 10 * 500^d. The
    // table and those formulas have to change together.
    kAmpAttack = 53,
    kAmpDecay = 54,
    kAmpSustain = 55,
    // The envelope preview treats a normalized value of 0.5 or more as ADSR.
    kAmpMode = 56,
    kMorph = 57,
    // paintStereoField has this range of 0 to 200 % and the -100 to 100 % of kSpatialPosition
    // written into its geometry.
    kSpatialWidth = 58,
    kSpatialPosition = 59,
    kSpatialDepth = 60,
    kSpatialMix = 61,
    kSpatialMode = 62,
    kHaasLeft = 63,
    kHaasRight = 64,
    // Lies outside the excluded block, so it counts as part of a sound: two sounds that differ
    // only here are not the same.
    kMonoCheck = 65,
    kPhaserRate = 66,
    kPhaserDepth = 67,
    kPhaserFeedback = 68,
    kPhaserMix = 69,
    kFlangerRate = 70,
    kFlangerDepth = 71,
    // The range is symmetric, so normalized 0.5 means no feedback and the default of 40 % is (40 +
    // 90) / 180, about 0.722.
    kFlangerFeedback = 72,
    kFlangerMix = 73,
    kCompThreshold = 74,
    kCompRatio = 75,
    kCompAttack = 76,
    kCompRelease = 77,
    kCompMakeup = 78,
    kCompMix = 79,
    kGatorRate = 80,
    kGatorDepth = 81,
    kGatorLength = 82,
    kGatorSmoothing = 83,
    // The last id, one below kParamCount. A new parameter goes after it, with a new row at the end
    // of the table and a higher count.
    kGatorPattern = 84,
};

// The position of a row is its id; the trailing numbers are only a reading aid that the compiler
// does not check. Swapping two rows would exchange the ranges of two parameters without an error.
// Defaults are plain: Cutoff's 450 Hz becomes ln(15) / ln(466.7), about 0.441, in
// defaultNormalized.
inline constexpr std::array<ParamSpec, kParamCount> soundParams{{
    {"Waveform", "", 0.0, 3.0, 0.0, false, 3, 1},  // 0
    {"Transpose", "st", -24.0, 24.0, 0.0, false, 48, 1},  // 1
    {"Sub oscillator", "%", 0.0, 100.0, 0.0, false, 0, 1},  // 2
    {"Cutoff", "Hz", 30.0, 14000.0, 450.0, true, 0, 2},  // 3
    {"Resonance", "%", 0.0, 100.0, 78.0, false, 0, 2},  // 4
    {"Envelope", "oct", 0.0, 6.0, 3.5, false, 0, 2},  // 5
    {"Decay", "ms", 35.0, 2500.0, 240.0, true, 0, 2},  // 6
    {"Accent", "%", 0.0, 100.0, 60.0, false, 0, 2},  // 7
    {"Glide", "ms", 0.0, 400.0, 65.0, false, 0, 1},  // 8
    {"Slide mode", "", 0.0, 2.0, 1.0, false, 2, 1},  // 9
    {"Filter drive", "dB", 0.0, 18.0, 4.0, false, 0, 2},  // 10
    {"Release", "ms", 8.0, 1200.0, 55.0, true, 0, 1},  // 11
    {"Bit depth", "bit", 3.0, 16.0, 8.0, false, 13, 3},  // 12
    {"Rate reduction", "x", 1.0, 48.0, 4.0, true, 0, 3},  // 13
    {"Crusher dry/wet", "%", 0.0, 100.0, 0.0, false, 0, 3},  // 14
    {"Distortion drive", "dB", 0.0, 36.0, 15.0, false, 0, 4},  // 15
    {"Distortion tone", "Hz", 600.0, 18000.0, 7000.0, true, 0, 4},  // 16
    {"Distortion dry/wet", "%", 0.0, 100.0, 20.0, false, 0, 4},  // 17
    {"Delay time", "ms", 40.0, 1500.0, 320.0, true, 0, 5},  // 18
    {"Delay sync", "", 0.0, 7.0, 3.0, false, 7, 5},  // 19
    {"Delay feedback", "%", 0.0, 90.0, 32.0, false, 0, 5},  // 20
    {"Delay dry/wet", "%", 0.0, 100.0, 16.0, false, 0, 5},  // 21
    {"Reverb size", "%", 0.0, 100.0, 45.0, false, 0, 6},  // 22
    {"Reverb damping", "%", 0.0, 100.0, 60.0, false, 0, 6},  // 23
    {"Reverb dry/wet", "%", 0.0, 100.0, 10.0, false, 0, 6},  // 24
    {"Output", "dB", -48.0, 0.0, -12.0, false, 0, 0},  // 25
    {"Pitch bend", "st", -2.0, 2.0, 0.0, false, 0, 0},  // 26
    {"Mod wheel", "%", 0.0, 100.0, 0.0, false, 0, 0},  // 27
    {"Sustain pedal", "", 0.0, 1.0, 0.0, false, 1, 0},  // 28
    {"All notes off", "", 0.0, 1.0, 0.0, false, 1, 0},  // 29
    {"Bypass", "", 0.0, 1.0, 0.0, false, 1, 0},  // 30
    {"Delay long sync", "", 0.0, 3.0, 0.0, false, 3, 5},  // 31
    {"Delay ping-pong", "%", 0.0, 100.0, 100.0, false, 0, 5},  // 32
    {"Delay stereo width", "%", 0.0, 200.0, 100.0, false, 0, 5},  // 33
    {"Delay filters", "", 0.0, 1.0, 0.0, false, 1, 5},  // 34
    {"Delay low cut", "Hz", 20.0, 1500.0, 180.0, true, 0, 5},  // 35
    {"Delay high cut", "Hz", 1000.0, 20000.0, 7000.0, true, 0, 5},  // 36
    {"Delay saturation", "dB", 0.0, 18.0, 0.0, false, 0, 5},  // 37
    {"Delay ducking", "%", 0.0, 100.0, 0.0, false, 0, 5},  // 38
    {"Delay duck release", "ms", 50.0, 1000.0, 220.0, true, 0, 5},  // 39
    {"Delay modulation depth", "ms", 0.0, 15.0, 0.0, false, 0, 5},  // 40
    {"Delay modulation rate", "Hz", 0.05, 5.0, 0.3, true, 0, 5},  // 41
    {"Reverb model", "", 0.0, 2.0, 0.0, false, 2, 6},  // 42
    {"Reverb pre-delay", "ms", 0.0, 200.0, 0.0, false, 0, 6},  // 43
    {"Reverb decay", "s", 0.0, 20.0, 0.0, false, 0, 6},  // 44
    {"Reverb diffusion", "%", 0.0, 100.0, 50.0, false, 0, 6},  // 45
    {"Reverb stereo width", "%", 0.0, 200.0, 100.0, false, 0, 6},  // 46
    {"Reverb low cut", "Hz", 0.0, 2000.0, 0.0, false, 0, 6},  // 47
    {"Reverb high cut", "Hz", 0.0, 20000.0, 0.0, false, 0, 6},  // 48
    {"Reverb modulation depth", "%", 0.0, 100.0, 0.0, false, 0, 6},  // 49
    {"Reverb modulation rate", "Hz", 0.05, 2.0, 0.4, true, 0, 6},  // 50
    {"Reverb early reflections", "%", 0.0, 100.0, 0.0, false, 0, 6},  // 51
    {"Octave", "oct", -3.0, 3.0, 0.0, false, 6, 1},  // 52
    {"Amp attack", "ms", 1.0, 2000.0, 2.0, true, 0, 7},  // 53
    {"Amp decay", "ms", 10.0, 5000.0, 180.0, true, 0, 7},  // 54
    {"Amp sustain", "%", 0.0, 100.0, 70.0, false, 0, 7},  // 55
    {"Amp envelope mode", "", 0.0, 1.0, 0.0, false, 1, 7},  // 56
    {"MORPH", "%", 0.0, 100.0, 0.0, false, 0, 8},  // 57
    {"Spatial width", "%", 0.0, 200.0, 100.0, false, 0, 9},  // 58
    {"Spatial position", "%", -100.0, 100.0, 0.0, false, 0, 9},  // 59
    {"Spatial depth", "%", 0.0, 100.0, 0.0, false, 0, 9},  // 60
    {"Spatial dry/wet", "%", 0.0, 100.0, 100.0, false, 0, 9},  // 61
    {"Spatial mode", "", 0.0, 1.0, 0.0, false, 1, 9},  // 62
    {"Haas left delay", "ms", 0.0, 30.0, 0.0, false, 0, 9},  // 63
    {"Haas right delay", "ms", 0.0, 30.0, 12.0, false, 0, 9},  // 64
    {"Mono check", "", 0.0, 1.0, 0.0, false, 1, 9},  // 65
    {"Phaser rate", "Hz", 0.02, 8.0, 0.35, true, 0, 10},  // 66
    {"Phaser depth", "%", 0.0, 100.0, 70.0, false, 0, 10},  // 67
    {"Phaser feedback", "%", 0.0, 85.0, 35.0, false, 0, 10},  // 68
    {"Phaser dry/wet", "%", 0.0, 100.0, 0.0, false, 0, 10},  // 69
    {"Flanger rate", "Hz", 0.02, 8.0, 0.18, true, 0, 11},  // 70
    {"Flanger depth", "ms", 0.1, 8.0, 3.0, true, 0, 11},  // 71
    {"Flanger feedback", "%", -90.0, 90.0, 40.0, false, 0, 11},  // 72
    {"Flanger dry/wet", "%", 0.0, 100.0, 0.0, false, 0, 11},  // 73
    {"Compressor threshold", "dB", -48.0, 0.0, -18.0, false, 0, 12},  // 74
    {"Compressor ratio", ":1", 1.0, 20.0, 4.0, true, 0, 12},  // 75
    {"Compressor attack", "ms", 0.1, 100.0, 10.0, true, 0, 12},  // 76
    {"Compressor release", "ms", 10.0, 1500.0, 120.0, true, 0, 12},  // 77
    {"Compressor makeup", "dB", 0.0, 18.0, 0.0, false, 0, 12},  // 78
    {"Compressor dry/wet", "%", 0.0, 100.0, 0.0, false, 0, 12},  // 79
    {"Gator rate", "", 0.0, 5.0, 3.0, false, 5, 13},  // 80
    {"Gator depth", "%", 0.0, 100.0, 0.0, false, 0, 13},  // 81
    {"Gator gate length", "%", 5.0, 95.0, 50.0, false, 0, 13},  // 82
    {"Gator smoothing", "ms", 0.2, 25.0, 3.0, true, 0, 13},  // 83
    {"Gator pattern", "", 0.0, 3.0, 0.0, false, 3, 13},  // 84

}};

// The sequencer's table. Its values live beside the sound, never in a Sound:
// kParamCount, and the count of values in the processor state, stay 85.
inline constexpr int kSeqParamFirst = kParamCount;
inline constexpr int kSeqParamCount = 6;
inline constexpr int kAllParamCount = kSeqParamFirst + kSeqParamCount;

enum SeqParamId : int {
    kSeqMode = 85,
    kSeqPattern = 86,
    kSeqStep = 87,
    kSeqSwing = 88,
    kSeqTranspose = 89,
    kSeqPosition = 90,  // read-only: the step that plays, 0 when stopped
};
inline constexpr int kSeqUnitId = 14;

inline constexpr std::array<ParamSpec, kSeqParamCount> seqParams{{
    {"Seq mode", "", 0.0, 2.0, 0.0, false, 2, kSeqUnitId},  // 85
    {"Seq pattern", "", 1.0, 16.0, 1.0, false, 15, kSeqUnitId},  // 86
    {"Seq step", "", 0.0, 3.0, 0.0, false, 3, kSeqUnitId},  // 87
    {"Seq swing", "%", 50.0, 75.0, 50.0, false, 0, kSeqUnitId},  // 88
    {"Seq transpose", "st", -12.0, 12.0, 0.0, false, 24, kSeqUnitId},  // 89
    {"Seq position", "", 0.0, 16.0, 0.0, false, 16, kSeqUnitId},  // 90
}};

inline constexpr std::array<const char*, 3> seqModeNames{"OFF", "HOST", "KEY"};
inline constexpr std::array<const char*, 4> seqStepNames{"1/16", "1/8", "1/16 T", "1/32"};

inline constexpr int kUnitCount = 15;
// Unit 0 is the root; 1..14 are its children.
inline constexpr std::array<const char*, kUnitCount> unitNames{
    "Orvane", "Oscillator", "Acid Filter", "Bitcrusher", "Distortion", "Delay", "Reverb",
    "Amp Envelope", "Performance", "Spatializer", "Phaser", "Flanger", "Compressor", "Gator",
    "Sequencer"};

constexpr bool isSeqParam(int id) noexcept { return id >= kSeqParamFirst && id < kAllParamCount; }

// The row of an id of either table; null for an id of neither.
constexpr const ParamSpec* paramSpec(int id) noexcept {
    if (id >= 0 && id < kParamCount) return &soundParams[static_cast<std::size_t>(id)];
    if (isSeqParam(id)) return &seqParams[static_cast<std::size_t>(id - kSeqParamFirst)];
    return nullptr;
}

// Four names for the values 0 to 3 of Waveform.
inline constexpr std::array<const char*, 4> waveNames{"SAW UP", "SAW DOWN", "SINE", "SQUARE"};
// Eight names for the step count of 7 in Delay sync. The default 3 is normalized 3/7, which
// choiceIndex turns back into 3, "1/8 D".
inline constexpr std::array<const char*, 8> syncNames{"FREE", "1/4", "1/8", "1/8 D",
                                                      "1/16", "1/16 D", "1/4 D", "1/8 T"};
// Matches the four values of Delay long sync; its default 0 is "STANDARD".
inline constexpr std::array<const char*, 4> longSyncNames{"STANDARD", "1/2", "3/4", "1/1"};
// Matches the three values of Reverb model.
inline constexpr std::array<const char*, 3> modelNames{"ROOM", "HALL", "PLATE"};

// Performance controls (pitch bend, mod wheel, sustain, all notes off) and Bypass
// are not part of a sound: presets neither store nor compare them.
constexpr bool isSoundParam(int id) noexcept {
    // Accepts 0 to 25 and 31 to 84, which is 80 ids. The range test comes first, so an unknown id
    // is simply not a sound parameter.
    return id >= 0 && id < kParamCount && (id < kPitchBend || id > kBypass);
}

// Not finite becomes 0, then clamped to 0..1: the rule for every normalized input.
double safeNormalized(double v) noexcept;

// Normalized to plain. Stepped rows come out as whole numbers (halves away from zero).
// An id of neither table returns v unchanged.
double toPlain(int id, double normalized) noexcept;
// Plain to normalized, never quantized. An id of neither table returns v unchanged.
double toNormalized(int id, double plain) noexcept;
// The row's plain default, normalized; an id outside the table gives 0.
double defaultNormalized(int id) noexcept;
// The normalized value (clamped) times the step count, rounded half away from zero.
int choiceIndex(int id, double normalized) noexcept;

// Fills all 85 entries, the performance controls included: Pitch bend gets 0.5, its centre, rather
// than 0.
Sound defaultNormalizedSound() noexcept;

// Compares the 80 sound parameters of two Sounds of the same kind, tolerance 1e-5.
bool sameSound(const Sound& a, const Sound& b) noexcept;

}  // namespace velk
