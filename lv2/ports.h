#pragma once
// The LV2 face of the parameter table: which ids are control ports, at which
// index, under which symbol, and how a port's value maps onto a normalized value.
// Shared by the DSP, the UI and the tool that writes the Turtle files, so the three
// can never disagree.

#include <array>
#include <cstdint>
#include <string>

#include "frame/params.h"

namespace velk::lv2 {

inline constexpr const char* kPluginUri = "urn:brennick:orvane";
inline constexpr const char* kUiUri = "urn:brennick:orvane#ui";
// A factory preset's URI is this prefix and its number, "01" to "24".
inline constexpr const char* kPresetUriPrefix = "urn:brennick:orvane#preset-";
// The state property that holds the sequencer's block.
inline constexpr const char* kSequencerStateKey = "urn:brennick:orvane#sequencer";
// The messages between the UI and the DSP, atom:Objects of these types. A pattern
// edit (UI to DSP): kPatternIndexKey an atom:Int, kPatternDataKey an atom:Chunk of
// the pattern's bytes. A request for the bank (UI to DSP), no properties. The bank
// (DSP to UI): kSequencerStateKey an atom:Chunk of the sequencer's block.
inline constexpr const char* kPatternMessageUri = "urn:brennick:orvane#Pattern";
inline constexpr const char* kBankRequestUri = "urn:brennick:orvane#BankRequest";
inline constexpr const char* kBankMessageUri = "urn:brennick:orvane#Bank";
inline constexpr const char* kPatternIndexKey = "urn:brennick:orvane#patternIndex";
inline constexpr const char* kPatternDataKey = "urn:brennick:orvane#patternData";
inline constexpr const char* kBinaryName = "Orvane.so";
inline constexpr const char* kUiBinaryName = "Orvane_ui.so";

// The ports before the parameters. Their indices never change.
enum FixedPort : std::uint32_t {
    kControlPort = 0,  // atom input: MIDI, time:Position and messages from the UI
    kNotifyPort = 1,   // atom output: MIDI out and messages to the UI
    kLeftPort = 2,
    kRightPort = 3,
    kFirstParamPort = 4,
};

struct PortSymbol {
    int id;
    const char* symbol;
};

// Every parameter of both tables that is a control port, in id order; its port
// index is kFirstParamPort plus its row. Pitch bend, mod wheel, sustain and all
// notes off come from MIDI instead; "Seq position" is the one output. The symbols were derived once from the titles
// (symbolFromTitle) and are kept here as written: hosts store them in their
// sessions, so a later change of a title must not rename a port.
inline constexpr std::array<PortSymbol, 87> paramPorts{{
    {0, "waveform"},
    {1, "transpose"},
    {2, "sub_oscillator"},
    {3, "cutoff"},
    {4, "resonance"},
    {5, "envelope"},
    {6, "decay"},
    {7, "accent"},
    {8, "glide"},
    {9, "slide_mode"},
    {10, "filter_drive"},
    {11, "release"},
    {12, "bit_depth"},
    {13, "rate_reduction"},
    {14, "crusher_dry_wet"},
    {15, "distortion_drive"},
    {16, "distortion_tone"},
    {17, "distortion_dry_wet"},
    {18, "delay_time"},
    {19, "delay_sync"},
    {20, "delay_feedback"},
    {21, "delay_dry_wet"},
    {22, "reverb_size"},
    {23, "reverb_damping"},
    {24, "reverb_dry_wet"},
    {25, "output"},
    {30, "bypass"},
    {31, "delay_long_sync"},
    {32, "delay_ping_pong"},
    {33, "delay_stereo_width"},
    {34, "delay_filters"},
    {35, "delay_low_cut"},
    {36, "delay_high_cut"},
    {37, "delay_saturation"},
    {38, "delay_ducking"},
    {39, "delay_duck_release"},
    {40, "delay_modulation_depth"},
    {41, "delay_modulation_rate"},
    {42, "reverb_model"},
    {43, "reverb_pre_delay"},
    {44, "reverb_decay"},
    {45, "reverb_diffusion"},
    {46, "reverb_stereo_width"},
    {47, "reverb_low_cut"},
    {48, "reverb_high_cut"},
    {49, "reverb_modulation_depth"},
    {50, "reverb_modulation_rate"},
    {51, "reverb_early_reflections"},
    {52, "octave"},
    {53, "amp_attack"},
    {54, "amp_decay"},
    {55, "amp_sustain"},
    {56, "amp_envelope_mode"},
    {57, "morph"},
    {58, "spatial_width"},
    {59, "spatial_position"},
    {60, "spatial_depth"},
    {61, "spatial_dry_wet"},
    {62, "spatial_mode"},
    {63, "haas_left_delay"},
    {64, "haas_right_delay"},
    {65, "mono_check"},
    {66, "phaser_rate"},
    {67, "phaser_depth"},
    {68, "phaser_feedback"},
    {69, "phaser_dry_wet"},
    {70, "flanger_rate"},
    {71, "flanger_depth"},
    {72, "flanger_feedback"},
    {73, "flanger_dry_wet"},
    {74, "compressor_threshold"},
    {75, "compressor_ratio"},
    {76, "compressor_attack"},
    {77, "compressor_release"},
    {78, "compressor_makeup"},
    {79, "compressor_dry_wet"},
    {80, "gator_rate"},
    {81, "gator_depth"},
    {82, "gator_gate_length"},
    {83, "gator_smoothing"},
    {84, "gator_pattern"},
    {85, "seq_mode"},
    {86, "seq_pattern"},
    {87, "seq_step"},
    {88, "seq_swing"},
    {89, "seq_transpose"},
    {90, "seq_position"},
}};

// The plug-in writes this port; the host reads it.
constexpr bool isOutputParam(int id) noexcept { return id == kSeqPosition; }

inline constexpr std::uint32_t kPortCount = kFirstParamPort + paramPorts.size();

// Lower-case letters and digits, each run of anything else one "_", none at either end.
std::string symbolFromTitle(const char* title);

// The port index of a parameter id, or -1 for the ids that are no port.
int portOfParam(int id) noexcept;
// The parameter id of a port index, or -1 for the fixed ports and indices past the end.
int paramOfPort(std::uint32_t port) noexcept;

// Ports carry plain values, as the table's functions give them; "Bypass" is the
// port lv2:enabled, which says the opposite (1 plays, 0 bypasses).
double portValue(int id, double normalized) noexcept;
double normalizedFromPort(int id, double portValue) noexcept;

}  // namespace velk::lv2
