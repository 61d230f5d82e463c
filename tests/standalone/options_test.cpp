// The command line of orvane.

#include <gtest/gtest.h>

#include "standalone/options.h"

namespace velk::standalone {
namespace {

TEST(Options, ReadsTheCommandLine) {
    Options o;
    std::string error;
    ASSERT_TRUE(parseOptions({"orvane", "--no-gui", "--midi", "a:1", "--midi", "b:2", "--audio", "x:l", "--audio",
                              "x:r", "--jack-transport", "--name", "bass", "--plugin", "/p/Orvane.vst3"},
                             o, error))
        << error;
    EXPECT_FALSE(o.gui);
    // Neither connect nor exactName has a switch in this command line: connecting is the default,
    // and a name given with --name has to be exact.
    EXPECT_TRUE(o.connect);
    EXPECT_TRUE(o.jackTransport);
    // Each further --midi or --audio adds a port, in the order given.
    EXPECT_EQ(o.midiPorts, (std::vector<std::string>{"a:1", "b:2"}));
    EXPECT_EQ(o.audioPorts, (std::vector<std::string>{"x:l", "x:r"}));
    EXPECT_EQ(o.clientName, "bass");
    EXPECT_TRUE(o.exactName);
    EXPECT_EQ(o.pluginPath, "/p/Orvane.vst3");
}

TEST(Options, RefusesWhatItCannotMean) {
    // In order: an option without its value, an unknown one, an empty client name, and a third
    // audio port, one more than the two outputs can use.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"orvane", "--midi"}, {"orvane", "--bogus"}, {"orvane", "--name", ""},
          {"orvane", "--audio", "a", "--audio", "b", "--audio", "c"}}) {
        SCOPED_TRACE(args.back());
        Options o;
        std::string error;
        EXPECT_FALSE(parseOptions(args, o, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace velk::standalone
