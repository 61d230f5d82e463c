/*
 * Checks the functions that work on whole patterns and banks: note numbers, shifts, reversal,
 * transposition, copying between slots, validity and the contents of the factory bank. Small
 * helpers build steps and patterns by hand, and an operation's result is compared with expected
 * keys or with the pattern it came from. The arguments are left as they were and serve as the
 * reference afterwards. Comparisons reach past the pattern's length, so a change to a step that
 * does not play shows too.
 */
#include "pattern/pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

Step note(int key, int octave = 0, bool accent = false, bool slide = false) {
    return Step{static_cast<std::int8_t>(key), static_cast<std::int8_t>(octave), StepGate::note, accent, slide};
}
Step tie() { return Step{0, 0, StepGate::tie, false, false}; }
Step rest() { return Step{}; }

// A pattern of `length` whose step i is note i (0..length-1), the rest beyond it note 12.
Pattern ramp(int length) {
    // Key 12 marks the steps beyond the length, so a marker that moves into the played part shows
    // at once. A length above 13 gives keys past 12, which is why the validity tests use ramp(12).
    Pattern p;
    p.length = length;
    for (int i = 0; i < kPatternSteps; ++i) p.steps[static_cast<std::size_t>(i)] = note(i < length ? i : 12);
    return p;
}

// Prints the steps beyond the length as well and puts a space after each key, so the expected
// strings end in one.
std::string keys(const Pattern& p) {
    std::string out;
    for (const Step& s : p.steps) out += std::to_string(s.key) + " ";
    return out;
}

TEST(PatternModel, KeyZeroAtOctaveZeroIsNote36) {
    EXPECT_EQ(stepNote(note(0)), 36);
    // 36 + 12 + 2 * 12 = 72, the top note; at octave -2, 36 - 24 = 12 is the bottom one.
    EXPECT_EQ(stepNote(note(12, 2)), 72);
    EXPECT_EQ(stepNote(note(0, -2)), 12);
}

TEST(PatternModel, ShiftsAndReverseStayInsideTheLength) {
    struct Row { const char* name; Pattern (*op)(const Pattern&); int length; const char* want; };
    // The wrap is at the length, not at sixteen: with length 4 a left shift moves key 0 to index
    // 3, and the 12s from index 4 on stay put. With length 1 the only step wraps onto itself.
    for (Row r : {Row{"left 4", shiftLeft, 4, "1 2 3 0 12 12 12 12 12 12 12 12 12 12 12 12 "},
                  Row{"right 4", shiftRight, 4, "3 0 1 2 12 12 12 12 12 12 12 12 12 12 12 12 "},
                  Row{"reverse 5", reversePattern, 5, "4 3 2 1 0 12 12 12 12 12 12 12 12 12 12 12 "},
                  Row{"left 1", shiftLeft, 1, "0 12 12 12 12 12 12 12 12 12 12 12 12 12 12 12 "},
                  Row{"right 16", shiftRight, 16, "15 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 "}}) {
        SCOPED_TRACE(r.name);
        const Pattern p = ramp(r.length);  // the shifts never look at the keys' range
        const Pattern out = r.op(p);
        EXPECT_EQ(keys(out), r.want);
        EXPECT_EQ(out.length, r.length);
    }
    const Pattern p = ramp(7);
    EXPECT_EQ(shiftRight(shiftLeft(p)), p);
    EXPECT_EQ(reversePattern(reversePattern(p)), p);
}

TEST(PatternModel, TransposeKeepsGatesAndHoldsTheRange) {
    Pattern p;
    p.steps[0] = note(0, 0, true, false);
    p.steps[1] = note(11, 0, false, true);
    p.steps[2] = note(12, 2);  // the top of the range
    p.steps[3] = note(0, -2);  // the bottom
    p.steps[4] = tie();
    p.steps[5] = rest();
    struct Row { int semitones; int step; int wantNote; };
    // Step 1 is note 47, so +1 carries it into the next octave at 48 and -13 gives 34. At the ends
    // the note is held: 72 + 1 stays 72 and 12 - 1 stays 12.
    for (Row r : {Row{1, 0, 37}, Row{1, 1, 48}, Row{1, 2, 72}, Row{-1, 3, 12}, Row{-1, 0, 35},
                  Row{-13, 1, 34}, Row{24, 0, 60}, Row{-30, 2, 42}, Row{0, 2, 72}}) {
        SCOPED_TRACE(testing::Message() << r.semitones << " on step " << r.step);
        const Pattern out = transposePattern(p, r.semitones);
        const Step& s = out.steps[static_cast<std::size_t>(r.step)];
        EXPECT_EQ(stepNote(s), r.wantNote);
        EXPECT_TRUE(validPattern(out));
        EXPECT_EQ(s.gate, p.steps[static_cast<std::size_t>(r.step)].gate);
        EXPECT_EQ(s.accent, p.steps[static_cast<std::size_t>(r.step)].accent);
        EXPECT_EQ(s.slide, p.steps[static_cast<std::size_t>(r.step)].slide);
    }
    // The rows visit only steps 0 to 3, so the tie and the rest are checked here: transposing must
    // not turn them into notes.
    EXPECT_EQ(transposePattern(p, 5).steps[4].gate, StepGate::tie);
    EXPECT_EQ(transposePattern(p, 5).steps[5].gate, StepGate::rest);
}

TEST(PatternModel, CopyAndClear) {
    Bank bank{};
    bank[3] = ramp(9);
    const Bank out = copyPattern(bank, 3, 10);
    EXPECT_EQ(out[10], bank[3]);
    EXPECT_EQ(out[3], bank[3]);
    EXPECT_EQ(out[0], bank[0]);
    EXPECT_EQ(copyPattern(bank, 3, 16), bank);  // a bad index changes nothing
    EXPECT_EQ(copyPattern(bank, -1, 2), bank);
    const Pattern cleared = clearPattern();
    EXPECT_EQ(cleared.length, 16);
    for (const Step& s : cleared.steps) EXPECT_EQ(s.gate, StepGate::rest);
}

TEST(PatternModel, ValidityOfEachField) {
    EXPECT_TRUE(validPattern(ramp(12)));
    Pattern p = ramp(12);
    p.length = 0;
    EXPECT_FALSE(validPattern(p));
    p.length = 17;
    EXPECT_FALSE(validPattern(p));
    // The pattern is rebuilt before each new field is spoiled; the length of 17 left from above
    // would otherwise make the next checks pass by itself.
    p = ramp(12);
    p.steps[4].key = 13;
    EXPECT_FALSE(validPattern(p));
    p = ramp(12);
    p.steps[4].octave = 3;
    EXPECT_FALSE(validPattern(p));
    p = ramp(12);
    p.steps[4].gate = static_cast<StepGate>(3);
    EXPECT_FALSE(validPattern(p));
}

TEST(FactoryBank, SixteenValidPatternsWithEveryKindOfStep) {
    const Bank& bank = factoryBank();
    int accents = 0, slides = 0, ties = 0, rests = 0;
    for (const Pattern& p : bank) {
        EXPECT_TRUE(validPattern(p));
        // Steps beyond the length do not play and are not counted.
        for (int i = 0; i < p.length; ++i) {
            const Step& s = p.steps[static_cast<std::size_t>(i)];
            accents += s.accent;
            slides += s.slide;
            ties += s.gate == StepGate::tie;
            rests += s.gate == StepGate::rest;
        }
    }
    // These are totals over the bank; a single pattern may have no accent or slide at all.
    EXPECT_GT(accents, 16);
    EXPECT_GT(slides, 16);
    EXPECT_GT(ties, 4);
    EXPECT_GT(rests, 16);
    // Simple to busy: the first pattern has fewer notes than the last.
    auto notes = [](const Pattern& p) {
        int n = 0;
        for (int i = 0; i < p.length; ++i) n += p.steps[static_cast<std::size_t>(i)].gate == StepGate::note;
        return n;
    };
    EXPECT_LT(notes(bank[0]), notes(bank[15]));
}

}  // namespace
}  // namespace velk
