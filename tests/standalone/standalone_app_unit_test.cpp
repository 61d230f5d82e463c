// The program's choices that need neither JACK nor a display: when to read the
// ALSA sequencer, and the command line.

#include <gtest/gtest.h>

#include "standalone/options.h"
#include "standalone/standalone_app.h"

namespace velk::standalone {
namespace {

TEST(ReadSequencerInstead, OnlyWhereJackHasNoHardwareMidiAndNobodyChose) {
    Options plain;
    Options chosen;
    chosen.midiPorts = {"a:b"};
    Options unwired;
    unwired.connect = false;
    struct Row {
        const Options* options;
        int hardware;
        bool sequencer;
        bool want;
    };
    // The first row is the only one that wants true. Each other row changes one thing in it: a
    // hardware port count of 1, no sequencer, a named MIDI port, or connect turned off. A failing
    // row therefore points at the one condition that was lost.
    const Row rows[] = {
        {&plain, 0, true, true},    {&plain, 1, true, false},  // PipeWire shows the devices: never both
        {&plain, 0, false, false},  {&chosen, 0, true, false}, {&unwired, 0, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.hardware << r.sequencer);
        EXPECT_EQ(readSequencerInstead(*r.options, r.hardware, r.sequencer), r.want);
    }
}

TEST(Options, ReadsTheCommandLine) {
    Options o;
    std::string error;
    // The first string stands for the program's name, as in argv. --midi and --audio each come
    // twice, because repeats must add to the list in the order given instead of replacing the
    // earlier value.
    ASSERT_TRUE(parseOptions({"orvane", "--no-gui", "--midi", "a:1", "--midi", "b:2", "--audio", "x:l", "--audio",
                              "x:r", "--jack-transport", "--name", "bass", "--plugin", "/p/Orvane.vst3"},
                             o, error))
        << error;
    EXPECT_FALSE(o.gui);
    EXPECT_TRUE(o.connect);
    EXPECT_TRUE(o.jackTransport);
    EXPECT_EQ(o.midiPorts, (std::vector<std::string>{"a:1", "b:2"}));
    EXPECT_EQ(o.audioPorts, (std::vector<std::string>{"x:l", "x:r"}));
    EXPECT_EQ(o.clientName, "bass");
    EXPECT_EQ(o.pluginPath, "/p/Orvane.vst3");
}

TEST(Options, RefusesWhatItCannotMean) {
    // In order: an option without its value, an unknown option, an empty name, and a third --audio
    // where the test above has two accepted.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"orvane", "--midi"}, {"orvane", "--bogus"}, {"orvane", "--name", ""},
          {"orvane", "--audio", "a", "--audio", "b", "--audio", "c"}}) {
        SCOPED_TRACE(args.back());
        // Fresh for each row, so a message from the row before cannot pass for this one's.
        Options o;
        std::string error;
        EXPECT_FALSE(parseOptions(args, o, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace velk::standalone
