#pragma once
// Drives the built Orvane bundle through its VST 3 interfaces, as a host does: the
// test host loads the module and wires processor and controller; this plays a
// timeline through it block by block and hands the output to a WAV file.

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/render/level_meter.h"
#include "tools/render/render_options.h"
#include "tools/render/timeline.h"
#include "tools/render/wav_output.h"

namespace velk::testhost {
class HostedPlugin;
}

namespace velk {

// Normalized values by parameter id, applied in this order at one sample.
using ParamValues = std::vector<std::pair<int, double>>;

class RenderSession {
public:
    RenderSession();
    ~RenderSession();
    RenderSession(const RenderSession&) = delete;
    RenderSession& operator=(const RenderSession&) = delete;

    // Loads the bundle and brings up processor and controller.
    bool load(const std::string& bundleDir, std::string& error);

    // The parameter titles the controller registers, by parameter id.
    std::vector<std::string> parameterTitles() const;
    // "Title=value text" through the controller's own text parsing.
    bool resolveSetting(const ParamSetting& setting, std::pair<int, double>& value,
                        std::string& error) const;

    struct Job {
        const Timeline* timeline = nullptr;
        const std::vector<ParamValues>* sounds = nullptr;  // indexed by the sound changes
        int blockSize = 512;
        bool randomBlocks = false;
        std::uint64_t blockSeed = 1;
        int precision = 32;
        const volatile std::sig_atomic_t* stopRequested = nullptr;
        std::function<void(std::int64_t done, std::int64_t total)> progress;
    };
    struct Result {
        LevelMeter left;
        LevelMeter right;
        std::int64_t frames = 0;
        bool interrupted = false;
        std::vector<TimedNote> midiOut;  // the plug-in's event output, at its samples
    };
    // Sets the processor up at the timeline's rate, renders every sample into `out`.
    bool render(const Job& job, WavOutput& out, Result& result, std::string& error);

private:
    std::unique_ptr<testhost::HostedPlugin> plugin;
};

}  // namespace velk
