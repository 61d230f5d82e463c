#pragma once
// The command line of orvane-render.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/render/wav_output.h"

namespace velk {

inline constexpr int kMinRenderRate = 8000;
inline constexpr int kMaxRenderRate = 384000;
inline constexpr int kMaxBlockSize = 8192;
inline constexpr int kMaxRandomBlockSize = 1024;  // random blocks are 1..1024 samples
inline constexpr double kMaxTailSeconds = 600.0;

struct ParamSetting {
    std::string title;  // as typed; matched against the parameter titles later
    std::string valueText;
};

struct RenderOptions {
    // The sound: at most one of the two preset sources; settings apply on top.
    std::string preset;      // "7", "Acid Razor", "07  Acid Razor"; empty: none
    std::string presetFile;  // a .velkpreset file; empty: none
    std::vector<ParamSetting> settings;  // in command-line order

    bool demo = false;
    std::string midiFile;  // empty with --demo or --sequencer
    int sequencerPattern = 0;  // 1..16: the sequencer plays this pattern; 0: not
    int bars = 4;              // how long it plays, in 4/4 bars
    std::optional<double> swingPercent;  // the sequencer's swing, 50..75
    std::string midiOutPath;   // the sequencer's MIDI out as a MIDI file; empty: none
    int midiChannel = 0;   // 1..16 plays only that channel of the file; 0 plays all
    std::string outputPath;
    std::string pluginPath;  // empty: the bundle built beside the renderer

    std::optional<double> tempoBpm;  // overrides the song's own tempo
    int sampleRate = 48000;
    int blockSize = 512;
    bool randomBlocks = false;  // sizes 1..kMaxRandomBlockSize drawn from blockSeed
    std::uint64_t blockSeed = 1;
    int precision = 32;  // 32 or 64 bit processing
    SampleFormat format = SampleFormat::pcm24;
    double tailSeconds = 2.0;

    bool help = false;
};

// argv[0] is the program name. On failure `error` holds one message.
bool parseRenderOptions(int argc, char* const argv[], RenderOptions& options, std::string& error);
bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options,
                        std::string& error);

const char* renderUsage() noexcept;

// The tempo range accepted by --tempo, in beats per minute.
inline constexpr double kMinTempoBpm = 10.0;
inline constexpr double kMaxTempoBpm = 999.0;
inline constexpr int kMaxSequencerBars = 999;
// The sequencer's tempo without --tempo: the plug-in's own until a host reports one.
inline constexpr double kSequencerTempoBpm = 130.0;

}  // namespace velk
