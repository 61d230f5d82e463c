/*
 * Checks generatePattern in three ways: rules that each step must keep over a table of settings,
 * tendencies counted over 200 seeds, and exact snapshots. The input pattern supplies the length,
 * the steps beyond it and, when keep asks for it, the rhythm or the notes to hold on to. The step
 * counts are compared with soundingStepsFor and amountOf, whose rounding has its own test.
 * Snapshots go through line(), so a change to its notation breaks them too.
 */
#include "pattern/generator.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

int count(const Pattern& p, bool (*is)(const Step&)) {
    int c = 0;
    for (int i = 0; i < p.length; ++i) c += is(p.steps[static_cast<std::size_t>(i)]);
    return c;
}
bool isNote(const Step& s) { return s.gate == StepGate::note; }
bool isSounding(const Step& s) { return s.gate != StepGate::rest; }
bool isAccent(const Step& s) { return s.gate == StepGate::note && s.accent; }
bool isSlide(const Step& s) { return s.gate == StepGate::note && s.slide; }

// The factory patterns' notation: key name, '+'/'-' per octave, 'a' accent, 's' slide;
// "~" a tie, "." a rest.
std::string line(const Pattern& p) {
    // Key 12 is the C an octave above key 0. It shares the name and gets one more octave below, so
    // key 12 at octave 0 prints C+, just as key 0 at octave 1 does.
    static const char* const names[13] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B", "C"};
    std::string out;
    for (int i = 0; i < p.length; ++i) {
        const Step& s = p.steps[static_cast<std::size_t>(i)];
        if (!out.empty()) out += ' ';
        if (s.gate == StepGate::rest) {
            out += '.';
            continue;
        }
        if (s.gate == StepGate::tie) {
            out += '~';
        } else {
            out += names[s.key];
            const int octave = s.octave + (s.key == 12 ? 1 : 0);
            out += std::string(static_cast<std::size_t>(std::abs(octave)), octave > 0 ? '+' : '-');
            if (s.accent) out += 'a';
        }
        // Ties get here too, so a slide flag on a tie would show, while an accent on one is not
        // printed.
        if (s.slide) out += 's';
    }
    return out;
}

Pattern restsOf(int length) {
    Pattern p;
    p.length = length;
    return p;
}

TEST(Generator, SeedsAndSettingsMakeLinesInsideTheirBounds) {
    struct Row { std::uint32_t seed; GenScale scale; int density, accent, slide, low, high, length; };
    for (Row r : {Row{1, GenScale::minor, 75, 30, 20, 0, 1, 16},
                  Row{2, GenScale::phrygian, 50, 50, 50, -1, 0, 16},
                  Row{3, GenScale::dorian, 100, 0, 0, 0, 0, 16},
                  Row{4, GenScale::harmonicMinor, 25, 100, 100, -2, 2, 16},
                  Row{5, GenScale::chromatic, 60, 40, 30, 1, 2, 12},
                  Row{0xffffffffu, GenScale::minor, 90, 20, 60, -2, -1, 7},
                  Row{77, GenScale::phrygian, 10, 30, 20, 2, 2, 1},
                  Row{123456, GenScale::dorian, 0, 30, 20, 0, 1, 16}}) {
        SCOPED_TRACE(testing::Message() << "seed " << r.seed << " scale " << int(r.scale) << " length " << r.length);
        GenSettings s;
        s.seed = r.seed;
        s.scale = r.scale;
        s.densityPercent = r.density;
        s.accentPercent = r.accent;
        s.slidePercent = r.slide;
        s.octaveLow = r.low;
        s.octaveHigh = r.high;
        Pattern before = restsOf(r.length);
        before.steps[15] = Step{5, 1, StepGate::note, true, true};  // beyond the length unless 16
        const Pattern p = generatePattern(before, s);
        SCOPED_TRACE(line(p));
        ASSERT_TRUE(validPattern(p));
        EXPECT_EQ(p.length, r.length);
        if (r.length < 16) {
            EXPECT_EQ(p.steps[15], before.steps[15]);
        }

        // Bit k of the mask stands for k semitones above the root, and key 12 folds onto bit 0.
        // Rests and ties go through the same checks, so their keys and octaves must stay in range
        // as well.
        const std::uint16_t mask = scaleMask(r.scale);
        for (int i = 0; i < r.length; ++i) {
            const Step& st = p.steps[static_cast<std::size_t>(i)];
            EXPECT_TRUE((mask >> (st.key % 12)) & 1u) << "step " << i << " key " << int(st.key);
            EXPECT_GE(st.octave, r.low) << "step " << i;
            EXPECT_LE(st.octave, r.high) << "step " << i;
            if (st.slide) {
                EXPECT_EQ(st.gate, StepGate::note) << "step " << i;
                // The step after the last one is step 0, so a slide at the end needs a note at the
                // start.
                EXPECT_EQ(p.steps[static_cast<std::size_t>((i + 1) % r.length)].gate, StepGate::note)
                    << "a slide at step " << i << " glides into nothing";
            }
            if (st.accent) {
                EXPECT_EQ(st.gate, StepGate::note) << "step " << i;
            }
        }
        const int notes = count(p, isNote);
        // Sounding steps and accents must match exactly, but slides only have an upper limit,
        // because a slide also needs a note right after it. In the fourth row 25% of 16 gives 4
        // sounding steps, and even at 100% slides a note before a rest cannot slide.
        EXPECT_EQ(count(p, isSounding), soundingStepsFor(r.density, r.length));
        EXPECT_EQ(count(p, isAccent), amountOf(r.accent, notes));
        EXPECT_LE(count(p, isSlide), amountOf(r.slide, notes));
        if (r.density > 0) {
            EXPECT_EQ(p.steps[0].gate, StepGate::note) << "the line starts on the one";
            EXPECT_EQ(p.steps[0].key, 0) << "on the root";
        }
    }
}

TEST(Generator, CountsFollowTheirPercentages) {
    EXPECT_EQ(soundingStepsFor(75, 16), 12);
    EXPECT_EQ(soundingStepsFor(1, 16), 1);  // any density above 0 sounds the one
    EXPECT_EQ(soundingStepsFor(0, 16), 0);
    EXPECT_EQ(soundingStepsFor(100, 7), 7);
    EXPECT_EQ(soundingStepsFor(50, 5), 3);  // 2.5 rounds up
    EXPECT_EQ(amountOf(30, 10), 3);
    EXPECT_EQ(amountOf(25, 2), 1);
    EXPECT_EQ(amountOf(0, 16), 0);
    EXPECT_EQ(amountOf(100, 16), 16);
}

TEST(Generator, TheSameSeedAndSettingsMakeTheSamePattern) {
    GenSettings s;
    for (std::uint32_t seed : {1u, 2u, 99u, 0x80000000u}) {
        s.seed = seed;
        EXPECT_EQ(generatePattern(restsOf(16), s), generatePattern(restsOf(16), s)) << seed;
    }
    s.seed = 1;
    GenSettings other = s;
    other.seed = 2;
    EXPECT_NE(generatePattern(restsOf(16), s), generatePattern(restsOf(16), other));
}

TEST(Generator, NotesOnlyKeepsTheRhythmAndRhythmOnlyKeepsTheNotes) {
    GenSettings s;
    s.seed = 11;
    const Pattern first = generatePattern(restsOf(16), s);
    s.seed = 12;

    // keep names what stays, the quoted words what is made anew. Both runs start from the same
    // first pattern with the new seed 12.
    s.keep = GenKeep::rhythm;  // "notes only"
    const Pattern notes = generatePattern(first, s);
    s.keep = GenKeep::notes;  // "rhythm only"
    const Pattern rhythm = generatePattern(first, s);
    int newKeys = 0, newGates = 0;
    for (std::size_t i = 0; i < kPatternSteps; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(notes.steps[i].gate, first.steps[i].gate);
        EXPECT_EQ(notes.steps[i].accent, first.steps[i].accent);
        EXPECT_EQ(notes.steps[i].slide, first.steps[i].slide);
        EXPECT_EQ(rhythm.steps[i].key, first.steps[i].key);
        EXPECT_EQ(rhythm.steps[i].octave, first.steps[i].octave);
        newKeys += notes.steps[i].key != first.steps[i].key || notes.steps[i].octave != first.steps[i].octave;
        newGates += rhythm.steps[i].gate != first.steps[i].gate;
    }
    // A generator that handed its input back would pass the comparisons above, so at least one
    // step must differ in the half that is made anew.
    EXPECT_GT(newKeys, 0);
    EXPECT_GT(newGates, 0);
}

// The line is root-heavy and slides glide to near notes: over many seeds the root is
// the most common key, and most slides land within a whole tone or an octave.
TEST(Generator, LinesLeanOnTheRootAndSlideToNeighbours) {
    // Key 12 has its own slot, so notes on the upper root do not add to keys[0], which has to
    // outnumber them as well.
    std::array<int, 13> keys{};
    int slides = 0, nearSlides = 0;
    GenSettings s;
    s.slidePercent = 40;
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        s.seed = seed;
        const Pattern p = generatePattern(restsOf(16), s);
        for (int i = 0; i < 16; ++i) {
            const Step& st = p.steps[static_cast<std::size_t>(i)];
            if (st.gate == StepGate::note) ++keys[static_cast<std::size_t>(st.key)];
            // The slide from step 15 round to step 0 is left out, which also keeps i + 1 within
            // the 16 steps.
            if (st.slide && i + 1 < 16) {
                const Step& to = p.steps[static_cast<std::size_t>(i + 1)];
                const int d = std::abs(stepNote(to) - stepNote(st));
                ++slides;
                nearSlides += d <= 2 || d == 12;
            }
        }
    }
    for (int k = 1; k < 13; ++k) EXPECT_GT(keys[0], 2 * keys[static_cast<std::size_t>(k)]) << k;
    EXPECT_GT(slides, 100);
    // More than 90% in whole numbers: of 200 slides, 181 near ones pass (1810 > 1800) and 180 do
    // not.
    EXPECT_GT(nearSlides * 10, slides * 9);
}

// Our own output, kept to guard a refactor of the generator: a change here changes
// every line a saved seed gives back.
TEST(GeneratorSnapshot, ThreeLines) {
    // The settings carry over from case to case, so the third line still has octaveLow -1 from the
    // second. Reordering the cases would change the expected text.
    GenSettings s;
    s.seed = 1;
    EXPECT_EQ(line(generatePattern(restsOf(16), s)), "C . Ca . F C+ . Ca ~ Ca A# D# Cs C+ . D#s");
    s.seed = 2024;
    s.scale = GenScale::phrygian;
    s.octaveLow = -1;
    EXPECT_EQ(line(generatePattern(restsOf(16), s)), "C . C+ . F+ C F D# ~ Ca C . Cs A#-as A#a .");
    s.seed = 7;
    s.scale = GenScale::harmonicMinor;
    s.densityPercent = 100;
    s.accentPercent = 50;
    s.slidePercent = 40;
    // Density 100 leaves no rests, but ties still occur. The 2 ties leave 14 notes: 50% of them
    // gives 7 accents, and 40% is 5.6, which rounds to 6 slides.
    EXPECT_EQ(line(generatePattern(restsOf(16), s)), "C G ~ D# C+s Bas B+as Ba C+ Ba ~ D#-s D-a Fs D#as D#-a");
}

}  // namespace
}  // namespace velk
