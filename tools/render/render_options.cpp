/*
 * Parses the command line into a RenderOptions and holds the help text. getopt_long splits the
 * arguments, applyOption checks each value and stores it, and parseRenderOptions then checks the
 * options against each other. All of this fills a local copy that replaces the caller's only on
 * success, so a failed parse leaves the caller's options as they were. getopt's global scan state
 * and barsGiven are shared by all calls and are reset at the start of each, so parses must run one
 * at a time.
 */
#include "tools/render/render_options.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace velk {
namespace {

// The codes start above the range of a character, so they cannot clash with 'o' and 'h' or with
// the '?' and ':' that getopt_long returns for errors.
enum OptionCode : int {
    kOptPreset = 1000,
    kOptPresetFile,
    kOptSet,
    kOptTempo,
    kOptRate,
    kOptBlock,
    kOptPrecision,
    kOptFormat,
    kOptTail,
    kOptMidi,
    kOptDemo,
    kOptPlugin,
    kOptChannel,
    kOptSequencer,
    kOptBars,
    kOptSwing,
    kOptMidiOut,
};

// A new option needs a row here, a code above and a case in applyOption. The all-null last row
// ends the table for getopt_long and for the loop that counts prefix matches.
const option kLongOptions[] = {
    {"preset", required_argument, nullptr, kOptPreset},
    {"preset-file", required_argument, nullptr, kOptPresetFile},
    {"set", required_argument, nullptr, kOptSet},
    {"tempo", required_argument, nullptr, kOptTempo},
    {"rate", required_argument, nullptr, kOptRate},
    {"block", required_argument, nullptr, kOptBlock},
    {"precision", required_argument, nullptr, kOptPrecision},
    {"format", required_argument, nullptr, kOptFormat},
    {"tail", required_argument, nullptr, kOptTail},
    {"midi", required_argument, nullptr, kOptMidi},
    {"demo", no_argument, nullptr, kOptDemo},
    {"plugin", required_argument, nullptr, kOptPlugin},
    {"channel", required_argument, nullptr, kOptChannel},
    {"sequencer", required_argument, nullptr, kOptSequencer},
    {"bars", required_argument, nullptr, kOptBars},
    {"swing", required_argument, nullptr, kOptSwing},
    {"midi-out", required_argument, nullptr, kOptMidiOut},
    {"output", required_argument, nullptr, 'o'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// from_chars stops at the first character that does not fit, so the check against `end` refuses
// trailing text such as "48k". Leading spaces, a plus sign and numbers too large for T fail as
// well.
template <typename T>
bool parseWhole(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// from_chars also reads "inf" and "nan". A NaN would pass the callers' range checks, as each
// comparison with it is false, so only finite numbers are accepted.
bool parseReal(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty() && std::isfinite(value);
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Takes "256", "random" or "random:7". The last --block on the line decides the mode, but a seed
// given earlier stays in force for a later plain "random".
bool parseBlock(std::string_view text, RenderOptions& options, std::string& error) {
    constexpr std::string_view random = "random";
    if (text.substr(0, random.size()) == random) {
        std::string_view rest = text.substr(random.size());
        options.randomBlocks = true;
        if (rest.empty()) {
            return true;
        }
        // "random:" leaves an empty seed, which parseWhole refuses, and "randomly" has no colon;
        // both end in the message below.
        if (rest.front() == ':' && parseWhole(rest.substr(1), options.blockSeed)) {
            return true;
        }
        error = "--block random takes an optional seed as random:SEED (a whole number), not " +
                quoted(text) + ".";
        return false;
    }
    int size = 0;
    if (!parseWhole(text, size) || size < 1 || size > kMaxBlockSize) {
        error = "--block must be a size from 1 to " + std::to_string(kMaxBlockSize) +
                " samples, or random[:SEED], not " + quoted(text) + ".";
        return false;
    }
    options.randomBlocks = false;
    options.blockSize = size;
    return true;
}

// `bars` has a default of 4, so its value alone cannot show whether --bars 4 was typed; the check
// in parseRenderOptions needs to know.
bool barsGiven = false;  // of the scan under way

// Stores one option's value, after a range check where there is one. `arg` points into argv, and
// assigning it to a string copies it. A repeated option replaces its earlier value, except --set,
// which adds to the list in order. False comes with one message in `error`, and the scan stops
// there.
bool applyOption(int code, std::string_view arg, RenderOptions& options, std::string& error) {
    switch (code) {
        case kOptPreset:
            if (arg.empty()) {
                error = "--preset needs a preset number (1 to 24) or name.";
                return false;
            }
            options.preset = arg;
            return true;
        case kOptPresetFile:
            if (arg.empty()) {
                error = "--preset-file needs a file name.";
                return false;
            }
            options.presetFile = arg;
            return true;
        case kOptSet: {
            const auto equals = arg.find('=');
            // The first equals sign splits the text, so "A=b=c" is title "A" with value "b=c". An
            // empty title is refused here, an empty value is passed on.
            if (equals == std::string_view::npos || equals == 0) {
                error = "--set takes \"Title=value\", for example --set \"Cutoff=1.2 kHz\", not " +
                        quoted(arg) + ".";
                return false;
            }
            options.settings.push_back({std::string(arg.substr(0, equals)),
                                        std::string(arg.substr(equals + 1))});
            return true;
        }
        case kOptTempo: {
            double bpm = 0.0;
            // Both limits are accepted. The message spells the range out as text, so it has to
            // change together with kMinTempoBpm and kMaxTempoBpm.
            if (!parseReal(arg, bpm) || bpm < kMinTempoBpm || bpm > kMaxTempoBpm) {
                error = "--tempo must be a tempo from 10 to 999 BPM, not " + quoted(arg) + ".";
                return false;
            }
            options.tempoBpm = bpm;
            return true;
        }
        case kOptRate: {
            int rate = 0;
            if (!parseWhole(arg, rate) || rate < kMinRenderRate || rate > kMaxRenderRate) {
                error = "--rate must be a sample rate from 8000 to 384000 Hz, not " + quoted(arg) + ".";
                return false;
            }
            options.sampleRate = rate;
            return true;
        }
        case kOptBlock:
            return parseBlock(arg, options, error);
        case kOptPrecision:
            if (arg == "32" || arg == "64") {
                options.precision = arg == "32" ? 32 : 64;
                return true;
            }
            error = "--precision must be 32 or 64, not " + quoted(arg) + ".";
            return false;
        case kOptFormat:
            if (arg == "pcm16") {
                options.format = SampleFormat::pcm16;
            } else if (arg == "pcm24") {
                options.format = SampleFormat::pcm24;
            } else if (arg == "float") {
                options.format = SampleFormat::float32;
            } else {
                error = "--format must be pcm16, pcm24 or float, not " + quoted(arg) + ".";
                return false;
            }
            return true;
        case kOptTail: {
            double seconds = 0.0;
            if (!parseReal(arg, seconds) || seconds < 0.0 || seconds > kMaxTailSeconds) {
                error = "--tail must be a time from 0 to 600 seconds, not " + quoted(arg) + ".";
                return false;
            }
            options.tailSeconds = seconds;
            return true;
        }
        case kOptMidi:
            if (arg.empty()) {
                error = "--midi needs a file name.";
                return false;
            }
            options.midiFile = arg;
            return true;
        case kOptChannel: {
            int channel = 0;
            // 0 is refused because midiChannel uses it for all channels.
            if (!parseWhole(arg, channel) || channel < 1 || channel > 16) {
                error = "--channel must be a MIDI channel from 1 to 16, not " + quoted(arg) + ".";
                return false;
            }
            options.midiChannel = channel;
            return true;
        }
        case kOptDemo:
            options.demo = true;
            return true;
        case kOptSequencer: {
            int pattern = 0;
            // 0 is refused because sequencerPattern uses it for no sequencer, and the count of
            // sources relies on that.
            if (!parseWhole(arg, pattern) || pattern < 1 || pattern > 16) {
                error = "--sequencer must be a pattern number from 1 to 16, not " + quoted(arg) + ".";
                return false;
            }
            options.sequencerPattern = pattern;
            return true;
        }
        case kOptBars: {
            int bars = 0;
            if (!parseWhole(arg, bars) || bars < 1 || bars > kMaxSequencerBars) {
                error = "--bars must be a number of bars from 1 to 999, not " + quoted(arg) + ".";
                return false;
            }
            options.bars = bars;
            barsGiven = true;
            return true;
        }
        case kOptSwing: {
            double percent = 0.0;
            if (!parseReal(arg, percent) || percent < 50.0 || percent > 75.0) {
                error = "--swing must be a swing from 50 to 75 %, not " + quoted(arg) + ".";
                return false;
            }
            options.swingPercent = percent;
            return true;
        }
        case kOptMidiOut:
            if (arg.empty()) {
                error = "--midi-out needs a file name.";
                return false;
            }
            options.midiOutPath = arg;
            return true;
        case kOptPlugin:
            // An empty path is accepted, unlike for the other file names: it means the default
            // bundle.
            options.pluginPath = arg;
            return true;
        case 'o':
            if (arg.empty()) {
                error = "-o needs an output file name.";
                return false;
            }
            options.outputPath = arg;
            return true;
        case 'h':
            // The scan goes on after this, so a bad option later on the line is still an error.
            options.help = true;
            return true;
        default:
            error = "Unknown option.";
            return false;
    }
}

}  // namespace

bool parseRenderOptions(int argc, char* const argv[], RenderOptions& options, std::string& error) {
    error.clear();
    RenderOptions parsed;
    barsGiven = false;
    opterr = 0;   // our own messages, not getopt's
    optind = 0;   // GNU: start a fresh scan, also for a second call in one process
    for (;;) {
        // The index of the argument about to be read, kept for the messages since getopt_long
        // moves optind past it. The scan starts at argv[1], although optind is still 0 then.
        const int previous = optind == 0 ? 1 : optind;
        // The '+' ends the scan at the first argument that is not an option. The ':' after it
        // makes a missing value come back as ':' instead of '?'.
        const int code = getopt_long(argc, argv, "+:o:h", kLongOptions, nullptr);
        if (code == -1) {
            break;
        }
        if (code == '?' || code == ':') {
            const std::string given = previous < argc ? argv[previous] : "";
            if (code == ':') {
                error = "The option " + given + " needs a value (see --help).";
            } else if (optopt != 0 && given.rfind("--", 0) != 0) {
                // optopt holds the letter of an unknown short option, which may stand in a group
                // such as -hx, so the letter is named instead of the whole argument.
                error = std::string("Unknown option -") + static_cast<char>(optopt) + " (see --help).";
            } else {
                const std::string name = given.substr(0, given.find('='));
                int matches = 0;
                for (const option* o = kLongOptions; o->name != nullptr; ++o) {
                    // getopt_long accepts a shortened long name if it fits one option. Counting
                    // the names that begin with the given text tells why it failed: "--pre" fits
                    // preset, preset-file and precision, so it is ambiguous, while "--foo" fits
                    // none and is unknown.
                    matches += std::string_view(o->name).substr(0, name.size() - 2) ==
                                       std::string_view(name).substr(2) ? 1 : 0;
                }
                error = (matches > 1 ? "Ambiguous option " : "Unknown option ") + name +
                        " (see --help).";
            }
            return false;
        }
        if (!applyOption(code, optarg != nullptr ? std::string_view(optarg) : std::string_view(),
                         parsed, error)) {
            return false;
        }
    }
    if (optind < argc) {
        error = "Unexpected argument \"" + std::string(argv[optind]) + "\" (see --help).";
        return false;
    }
    // Help skips the checks below, so --help works without a source or an output file.
    if (parsed.help) {
        options = std::move(parsed);
        return true;
    }
    const bool sequencer = parsed.sequencerPattern != 0;
    // Each source counts 1, so --demo with --midi gives 2 and an empty choice 0; only 1 passes.
    const int sources = (parsed.demo ? 1 : 0) + (parsed.midiFile.empty() ? 0 : 1) + (sequencer ? 1 : 0);
    if (sources != 1) {
        error = sources > 1 ? "Give one of --demo, --midi FILE and --sequencer PATTERN, not several."
                            : "Nothing to play: give --demo, --midi FILE or --sequencer PATTERN (see --help).";
        return false;
    }
    if (!sequencer && (barsGiven || parsed.swingPercent || !parsed.midiOutPath.empty())) {
        error = "--bars, --swing and --midi-out go with --sequencer PATTERN.";
        return false;
    }
    if (parsed.midiChannel != 0 && parsed.demo) {
        error = "--channel selects a channel of a MIDI file; the demo has none.";
        return false;
    }
    if (!parsed.preset.empty() && !parsed.presetFile.empty()) {
        error = "Give either --preset or --preset-file, not both.";
        return false;
    }
    if (parsed.outputPath.empty()) {
        error = "No output file: give -o OUT.wav (see --help).";
        return false;
    }
    options = std::move(parsed);
    return true;
}

bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options,
                        std::string& error) {
    // getopt_long works on an array of char*, so the strings are copied and `argv` points into the
    // copies; `copies` must not change size after that. `args` starts with the program name, as
    // argv does. The closing null is not counted in argc.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return parseRenderOptions(static_cast<int>(copies.size()), argv.data(), options, error);
}

// Returns a string literal, so the caller frees nothing. The numbers in it are plain text: a
// changed limit or default has to be changed here too.
const char* renderUsage() noexcept {
    return R"(Usage: orvane-render (--demo | --midi FILE | --sequencer N) -o OUT.wav [options]

Renders Orvane, loaded from its VST 3 bundle, to a stereo WAV file.

What to play:
  --demo                 the built-in acid pattern, 130 BPM, through several presets
  --midi FILE            a Standard MIDI File (all tracks and channels)
  --channel N            play only MIDI channel N (1..16) of the file
  --sequencer N          the plug-in's own sequencer playing its pattern N (1..16),
                         locked to the host's transport (default 130 BPM)
  --bars N               how many 4/4 bars the sequencer plays, 1..999 (default 4)
  --swing PERCENT        the sequencer's swing, 50..75 (default: the plug-in's, 50)
  --midi-out FILE.mid    also write the sequencer's MIDI out to a Standard MIDI File;
                         played back with --midi and the same --tempo, it sounds the same

The sound (default: the plug-in's initial sound; the demo changes factory preset
with each section unless --preset or --preset-file is given):
  --preset N|NAME        factory preset 1..24 or its name ("Acid Razor", "07  Acid Razor")
  --preset-file FILE     a .velkpreset file
  --set "Title=value"    set one parameter by title, value as the plug-in displays it,
                         e.g. --set "Cutoff=1.2 kHz"; repeatable, applied in order
                         on top of the preset (of every section of the demo)

Transport and rendering:
  --tempo BPM            host tempo, 10..999 (default: the MIDI file's tempo map; demo 130)
  --rate HZ              sample rate, 8000..384000 (default 48000)
  --block N              block size 1..8192 (default 512), or random[:SEED]
  --precision 32|64      processing sample size (default 32)
  --format F             pcm16, pcm24 or float (default pcm24)
  --tail SECONDS         time rendered after the end of the song, 0..600 (default 2)
  --plugin PATH          the Orvane.vst3 bundle (default: the one beside this tool or of its prefix)
  -o, --output OUT.wav   the file to write (replaced only when the render succeeds)
  -h, --help             this text

Exit status: 0 when the file was written, 1 when the render failed, 2 for a bad
command line, 130 when interrupted. On any failure no file is left behind.
)";
}

}  // namespace velk
