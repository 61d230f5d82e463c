#pragma once
// The command line of orvane, the standalone program.

#include <string>
#include <vector>

namespace velk::standalone {

struct Options {
    bool gui = true;             // --no-gui: a headless sound module
    bool connect = true;         // --no-connect: make no connections at all
    bool jackTransport = false;  // --jack-transport: follow JACK's transport and tempo
    bool verbose = false;        // --verbose: report JACK's cycles and xruns too
    std::vector<std::string> midiPorts;   // --midi PORT, repeatable
    std::vector<std::string> audioPorts;  // --audio PORT, repeatable: left, then right
    std::string clientName = "orvane";    // --name NAME
    bool exactName = false;               // given with --name: never another
    std::string pluginPath;               // --plugin BUNDLE; empty: found beside the program
    bool help = false;
    bool version = false;
};

// argv[0] is the program name. On failure `error` holds one message.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);
const char* usage() noexcept;

}  // namespace velk::standalone
