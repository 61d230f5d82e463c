/*
 * Reads the argument list once from left to right into an Options and stops at the first argument
 * it cannot use. Plain switches set a field; options with a value fetch the next argument through
 * one shared helper. The help and version switches are only recorded here, so the rest of the line
 * must still parse before the caller can act on them. After a failure the Options may already hold
 * what stood before the bad argument.
 */
#include "standalone/options.h"

namespace velk::standalone {

bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i past the value, so the loop does not read it as an option of its own. An empty
        // value is refused like a missing one: for --plugin an empty path would mean that none was
        // given.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = arg + " needs a value (see --help).";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string text;
        if (arg == "--no-gui") {
            options.gui = false;
        } else if (arg == "--no-connect") {
            options.connect = false;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--jack-transport") {
            options.jackTransport = true;
        } else if (arg == "--midi") {
            if (!value(text))
                return false;
            options.midiPorts.push_back(text);
        } else if (arg == "--audio") {
            if (!value(text))
                return false;
            options.audioPorts.push_back(text);
        } else if (arg == "--name") {
            if (!value(options.clientName))
                return false;
            options.exactName = true;
        } else if (arg == "--plugin") {
            if (!value(options.pluginPath))
                return false;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else {
            error = "unknown option \"" + arg + "\" (see --help).";
            return false;
        }
    }
    // Counted after the loop, because --audio may stand anywhere and more than once: three of them
    // are each accepted above and fail here. --midi has no such limit.
    if (options.audioPorts.size() > 2) {
        error = "--audio takes at most two ports: left, then right.";
        return false;
    }
    return true;
}

const char* usage() noexcept {
    return "usage: orvane [options]\n"
           "Plays Orvane as a JACK client: two audio outputs and a MIDI input.\n"
           "\n"
           "  --no-gui          run without a window (a headless sound module)\n"
           "  --midi PORT       read MIDI from this JACK port instead of every hardware\n"
           "                    MIDI port (repeatable)\n"
           "  --audio PORT      play into this JACK port instead of the system's\n"
           "                    playback ports (once for both outputs, or left then right)\n"
           "  --no-connect      connect nothing; leave it to a patchbay\n"
           "  --jack-transport  follow JACK's transport and tempo instead of PLAY/STOP\n"
           "  --name NAME       the JACK client name (default orvane, or orvane-01 and on\n"
           "                    when that is taken)\n"
           "  --plugin BUNDLE   the Orvane.vst3 bundle to load\n"
           "  --verbose         also report the frame of the first JACK cycle and each xrun\n"
           "  --version         print the version\n"
           "\n"
           "The last sound is kept in $XDG_STATE_HOME/Brennick/Orvane/standalone.state.\n";
}

}  // namespace velk::standalone
