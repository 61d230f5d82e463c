/*
 * Loads the plug-in through the test host and renders a timeline through it, block by block, into
 * a WAV output. load has to succeed first, since the other methods work through `plugin`. render
 * feeds each block the sound changes, notes and tempo that fall into it, collects the notes the
 * plug-in sends back and writes the audio on. Three indexes walk the timeline's lists and only
 * move forward, so each list must be in time order.
 */
#include "tools/render/render_session.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "host/hosted_plugin.h"
#include "tools/render/block_sizer.h"
#include "tools/render/name_match.h"

namespace velk {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Keeps the low byte of each UTF-16 unit, the counterpart of the widening in resolveSetting. It
// stops at a null or at `capacity`, so an array filled to the end needs no null.
std::string narrow(const TChar* text, std::size_t capacity) {
    std::string out;
    for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) {
        out += static_cast<char>(text[i] & 0xFF);
    }
    return out;
}

}  // namespace

RenderSession::RenderSession() = default;
RenderSession::~RenderSession() = default;

// Looks for the binary first, so a wrong --plugin path gets a message naming the file. Exceptions
// from the host's constructor become an error text, and `plugin` is then left as it was.
bool RenderSession::load(const std::string& bundleDir, std::string& error) {
    const std::string binary = testhost::Module::binaryPath(bundleDir);
    if (::access(binary.c_str(), R_OK) != 0) {
        error = "Cannot load the plug-in: there is no readable " + binary +
                " (give the Orvane.vst3 bundle with --plugin).";
        return false;
    }
    try {
        plugin = std::make_unique<testhost::HostedPlugin>(bundleDir);
        return true;
    } catch (const std::exception& e) {
        error = std::string("Cannot load the plug-in: ") + e.what() + ".";
        return false;
    }
}

// Titles are placed by parameter id, not by the controller's index, so a position found in the
// list is itself the id. With ids 0, 1 and 5 the result has six entries, and 2 to 4 are empty.
std::vector<std::string> RenderSession::parameterTitles() const {
    std::vector<std::string> titles;
    IEditController* controller = plugin->controller();
    const int32 count = controller->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != kResultOk) {
            continue;
        }
        if (titles.size() <= info.id) {
            titles.resize(info.id + 1);
        }
        titles[info.id] = narrow(info.title, 128);
    }
    return titles;
}

// Turns a typed title and value into an id and a normalized value. The plug-in's controller reads
// the value text itself, so the units accepted are its own; `value` is written only on success.
bool RenderSession::resolveSetting(const ParamSetting& setting, std::pair<int, double>& value,
                                   std::string& error) const {
    const int id = findByTitle(setting.title, parameterTitles());
    if (id < 0) {
        error = "--set: no parameter is titled \"" + setting.title +
                "\" (titles as the plug-in shows them, e.g. \"Cutoff\" or \"Delay sync\").";
        return false;
    }
    // Each byte widened to one UTF-16 code unit, as the controller narrows it back.
    std::vector<TChar> text;
    for (char c : setting.valueText) {
        // Without the step through unsigned char a byte such as 0xB0 would turn into 0xFFB0 where
        // char is signed.
        text.push_back(static_cast<TChar>(static_cast<unsigned char>(c)));
    }
    text.push_back(0);
    ParamValue normalized = 0.0;
    if (plugin->controller()->getParamValueByString(static_cast<ParamID>(id), text.data(),
                                                    normalized) != kResultOk) {
        error = "--set: \"" + setting.valueText + "\" is not a value of " +
                parameterTitles()[static_cast<std::size_t>(id)] + ".";
        return false;
    }
    value = {id, normalized};
    return true;
}

// False comes with a message in `error`, except after an interruption, which sets
// result.interrupted and leaves `error` alone. Once the plug-in has started, each way out stops
// it.
bool RenderSession::render(const Job& job, WavOutput& out, Result& result, std::string& error) {
    const Timeline& timeline = *job.timeline;
    testhost::HostedPlugin::Setup setup;
    setup.sampleRate = timeline.sampleRate;
    setup.maxBlockSize = job.randomBlocks ? kMaxRandomBlockSize : job.blockSize;
    setup.sampleSize = job.precision == 64 ? kSample64 : kSample32;
    setup.processMode = kOffline;
    if (const tresult started = plugin->start(setup); started != kResultOk) {
        error = "The plug-in refused to start processing at " +
                std::to_string(static_cast<long>(timeline.sampleRate)) + " Hz (result " +
                std::to_string(started) + ").";
        return false;
    }
    // The first sound is loaded before playback starts, as a host loads a preset and
    // then presses play: its values go in with a flush block of 0 samples, and a
    // restart resets the engine, so every smoothed value starts at the sound's own
    // instead of gliding there from the plug-in's initial sound under the first note.
    if (!timeline.soundChanges.empty() && timeline.soundChanges.front().sample == 0) {
        const auto firstIndex = static_cast<std::size_t>(timeline.soundChanges.front().soundIndex);
        for (const auto& [id, value] : job.sounds->at(firstIndex)) {
            plugin->inputChanges().addPoint(static_cast<ParamID>(id), 0, value);
            plugin->controller()->setParamNormalized(static_cast<ParamID>(id), value);
        }
        const tresult flushed = plugin->processBlock(0, nullptr);
        plugin->stop();
        // A failed flush passes its code on instead of restarting, so one check covers both.
        const tresult restarted = flushed == kResultOk ? plugin->start(setup) : flushed;
        if (restarted != kResultOk) {
            error = "The plug-in refused the first sound or the restart after it (result " +
                    std::to_string(restarted) + ").";
            return false;
        }
    }
    BlockSizer sizer = job.randomBlocks ? BlockSizer(job.blockSeed, kMaxRandomBlockSize)
                                        : BlockSizer(job.blockSize);
    IEditController* controller = plugin->controller();
    std::vector<double> interleaved(static_cast<std::size_t>(setup.maxBlockSize) * 2);

    ProcessContext context{};
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid |
                    ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid |
                    ProcessContext::kTimeSigValid;
    context.sampleRate = timeline.sampleRate;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;

    std::size_t nextNote = 0;
    // Starts at 0 even when the first sound was flushed above, so its values go in once more at
    // the start of the first block.
    std::size_t nextChange = 0;
    std::size_t nextTempo = 0;
    result = Result{};
    std::int64_t position = 0;
    while (position < timeline.totalSamples) {
        // Looked at once per block, so a stop takes effect before the next block starts.
        if (job.stopRequested != nullptr && *job.stopRequested != 0) {
            result.interrupted = true;
            plugin->stop();
            return false;
        }
        std::int64_t blockEnd = std::min<std::int64_t>(position + sizer.next(), timeline.totalSamples);
        // The context carries one tempo per block, so a tempo change ends a block.
        while (nextTempo < timeline.tempoChanges.size() && timeline.tempoChanges[nextTempo] <= position) {
            // Skips the changes at or before `position`, so the next one lies ahead and cannot
            // make an empty block.
            ++nextTempo;
        }
        if (nextTempo < timeline.tempoChanges.size()) {
            // With position 1000, a block of 512 and a change at 1200, the block ends at 1200 and
            // has 200 frames; the next one starts on the new tempo.
            blockEnd = std::min(blockEnd, timeline.tempoChanges[nextTempo]);
        }
        const auto frames = static_cast<int32>(blockEnd - position);

        // A sound change is every value at once, at its sample, like a host after a
        // preset load; the controller is told the same values.
        for (; nextChange < timeline.soundChanges.size() &&
               timeline.soundChanges[nextChange].sample < blockEnd;
             ++nextChange) {
            const TimedSoundChange& change = timeline.soundChanges[nextChange];
            // Offsets count from the block's start: a change at 1100 in a block from 1000 gets
            // 100. One that lies before the block is put at its start.
            const auto offset = static_cast<int32>(std::max<std::int64_t>(change.sample - position, 0));
            for (const auto& [id, value] : job.sounds->at(static_cast<std::size_t>(change.soundIndex))) {
                if (!plugin->inputChanges().addPoint(static_cast<ParamID>(id), offset, value)) {
                    error = "Too many parameter changes fall into one block; choose a smaller --block.";
                    plugin->stop();
                    return false;
                }
                controller->setParamNormalized(static_cast<ParamID>(id), value);
            }
        }
        // A note exactly at `blockEnd` waits for the next block, so every offset stays below
        // `frames`.
        for (; nextNote < timeline.notes.size() && timeline.notes[nextNote].sample < blockEnd;
             ++nextNote) {
            const TimedNote& note = timeline.notes[nextNote];
            const auto offset = static_cast<int32>(std::max<std::int64_t>(note.sample - position, 0));
            const Event event = note.on ? testhost::noteOn(offset, note.pitch, static_cast<float>(note.velocity))
                                        : testhost::noteOff(offset, note.pitch);
            if (!plugin->inputEvents().add(event)) {
                error = "Too many notes fall into one block; choose a smaller --block.";
                plugin->stop();
                return false;
            }
        }

        const double beats = timeline.beatsAt(position);
        context.tempo = timeline.tempoAt(position);
        context.projectTimeMusic = beats;
        // The start of the current 4/4 bar in quarter notes: at 9.5 it is 8.
        context.barPositionMusic = std::floor(beats / 4.0) * 4.0;
        context.projectTimeSamples = position;
        context.continousTimeSamples = position;
        if (const tresult processed = plugin->processBlock(frames, &context); processed != kResultOk) {
            error = "The plug-in failed to process a block (result " + std::to_string(processed) + ").";
            plugin->stop();
            return false;
        }
        testhost::EventList& sent = plugin->outputEvents();
        // Offsets in the plug-in's events are relative to the block, so `position`, which moves on
        // only further down, turns them into song positions. Events other than note-ons and
        // note-offs are left out.
        for (int32 i = 0; i < sent.getEventCount(); ++i) {
            Event e{};
            if (sent.getEvent(i, e) != kResultOk) continue;
            if (e.type == Event::kNoteOnEvent)
                result.midiOut.push_back({position + e.sampleOffset, static_cast<std::uint8_t>(e.noteOn.pitch & 0x7F),
                                          e.noteOn.velocity, true});
            else if (e.type == Event::kNoteOffEvent)
                result.midiOut.push_back({position + e.sampleOffset, static_cast<std::uint8_t>(e.noteOff.pitch & 0x7F),
                                          0.0, false});
        }
        const testhost::StereoBuffer& block = plugin->lastBlock();
        for (int32 i = 0; i < frames; ++i) {
            const double l = block.left[static_cast<std::size_t>(i)];
            const double r = block.right[static_cast<std::size_t>(i)];
            // Left and right alternate, so frame 3 lands in entries 6 and 7.
            interleaved[2 * static_cast<std::size_t>(i)] = l;
            interleaved[2 * static_cast<std::size_t>(i) + 1] = r;
            result.left.add(l);
            result.right.add(r);
        }
        if (!out.write(interleaved.data(), static_cast<std::size_t>(frames), error)) {
            plugin->stop();
            return false;
        }
        // Moved on only after the block is written, so result.frames counts frames that reached
        // the output.
        position = blockEnd;
        result.frames = position;
        if (job.progress) {
            job.progress(position, timeline.totalSamples);
        }
    }
    plugin->stop();
    return true;
}

}  // namespace velk
