// orvane-render: plays the built-in demo or a Standard MIDI File through the built
// Orvane bundle and writes a stereo WAV file.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/params.h"
#include "presets/factory_presets.h"
#include "presets/preset_files.h"
#include "host/hosted_plugin.h"
#include "tools/render/demo_pattern.h"
#include "pattern/midi_file.h"
#include "tools/render/midi_writer.h"
#include "tools/render/name_match.h"
#include "tools/render/render_options.h"
#include "tools/render/render_session.h"
#include "tools/render/timeline.h"
#include "tools/render/wav_output.h"

namespace velk {
namespace {

constexpr int kExitFailure = 1;
// Also returned for a --set value that turns out unusable only once the plug-in is loaded.
constexpr int kExitUsage = 2;
// 128 plus the number of SIGINT (2), the status shells give a program stopped by Ctrl-C; run
// returns it after SIGTERM too.
constexpr int kExitInterrupted = 130;

volatile std::sig_atomic_t stopRequested = 0;

// Does nothing but set the flag, since little else is allowed inside a handler; discarding the
// output is left to run, after render has returned.
extern "C" void onSignal(int) { stopRequested = 1; }

int fail(const std::string& message, int code = kExitFailure) {
    std::fprintf(stderr, "orvane-render: %s\n", message.c_str());
    return code;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// --plugin, else the bundle beside the tool's folder (build/tools/orvane-render and
// build/Orvane.vst3; ~/.vst3/orvane/orvane-render from the tarball and
// ~/.vst3/Orvane.vst3), else the installed one of the tool's prefix
// (/usr/bin/orvane-render and /usr/lib/vst3/Orvane.vst3), else the bundle of the
// build the tool came from.
std::string bundlePath(const RenderOptions& options) {
    return options.pluginPath.empty() ? testhost::bundleBesideProgram() : options.pluginPath;
}

// True when both paths name one existing file (also through links or other spellings).
bool sameFile(const std::string& a, const std::string& b) {
    // Device and inode together identify a file. If either path is empty or does not exist yet the
    // answer is false, so an unused option or a new output file matches nothing.
    struct stat first {}, second {};
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &first) == 0 &&
           ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool readFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    // Checked first because opening a folder as a stream can succeed on Linux and fail only at the
    // read, with a less helpful message.
    if (isDirectory(path)) {
        error = "Cannot read the MIDI file \"" + path + "\": it is a folder.";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "Cannot read the MIDI file \"" + path + "\": " + std::strerror(errno) + ".";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, so the sign is tested before the cast to unsigned. The limit is
    // applied before resize, so an oversized file never costs its memory.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxMidiFileBytes) {
        error = "Cannot read the MIDI file \"" + path + "\": it is too large or unreadable.";
        return false;
    }
    in.seekg(0, std::ios::beg);
    bytes.resize(static_cast<std::size_t>(size));
    // A file of 0 bytes passes with an empty vector; readMidiFile then refuses it as empty.
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "Cannot read the MIDI file \"" + path + "\" completely.";
        return false;
    }
    return true;
}

// The 80 sound parameters of a sound, as a host sends them after a preset load.
ParamValues soundValues(const Sound& sound) {
    ParamValues values;
    for (int id = 0; id < kParamCount; ++id) {
        if (isSoundParam(id)) {
            values.emplace_back(id, sound[static_cast<std::size_t>(id)]);
        }
    }
    return values;
}

// Settings replace the sound's own value of their parameter, or follow it.
ParamValues withSettings(ParamValues values, const ParamValues& settings) {
    // Applied in order, so the last setting of a parameter wins: a --set placed after the
    // sequencer's own settings replaces them. The search also sees entries appended by earlier
    // settings, so this loop does not list a parameter twice.
    for (const auto& [id, value] : settings) {
        auto same = std::find_if(values.begin(), values.end(),
                                 [id = id](const auto& entry) { return entry.first == id; });
        if (same != values.end()) {
            same->second = value;
        } else {
            values.emplace_back(id, value);
        }
    }
    return values;
}

std::string dbText(double db) {
    if (!std::isfinite(db)) {
        return "-inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", db);
    return text;
}

// A progress line on a terminal only, once a render has taken more than a second.
class Progress {
public:
    // The one-second wait counts from construction, so run creates the object just before it
    // renders.
    Progress() : enabled(::isatty(STDERR_FILENO) == 1), start(std::chrono::steady_clock::now()) {}
    void update(std::int64_t done, std::int64_t total) {
        if (!enabled) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        // Two limits: nothing in the first second, then at least 100 ms between redraws, however
        // often render reports.
        if (now - start < std::chrono::seconds(1) || now - lastDraw < std::chrono::milliseconds(100)) {
            return;
        }
        lastDraw = now;
        drawn = true;
        const int width = 40;
        // An empty render counts as complete, which avoids dividing by 0. done must stay within 0
        // and total: halfway gives 20 '#' and 20 '.', but a fraction above 1 would make width -
        // filled negative and its cast to size_t huge.
        const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
        const int filled = static_cast<int>(fraction * width);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(width - filled), '.');
        std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), static_cast<int>(fraction * 100.0));
        std::fflush(stderr);
    }
    void finish() {
        if (drawn) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
    }

private:
    bool enabled;
    bool drawn = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDraw{};
};

// Goes from cheap checks to costly ones: command line, sound, song and timeline, then the output
// file, the plug-in and the render. Each failure returns its exit code at once, and the locals
// clean up as they go out of scope.
int run(int argc, char* argv[]) {
    RenderOptions options;
    std::string error;
    if (!parseRenderOptions(argc, argv, options, error)) {
        return fail(error, kExitUsage);
    }
    if (options.help) {
        std::fputs(renderUsage(), stdout);
        return 0;
    }

    for (const std::string* input : {&options.midiFile, &options.presetFile}) {
        if (sameFile(options.outputPath, *input)) {
            return fail("-o \"" + options.outputPath + "\" would replace an input file.", kExitUsage);
        }
    }
    // The plain string comparison is needed for two outputs that do not exist yet, where sameFile
    // has nothing to stat; with both given as out.wav it is the one that matches.
    if (!options.midiOutPath.empty() && (options.midiOutPath == options.outputPath ||
                                         sameFile(options.midiOutPath, options.outputPath) ||
                                         sameFile(options.midiOutPath, options.presetFile))) {
        return fail("--midi-out \"" + options.midiOutPath + "\" would replace another file of the render.",
                    kExitUsage);
    }

    // The sound, before anything is loaded or written.
    std::vector<std::string> presetNames;
    for (const FactoryPreset& preset : presets()) {
        presetNames.emplace_back(preset.name);
    }
    const bool ownSound = !options.preset.empty() || !options.presetFile.empty();
    Sound baseSound = defaultNormalizedSound();
    std::string baseName = "the initial sound";
    if (!options.preset.empty()) {
        const int index = findPresetByName(options.preset, presetNames);
        if (index < 0) {
            return fail("--preset: there is no factory preset \"" + options.preset +
                            "\" (give 1 to 24 or a name such as \"Acid Razor\").",
                        kExitUsage);
        }
        baseSound = presets()[static_cast<std::size_t>(index)].sound;
        baseName = presetNames[static_cast<std::size_t>(index)];
    } else if (!options.presetFile.empty()) {
        UserPreset preset;
        if (!readPresetFile(options.presetFile, preset, error)) {
            return fail("--preset-file \"" + options.presetFile + "\": " + error);
        }
        baseSound = preset.sound;
        baseName = preset.name.empty() ? options.presetFile : preset.name;
    }

    // What to play.
    MidiSong song;
    // Each pair is a start beat and an index into sectionSounds; sectionNames runs parallel to it.
    std::vector<std::pair<double, int>> sections;
    std::vector<Sound> sectionSounds;
    std::vector<std::string> sectionNames;
    if (options.demo) {
        DemoSong demo = demoSong();
        song = std::move(demo.song);
        // Given a preset, the demo plays it throughout; else each section has its own
        // (and settings apply to each).
        for (const DemoSection& section : ownSound ? std::vector<DemoSection>{} : demo.sections) {
            sections.emplace_back(section.startBeat, static_cast<int>(sectionSounds.size()));
            sectionSounds.push_back(presets()[static_cast<std::size_t>(section.presetIndex)].sound);
            sectionNames.push_back(presetNames[static_cast<std::size_t>(section.presetIndex)]);
        }
    } else if (options.sequencerPattern != 0) {
        // No notes: the sequencer plays, locked to a transport of `bars` 4/4 bars.
        const double bpm = options.tempoBpm.value_or(kSequencerTempoBpm);
        // A single tempo from time 0 on. For 2 bars at 120 BPM the length is 4 * 2 = 8 beats, or 8
        // * 60 / 120 = 4 seconds.
        song.tempos = {TempoPoint{0.0, 0.0, bpm}};
        song.lengthBeats = 4.0 * options.bars;
        song.lengthSeconds = song.lengthBeats * 60.0 / bpm;
    } else {
        std::vector<std::uint8_t> bytes;
        if (!readFileBytes(options.midiFile, bytes, error)) {
            return fail(error);
        }
        if (!readMidiFile(bytes, song, error)) {
            return fail("\"" + options.midiFile + "\": " + error);
        }
        // The option counts channels from 1, with 0 for all, while events count from 0: channel 10
        // keeps events with 9. Only notes are erased; the song keeps its full length and tempo
        // map.
        if (options.midiChannel != 0) {
            std::erase_if(song.events, [&](const MidiNoteEvent& event) {
                return event.channel != options.midiChannel - 1;
            });
        }
    }
    // Still empty for a MIDI file, the sequencer and a demo with a chosen preset: one section from
    // beat 0 then carries the base sound throughout.
    if (sections.empty()) {
        sections.emplace_back(0.0, 0);
        sectionSounds.push_back(baseSound);
        sectionNames.push_back(baseName);
    }
    Timeline timeline;
    if (!makeTimeline(song, sections, options.tempoBpm, options.sampleRate, options.tailSeconds,
                      timeline, error)) {
        return fail(error);
    }

    // From here on an interruption must not leave a temporary file behind.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // The output first: an unwritable place fails before the plug-in is even loaded.
    WavOutput out;
    if (!out.open(options.outputPath, options.sampleRate, options.format,
                  static_cast<std::uint64_t>(timeline.totalSamples), error)) {
        return fail(error);
    }
    RenderSession session;
    if (!session.load(bundlePath(options), error)) {
        return fail(error);
    }
    ParamValues settings;
    if (options.sequencerPattern != 0) {
        settings.emplace_back(kSeqMode, toNormalized(kSeqMode, 1.0));  // HOST
        settings.emplace_back(kSeqPattern, toNormalized(kSeqPattern, options.sequencerPattern));
        if (options.swingPercent) settings.emplace_back(kSeqSwing, toNormalized(kSeqSwing, *options.swingPercent));
    }
    const std::size_t ownSettings = settings.size();
    for (const ParamSetting& setting : options.settings) {
        std::pair<int, double> value;
        // Resolving goes through the loaded plug-in session, which is why a usage error can still
        // appear here, after the output was opened.
        if (!session.resolveSetting(setting, value, error)) {
            return fail(error, kExitUsage);
        }
        settings.push_back(value);
    }
    std::vector<ParamValues> sounds;
    // One entry per section in the same order, so the indices stored in sections stay valid for
    // sounds. Every section gets all settings, since the values of the next sound could otherwise
    // undo them.
    for (const Sound& sound : sectionSounds) {
        sounds.push_back(withSettings(soundValues(sound), settings));
    }
    if (options.sequencerPattern != 0) {
        // The line ends with its last bar: the sequencer goes off there (its note
        // ends), and the tail plays with the transport still running, as after a song.
        sounds.push_back({{kSeqMode, 0.0}});
        // The added sound is last, so its index is size - 1 and earlier indices are unchanged;
        // with the single section of this mode it is 1.
        timeline.soundChanges.push_back({timeline.songSamples, static_cast<int>(sounds.size() - 1)});
    }

    Progress progress;
    RenderSession::Job job;
    // The job holds the addresses of these locals, so they must be complete and stay alive until
    // render returns.
    job.timeline = &timeline;
    job.sounds = &sounds;
    job.blockSize = options.blockSize;
    job.randomBlocks = options.randomBlocks;
    job.blockSeed = options.blockSeed;
    job.precision = options.precision;
    job.stopRequested = &stopRequested;
    job.progress = [&](std::int64_t done, std::int64_t total) { progress.update(done, total); };
    RenderSession::Result result;
    const auto started = std::chrono::steady_clock::now();
    const bool rendered = session.render(job, out, result, error);
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    progress.finish();
    if (!rendered) {
        // Discarded before the message is printed, as that promises that no file was written. The
        // error text is used only if the render was not interrupted.
        out.discard();
        return result.interrupted ? fail("Interrupted; no file was written.", kExitInterrupted)
                                  : fail(error);
    }
    if (!out.commit(error)) {
        return fail(error);
    }
    // The WAV is already committed at this point, so a failure here gives an error status although
    // the audio was written. The MIDI file gets one tempo, that of the song's start, and the
    // length of the bars without the tail.
    if (!options.midiOutPath.empty() &&
        !writeMidiFile(options.midiOutPath,
                       encodeMidiFile(result.midiOut, options.sampleRate, timeline.tempoAt(0),
                                      4.0 * options.bars),
                       error)) {
        return fail(error);
    }

    const double seconds = static_cast<double>(result.frames) / options.sampleRate;
    std::printf("Wrote %s\n", options.outputPath.c_str());
    std::printf("  length     %.3f s (%lld frames at %d Hz, %s, %d-bit processing)\n", seconds,
                static_cast<long long>(result.frames), options.sampleRate,
                sampleFormatName(options.format), options.precision);
    std::printf("  left       peak %s dBFS, RMS %s dBFS\n", dbText(result.left.peakDb()).c_str(),
                dbText(result.left.rmsDb()).c_str());
    std::printf("  right      peak %s dBFS, RMS %s dBFS\n", dbText(result.right.peakDb()).c_str(),
                dbText(result.right.rmsDb()).c_str());
    std::string soundList;
    for (const std::string& name : sectionNames) {
        soundList += (soundList.empty() ? "" : ", ") + name;
    }
    // Only note-ons are counted, or a note and its release would count as two. In sequencer mode
    // the song has no notes of its own, so they come from the MIDI output of the render.
    const auto notes = options.sequencerPattern != 0
                           ? std::count_if(result.midiOut.begin(), result.midiOut.end(),
                                           [](const TimedNote& note) { return note.on; })
                           : std::count_if(timeline.notes.begin(), timeline.notes.end(),
                                           [](const TimedNote& note) { return note.on; });
    // The strings built inside the call live until the whole statement ends, so their c_str
    // pointers stay valid while printf runs.
    std::printf("  played     %lld notes with %s%s\n", static_cast<long long>(notes),
                soundList.c_str(),
                settings.size() == ownSettings
                    ? ""
                    : (", plus " + std::to_string(settings.size() - ownSettings) + " --set").c_str());
    if (options.sequencerPattern != 0)
        std::printf("  sequencer  pattern %d, %d bars%s\n", options.sequencerPattern, options.bars,
                    options.midiOutPath.empty() ? "" : (", MIDI out in " + options.midiOutPath).c_str());
    // Guards the division; 10 s of sound rendered in 0.5 s prints as 20.0x.
    if (wallSeconds > 0.0) {
        std::printf("  speed      %.1fx real time\n", seconds / wallSeconds);
    }
    return 0;
}

}  // namespace
}  // namespace velk

int main(int argc, char* argv[]) {
    // Catching here also makes sure that the stack unwinds: with an uncaught exception it may not,
    // and run's destructors would then be skipped.
    try {
        return velk::run(argc, argv);
    } catch (const std::exception& e) {
        // run's locals are unwound by now: a temporary output file is already removed.
        std::fprintf(stderr, "orvane-render: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "orvane-render: an unexpected error stopped the render.\n");
    }
    return 1;
}
