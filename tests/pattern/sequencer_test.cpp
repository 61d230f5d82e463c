#include "pattern/sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace velk {
namespace {

struct Played {
    long long sample;
    int pitch;
    bool on;
    float velocity;
    bool operator==(const Played&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Played& p) {
    return os << (p.on ? "on " : "off ") << p.pitch << " @" << p.sample << " v" << p.velocity;
}

struct Key {
    long long sample;
    int pitch;
    bool down;
};

// Drives a player the way the processor does: a block at a time, running it at
// every sample it names and at every key.
struct Driver {
    SequencerPlayer player;
    long long blockStart = 0;
    std::vector<Played> out;
    std::vector<Key> keys;  // absolute samples, in order
    std::size_t nextKey = 0;

    // Pattern 1 of a bank otherwise empty, in `mode`.
    void load(const Pattern& pattern, SeqMode mode) {
        Bank bank{};
        bank[0] = pattern;
        player.setBank(bank);
        player.setMode(mode, 0);
    }

    void drain() {
        for (int i = 0; i < player.eventCount(); ++i) {
            const SeqEvent& e = player.event(i);
            out.push_back({blockStart + e.sample, e.pitch, e.on, e.velocity});
        }
        player.clearEvents();
    }

    void block(SeqBlock b) {
        player.beginBlock(b);
        drain();
        int s = 0;
        while (s < b.numSamples) {
            while (nextKey < keys.size() && keys[nextKey].sample <= blockStart + s) {
                const Key& k = keys[nextKey++];
                if (k.down)
                    player.keyDown(k.pitch, s);
                else
                    player.keyUp(k.pitch, s);
                drain();
            }
            player.run(s);
            drain();
            int next = player.nextDue(s);
            if (nextKey < keys.size() && keys[nextKey].sample - blockStart < next)
                next = static_cast<int>(keys[nextKey].sample - blockStart);
            s = next > s ? next : s + 1;
        }
        blockStart += b.numSamples;
    }
};

// Block sizes: fixed, or random from a seeded generator.
struct Partition {
    int fixed;  // 0: random 1..700
    unsigned seed = 7;
};

// Plays `samples` with the transport running from `startPpq`, advancing the song
// position block by block as a host does.
std::vector<Played> playHost(const Pattern& pattern, double tempo, double fs, double stepBeats, double swing,
                             long long samples, Partition partition, double startPpq = 0.0) {
    Driver d;
    d.load(pattern, SeqMode::host);
    d.player.setStepBeats(stepBeats, 0);
    d.player.setSwing(swing, 0);
    std::mt19937 rng(partition.seed);
    double ppq = startPpq;
    const double bps = tempo / 60.0 / fs;
    for (long long done = 0; done < samples;) {
        int n = partition.fixed ? partition.fixed : static_cast<int>(rng() % 700 + 1);
        n = static_cast<int>(std::min<long long>(n, samples - done));
        SeqBlock b{n, bps, true, ppq};
        d.block(b);
        ppq += n * tempo / 60.0 / fs;
        done += n;
    }
    return d.out;
}

Step note(int key, bool accent = false, bool slide = false, int octave = 0) {
    return Step{static_cast<std::int8_t>(key), static_cast<std::int8_t>(octave), StepGate::note, accent, slide};
}
Step gate(StepGate g, bool slide = false) { return Step{0, 0, g, false, slide}; }

Pattern allNotes() {
    Pattern p;
    for (int i = 0; i < kPatternSteps; ++i) p.steps[static_cast<std::size_t>(i)] = note(i % 12, i % 4 == 0);
    return p;
}

// The first sample s with s * bps >= beat - 1e-9.
long long sampleAt(double beat, double bps) {
    long long s = static_cast<long long>(std::ceil((beat - 1e-9) / bps));
    while (s > 0 && static_cast<double>(s - 1) * bps >= beat - 1e-9) --s;
    while (static_cast<double>(s) * bps < beat - 1e-9) ++s;
    return std::max(s, 0LL);
}

TEST(SequencerTiming, StepsAndGatesLandOnTheSameSampleForEveryBlockSize) {
    const Pattern p = allNotes();
    for (double tempo : {90.0, 120.0, 174.0}) {
        for (double fs : {44100.0, 48000.0, 96000.0}) {
            for (double L : seqStepBeats) {
                for (double swing : {0.5, 0.66}) {
                    SCOPED_TRACE(testing::Message() << tempo << " BPM, " << fs << " Hz, step " << L
                                                    << ", swing " << swing);
                    const double bps = tempo / 60.0 / fs;
                    const long long samples = sampleAt(20 * L, bps);
                    std::vector<Played> want;
                    for (int k = 0; k < 20; ++k) {
                        const double start = k * L + ((k & 1) ? (2 * swing - 1) * L : 0.0);
                        const Step& s = p.steps[static_cast<std::size_t>(k % 16)];
                        const long long on = sampleAt(start, bps), off = sampleAt(start + L / 2, bps);
                        if (on < samples)
                            want.push_back({on, stepNote(s), true, s.accent ? 1.0f : 88.0f / 127.0f});
                        if (off < samples) want.push_back({off, stepNote(s), false, 0.0f});
                    }
                    for (Partition part : {Partition{1}, Partition{512}, Partition{0, 11}}) {
                        SCOPED_TRACE(part.fixed);
                        EXPECT_EQ(playHost(p, tempo, fs, L, swing, samples, part), want);
                    }
                }
            }
        }
    }
}

TEST(SequencerTiming, SlidesTiesRestsAndAccents) {
    // 120 BPM at 48 kHz: a 1/16 step is 6000 samples, its gate 3000.
    Pattern p;
    p.length = 8;
    p.steps[0] = note(0, true, true);   // slides into step 1
    p.steps[1] = note(7);               // plays until half its step
    p.steps[2] = note(3, false, true);  // slides into the same key: a tie
    p.steps[3] = note(3, true);
    p.steps[4] = note(5);               // held through the tie
    p.steps[5] = gate(StepGate::tie);
    p.steps[6] = note(10, false, true);  // a slide into a rest is ignored
    p.steps[7] = gate(StepGate::rest);
    const float plain = 88.0f / 127.0f;
    const std::vector<Played> want = {
        {0, 36, true, 1.0f},                           // step 0, accented
        {6000, 43, true, plain}, {6000, 36, false, 0},  // slide: next note first, then the old one ends
        {9000, 43, false, 0},
        {12000, 39, true, plain},
        {21000, 39, false, 0},                          // the tie held it to half of step 3
        {24000, 41, true, plain},
        {36000, 41, false, 0},                          // to the end of the tie step
        {36000, 46, true, plain},
        {39000, 46, false, 0},                          // slide into the rest: ended at half a step
    };
    for (Partition part : {Partition{1}, Partition{512}, Partition{0, 5}})
        EXPECT_EQ(playHost(p, 120, 48000, 0.25, 0.5, 48000, part), want);
}

TEST(SequencerTiming, AJumpLandsOnTheStepOfTheNewPosition) {
    // Bar 3, beat 2.5 in 4/4 is beat 9.5: step 38, which is step 6 of a 16-step pattern.
    const Pattern p = allNotes();
    const auto out = playHost(p, 120, 48000, 0.25, 0.5, 7000, Partition{512}, 9.5);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], (Played{0, stepNote(p.steps[6]), true, 88.0f / 127.0f}));
    EXPECT_EQ(out[1], (Played{3000, stepNote(p.steps[6]), false, 0}));
    EXPECT_EQ(out[2], (Played{6000, stepNote(p.steps[7]), true, 88.0f / 127.0f}));

    // Mid-play: the sounding note ends at the jump, the new step starts on its boundary.
    Driver d;
    d.load(p, SeqMode::host);
    const double bps = 120.0 / 60.0 / 48000.0;
    d.block({1000, bps, true, 0.0});  // step 0 sounds
    d.block({4000, bps, true, 9.5 - 1000 * bps});  // lands 1000 samples before step 38
    EXPECT_EQ(d.out, (std::vector<Played>{{0, 36, true, 1.0f},
                                          {1000, 36, false, 0},
                                          {2000, stepNote(p.steps[6]), true, 88.0f / 127.0f}}));
}

TEST(SequencerTiming, ALoopBackLandsTheSameAtABlockStartAndInsideABlock) {
    // A 4-step pattern in a loop from beat 8 back to 0 (1/16 steps, 120 BPM, 48 kHz:
    // 24000 samples a beat; the loop is 192000 samples long).
    Pattern p;
    p.length = 3;  // so that the loop back shows: beat 8 is step 32, 32 mod 3 = 2, not 0
    p.steps[0] = note(0, false, true);
    p.steps[1] = note(4, false, true);
    p.steps[2] = note(7, false, true);
    const double bps = 120.0 / 60.0 / 48000.0;
    auto play = [&](bool cycleInfo, int blockSize) {
        Driver d;
        d.load(p, SeqMode::host);
        double ppq = 7.0;
        long long done = 0;
        const long long total = 48000;  // from beat 7 to 9, looping at 8
        while (done < total) {
            const int n = static_cast<int>(std::min<long long>(blockSize, total - done));
            SeqBlock b{n, bps, true, ppq, cycleInfo, 0.0, 8.0};
            d.block(b);
            ppq += n * bps;
            // The host wraps its own position at the next block.
            if (ppq >= 8.0 - 1e-9) ppq -= 8.0;
            done += n;
        }
        return d.out;
    };
    const auto atBlockStart = play(false, 24000);  // beat 8 falls on a block start
    EXPECT_EQ(play(true, 24000), atBlockStart);
    EXPECT_EQ(play(true, 1000), atBlockStart);
    EXPECT_EQ(play(true, 7001), atBlockStart);  // the wrap inside a block, at its sample
    EXPECT_EQ(play(false, 1000), atBlockStart);
    // Beat 7.75 is step 31 (31 mod 3 = 1) sliding on; at the loop the slid note ends
    // and step 0 starts.
    const std::vector<Played> around = {atBlockStart.begin(), atBlockStart.end()};
    bool found = false;
    for (std::size_t i = 0; i + 1 < around.size(); ++i)
        if (around[i] == Played{24000, 40, false, 0} && around[i + 1] == Played{24000, 36, true, 88.0f / 127.0f})
            found = true;
    EXPECT_TRUE(found) << testing::PrintToString(around);
}

TEST(SequencerTiming, ATempoChangeTakesEffectAtTheNextBlock) {
    Pattern p = allNotes();
    Driver d;
    d.load(p, SeqMode::host);
    const double slow = 120.0 / 60.0 / 48000.0, fast = 180.0 / 60.0 / 48000.0;
    d.block({10000, slow, true, 0.0});  // steps at 0 and 6000
    const double ppq = 10000 * slow;    // 0.41666 beats
    d.block({10000, fast, true, ppq});  // step 2 at beat 0.5: (0.5 - ppq) / fast samples on
    const long long step2 = 10000 + sampleAt(0.5 - ppq, fast);
    bool seen = false;
    for (const Played& e : d.out)
        if (e.on && e.pitch == stepNote(p.steps[2])) {
            EXPECT_EQ(e.sample, step2);
            seen = true;
        }
    EXPECT_TRUE(seen);
}

TEST(SequencerTiming, StoppingTheTransportEndsTheNoteAtTheStopBlock) {
    Pattern p;
    p.steps[0] = note(0);
    p.steps[0].slide = true;  // would hold on
    p.steps[1] = note(0);
    Driver d;
    d.load(p, SeqMode::host);
    const double bps = 120.0 / 60.0 / 48000.0;
    d.block({4000, bps, true, 0.0});
    d.block({512, bps, false, 0.0});
    d.block({512, bps, false, 0.0});
    EXPECT_EQ(d.out, (std::vector<Played>{{0, 36, true, 88.0f / 127.0f}, {4000, 36, false, 0}}));
    EXPECT_EQ(d.player.position(), -1);
}

TEST(SequencerModes, KeyModeStartsAtTheKeyAndTransposesByTheNewestKey) {
    Pattern p;
    p.length = 2;
    p.steps[0] = note(0);
    p.steps[1] = note(2);
    Driver d;
    d.load(p, SeqMode::key);
    const double bps = 130.0 / 60.0 / 48000.0;  // no host tempo: 130 BPM
    auto at = [&](int k) { return 100 + sampleAt(k * 0.25, bps); };  // step k's sample
    auto gateEnd = [&](int k) { return 100 + sampleAt(k * 0.25 + 0.125, bps); };
    d.keys = {{100, 62, true}, {at(1) + 10, 67, true}, {at(3) - 1, 67, false}, {at(3) + 50, 62, false}};
    for (int i = 0; i < 40; ++i) d.block({512, bps, false, 0.0});
    const float v = 88.0f / 127.0f;
    EXPECT_EQ(d.out, (std::vector<Played>{
                         {100, 38, true, v}, {gateEnd(0), 38, false, 0},    // +2 from key 62
                         {at(1), 40, true, v}, {gateEnd(1), 40, false, 0},  // 67 comes after it
                         {at(2), 43, true, v}, {gateEnd(2), 43, false, 0},  // +7
                         {at(3), 40, true, v},                              // back to 62
                         {at(3) + 50, 40, false, 0}}));                     // the last key up
}

// A bank of two patterns of plain notes, as long as their keys.
Bank twoPatterns(std::initializer_list<int> first, std::initializer_list<int> second) {
    Bank bank{};
    for (int i = 0; i < 2; ++i) {
        const auto keys = i == 0 ? first : second;
        Pattern& p = bank[static_cast<std::size_t>(i)];
        p.length = static_cast<int>(keys.size());
        int k = 0;
        for (int key : keys) p.steps[static_cast<std::size_t>(k++)] = note(key);
    }
    return bank;
}

// Pattern 0 plays in HOST mode (6000 samples a step) with `keys`; pattern 1 is
// chosen at sample 100, while step 0 or 1 plays. The pitches of the note-ons.
std::vector<int> switchTo1(const Bank& bank, std::vector<Key> keys, int firstBlock, int blocks) {
    Driver d;
    d.player.setBank(bank);
    d.player.setMode(SeqMode::host, 0);
    const double bps = 120.0 / 60.0 / 48000.0;
    d.keys = std::move(keys);
    d.block({firstBlock, bps, true, 0.0});
    d.player.setPattern(1, 100);
    double ppq = firstBlock * bps;
    for (int i = 0; i < blocks; ++i) {
        d.block({6000, bps, true, ppq});
        ppq += 6000 * bps;
    }
    std::vector<int> ons;
    for (const Played& e : d.out)
        if (e.on) ons.push_back(e.pitch);
    return ons;
}

TEST(SequencerModes, HostModeTransposesByTheHeldKeyAndSwitchesPatternsAtTheWrap) {
    const Bank bank = twoPatterns({0, 1}, {5, 6});
    // Step 0 before the key (+12); step 1 of pattern 0 with it; then pattern 1 from its step 0.
    EXPECT_EQ(switchTo1(bank, {{100, 72, true}}, 6100, 4), (std::vector<int>{36, 49, 53, 54, 53, 54}));
}

TEST(SequencerModes, APatternOfAnotherLengthTakesOverForGoodAtTheWrap) {
    // Pattern 0 has 2 steps, pattern 1 has 3: at the wrap (step 2) pattern 1's index by
    // the song position is 2, and from there pattern 1 plays on, never pattern 0 again.
    const Bank bank = twoPatterns({0, 1}, {5, 6, 7});
    EXPECT_EQ(switchTo1(bank, {}, 100, 6), (std::vector<int>{36, 37, 43, 41, 42, 43, 41}));
}

}  // namespace
}  // namespace velk
