/*
 * Checks how a command line becomes a RenderOptions. Each test sends an argument list through the
 * local parse helper to parseRenderOptions, then reads the filled struct or the error text.
 * Accepted lines are compared field by field, including defaults and the edges of ranges. Refused
 * lines must return false with a one-line message that names the culprit, and must leave the
 * caller's sample rate as it was.
 */
#include "tools/render/render_options.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// Puts a program name in front, where argv[0] would be, so the tests list only real arguments.
// args is a by-value copy, so the insert never alters the caller's list.
bool parse(std::vector<std::string> args, RenderOptions& options, std::string& error) {
    args.insert(args.begin(), "orvane-render");
    return parseRenderOptions(args, options, error);
}

TEST(RenderOptions, ReadsEveryOption) {
    RenderOptions o;
    std::string error;
    // Each string is one argument, as after shell splitting, so the spaces in a preset name or
    // value, even double ones, must survive. --set may be repeated and its entries keep their
    // order.
    ASSERT_TRUE(parse({"--midi", "song.mid", "-o", "out.wav", "--preset", "07  Acid Razor",
                       "--set", "Cutoff=1.2 kHz", "--set", "Delay sync=1/16", "--tempo", "128.5",
                       "--rate", "96000", "--block", "random:99", "--precision", "64", "--format",
                       "float", "--tail", "0.5", "--plugin", "/x/Orvane.vst3", "--channel", "16"},
                      o, error))
        << error;
    EXPECT_EQ(o.midiFile, "song.mid");
    EXPECT_FALSE(o.demo);
    EXPECT_EQ(o.outputPath, "out.wav");
    EXPECT_EQ(o.preset, "07  Acid Razor");
    // Must be an ASSERT: the lines below index settings, which would be out of bounds with fewer
    // than two entries.
    ASSERT_EQ(o.settings.size(), 2u);
    EXPECT_EQ(o.settings[0].title, "Cutoff");
    EXPECT_EQ(o.settings[0].valueText, "1.2 kHz");
    EXPECT_EQ(o.settings[1].valueText, "1/16");
    // value_or(0.0) turns a missing tempo into a failed comparison instead of a read from an empty
    // optional.
    EXPECT_DOUBLE_EQ(o.tempoBpm.value_or(0.0), 128.5);
    EXPECT_EQ(o.sampleRate, 96000);
    EXPECT_TRUE(o.randomBlocks);
    EXPECT_EQ(o.blockSeed, 99u);
    EXPECT_EQ(o.precision, 64);
    EXPECT_EQ(o.format, SampleFormat::float32);
    EXPECT_DOUBLE_EQ(o.tailSeconds, 0.5);
    EXPECT_EQ(o.pluginPath, "/x/Orvane.vst3");
    EXPECT_EQ(o.midiChannel, 16);
}

TEST(RenderOptions, DefaultsAndEdgesOfTheRanges) {
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(parse({"--demo", "-o", "demo.wav"}, o, error)) << error;
    EXPECT_TRUE(o.demo);
    EXPECT_EQ(o.sampleRate, 48000);
    EXPECT_EQ(o.blockSize, 512);
    EXPECT_FALSE(o.randomBlocks);
    EXPECT_EQ(o.precision, 32);
    EXPECT_EQ(o.format, SampleFormat::pcm24);
    EXPECT_FALSE(o.tempoBpm.has_value());

    // Both ends of the rate range are inclusive; the refusal table tries their neighbours, 7999
    // and 384001.
    for (const char* rate : {"8000", "384000"}) {
        SCOPED_TRACE(rate);
        EXPECT_TRUE(parse({"--demo", "-o", "a.wav", "--rate", rate}, o, error)) << error;
    }
    // "random" needs no seed. The later --block has to switch random mode off as well as set the
    // size.
    ASSERT_TRUE(parse({"--demo", "-o", "a.wav", "--block", "random", "--block", "1"}, o, error));
    EXPECT_FALSE(o.randomBlocks);  // the last --block wins
    EXPECT_EQ(o.blockSize, 1);
    // Two splits happen here: the first '=' ends the option name, leaving "Title=a=b", and the
    // next divides that into title "Title" and value "a=b".
    ASSERT_TRUE(parse({"--demo", "--output=a.wav", "--set=Title=a=b"}, o, error)) << error;
    EXPECT_EQ(o.outputPath, "a.wav");
    EXPECT_EQ(o.settings.at(0).valueText, "a=b");  // split at the first '='
    // --help is accepted alone, although a line without a source or an output is otherwise
    // refused.
    ASSERT_TRUE(parse({"--help"}, o, error));
    EXPECT_TRUE(o.help);
}

TEST(RenderOptions, ReadsTheSequencersOptions) {
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(parse({"--sequencer", "16", "--bars", "8", "--swing", "66", "--midi-out", "line.mid", "-o",
                       "out.wav", "--tempo", "120"},
                      o, error))
        << error;
    EXPECT_EQ(o.sequencerPattern, 16);
    EXPECT_EQ(o.bars, 8);
    EXPECT_DOUBLE_EQ(o.swingPercent.value_or(0.0), 66.0);
    EXPECT_EQ(o.midiOutPath, "line.mid");
    EXPECT_FALSE(o.demo);
    EXPECT_TRUE(o.midiFile.empty());
    // A fresh struct, so the bars, swing and MIDI path read above cannot pass for defaults.
    RenderOptions d;
    ASSERT_TRUE(parse({"--sequencer", "1", "-o", "out.wav"}, d, error)) << error;
    EXPECT_EQ(d.bars, 4);
    EXPECT_FALSE(d.swingPercent);
    EXPECT_TRUE(d.midiOutPath.empty());
}

TEST(RenderOptions, RefusesBadInputWithOneMessageNamingIt) {
    struct Row {
        std::vector<std::string> args;
        const char* inMessage;
    };
    // Most rows are a valid line with one fault, so the message can be pinned to it. --pre is
    // ambiguous because it begins --precision, --preset and --preset-file. "\"0\"" includes the
    // quotes, since a bare 0 could match a digit of some other number in the message.
    const std::vector<Row> rows{
        {{"--demo", "-o", "a.wav", "--bogus"}, "--bogus"},
        {{"--demo", "-o", "a.wav", "-x"}, "-x"},
        {{"--demo", "-o", "a.wav", "--pre", "1"}, "Ambiguous option --pre"},
        {{"--demo", "-o", "a.wav", "--bogus=1"}, "Unknown option --bogus "},
        {{"--demo", "-o"}, "-o"},
        {{"--demo", "-o", "a.wav", "--rate"}, "--rate"},
        {{"--demo", "-o", "a.wav", "--rate", "7999"}, "7999"},
        {{"--demo", "-o", "a.wav", "--rate", "384001"}, "384001"},
        {{"--demo", "-o", "a.wav", "--rate", "44.1k"}, "44.1k"},
        {{"--demo", "-o", "a.wav", "--block", "0"}, "\"0\""},
        {{"--demo", "-o", "a.wav", "--block", "8193"}, "8193"},
        {{"--demo", "-o", "a.wav", "--block", "random:x"}, "random:x"},
        {{"--demo", "-o", "a.wav", "--precision", "16"}, "16"},
        {{"--demo", "-o", "a.wav", "--format", "mp3"}, "mp3"},
        {{"--demo", "-o", "a.wav", "--tail", "-1"}, "-1"},
        {{"--demo", "-o", "a.wav", "--tail", "nan"}, "nan"},
        {{"--demo", "-o", "a.wav", "--tempo", "0"}, "--tempo"},
        {{"--demo", "-o", "a.wav", "--tempo", "inf"}, "inf"},
        {{"--demo", "-o", "a.wav", "--set", "Cutoff"}, "Cutoff"},
        {{"--demo", "-o", "a.wav", "--set", "=1"}, "=1"},
        {{"--demo", "-o", "a.wav", "--preset", "1", "--preset-file", "x.velkpreset"}, "--preset-file"},
        {{"--demo", "--midi", "a.mid", "-o", "a.wav"}, "not several"},
        {{"--sequencer", "3", "--midi", "a.mid", "-o", "a.wav"}, "not several"},
        {{"--sequencer", "0", "-o", "a.wav"}, "\"0\""},
        {{"--sequencer", "17", "-o", "a.wav"}, "17"},
        {{"--sequencer", "1", "-o", "a.wav", "--bars", "0"}, "--bars"},
        {{"--sequencer", "1", "-o", "a.wav", "--bars", "1000"}, "1000"},
        {{"--sequencer", "1", "-o", "a.wav", "--swing", "49"}, "49"},
        {{"--sequencer", "1", "-o", "a.wav", "--swing", "75.5"}, "75.5"},
        {{"--sequencer", "1", "-o", "a.wav", "--midi-out", ""}, "--midi-out"},
        {{"--demo", "-o", "a.wav", "--bars", "2"}, "go with --sequencer"},
        {{"--midi", "a.mid", "-o", "a.wav", "--midi-out", "b.mid"}, "go with --sequencer"},
        {{"--demo", "-o", "a.wav", "--swing", "60"}, "go with --sequencer"},
        {{"--midi", "a.mid", "-o", "a.wav", "--channel", "0"}, "\"0\""},
        {{"--midi", "a.mid", "-o", "a.wav", "--channel", "17"}, "17"},
        {{"--demo", "-o", "a.wav", "--channel", "1"}, "--channel"},
        {{"-o", "a.wav"}, "--demo"},
        {{"--demo"}, "-o"},
        {{"--demo", "-o", "a.wav", "extra"}, "extra"},
    };
    for (const Row& row : rows) {
        std::string joined;
        for (const std::string& a : row.args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        RenderOptions o;
        // 1234 is neither the default 48000 nor an accepted rate, so a parser that wrote defaults
        // or partial results before failing would be caught.
        o.sampleRate = 1234;  // untouched on failure
        std::string error;
        EXPECT_FALSE(parse(row.args, o, error));
        EXPECT_NE(error.find(row.inMessage), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(o.sampleRate, 1234);
    }
}

}  // namespace
}  // namespace velk
