/*
 * Pins down the parameter tables and the conversions between normalized 0..1 values and plain
 * units. Ids double as row indexes, so the tests check the rows first, then both directions of
 * conversion, the rounding of choices and the comparison of two sounds. Each test works on
 * constants or local copies, so they can run in any order.
 */
#include "frame/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velk {
namespace {

TEST(SoundParams, TableShape) {
    // Fatal on failure, because the loop below runs to kParamCount and would index past a shorter
    // table.
    ASSERT_EQ(soundParams.size(), 85u);
    for (int id = 0; id < kParamCount; ++id) {
        const ParamSpec& p = soundParams[static_cast<std::size_t>(id)];
        SCOPED_TRACE(p.title);
        EXPECT_LT(p.minPlain, p.maxPlain);
        EXPECT_GE(p.defaultPlain, p.minPlain);
        EXPECT_LE(p.defaultPlain, p.maxPlain);
        // A logarithmic range works with the ratio of its ends, so a minimum of zero or below has
        // no mapping.
        if (p.logarithmic) {
            EXPECT_GT(p.minPlain, 0.0);
        }
        EXPECT_GE(p.unitId, 0);
        EXPECT_LT(p.unitId, kUnitCount);
    }
    // A row moved without its id could still pass the range checks above; these titles catch the
    // shift.
    EXPECT_STREQ(soundParams[kCutoff].title, "Cutoff");
    EXPECT_STREQ(soundParams[kGatorPattern].title, "Gator pattern");
    EXPECT_STREQ(soundParams[kCompRatio].units, ":1");
}

TEST(ToPlain, RangesRoundingAndClamping) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row { int id; double normalized, want; };
    for (Row r : {Row{kCutoff, 0.0, 30.0}, Row{kCutoff, 1.0, 14000.0},
                  Row{kTranspose, 0.51, 0.0},  // 0.48 rounds down
                  Row{kTranspose, 24.5 / 48.0, 1.0},  // exactly 0.5 rounds away from zero
                  Row{kTranspose, 0.505, 0.0}, Row{kWaveform, nan, 0.0},
                  Row{kWaveform, -3.0, 0.0}, Row{kWaveform, 7.0, 3.0},
                  Row{kFlangerFeedback, 0.5, 0.0}, Row{kSeqSwing, 0.0, 50.0}, Row{kSeqSwing, 1.0, 75.0},
                  Row{kSeqPattern, 1.0, 16.0}, Row{kSeqTranspose, 0.5, 0.0}, Row{kSeqTranspose, 0.0, -12.0},
                  // ids of neither table pass through
                  Row{kAllParamCount, 0.77, 0.77}, Row{-1, 3.5, 3.5}}) {
        SCOPED_TRACE(r.id);
        // The relative part allows about 1.4e-5 at 14000; the absolute part leaves room where the
        // wanted value is 0.
        EXPECT_NEAR(toPlain(r.id, r.normalized), r.want, 1e-9 * std::fabs(r.want) + 1e-12);
    }
}

TEST(ToNormalized, FormulaAndClamping) {
    // 450 is 15 times the minimum, so its place is ln 15 / ln 466.7 = 2.708 / 6.146, about 0.44.
    EXPECT_NEAR(toNormalized(kCutoff, 450.0), std::log(15.0) / std::log(14000.0 / 30.0), 1e-15);
    EXPECT_NEAR(defaultNormalized(kCutoff), 0.44, 0.01);
    EXPECT_EQ(toNormalized(kCutoff, 5.0), 0.0);
    EXPECT_EQ(toNormalized(kCutoff, 99999.0), 1.0);
    EXPECT_EQ(toNormalized(kCutoff, std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_DOUBLE_EQ(toNormalized(kWaveform, 1.0), 1.0 / 3.0);  // never quantized
    EXPECT_EQ(toNormalized(kAllParamCount, 123.0), 123.0);
    EXPECT_DOUBLE_EQ(toNormalized(kSeqPattern, 16.0), 1.0);
    EXPECT_DOUBLE_EQ(defaultNormalized(kPitchBend), 0.5);
    EXPECT_EQ(defaultNormalized(kSeqMode), 0.0);  // OFF
    EXPECT_EQ(defaultNormalized(kSeqSwing), 0.0);  // 50 %
}

TEST(SeqParams, ASecondTableFromId85InAUnitOfItsOwn) {
    static_assert(kParamCount == 85 && std::tuple_size_v<Sound> == 85);
    ASSERT_EQ(kSeqParamFirst, 85);
    for (int id = kSeqParamFirst; id < kAllParamCount; ++id) {
        const ParamSpec* p = paramSpec(id);
        // Fatal, since the lines below dereference the row.
        ASSERT_NE(p, nullptr);
        SCOPED_TRACE(p->title);
        EXPECT_EQ(p->unitId, kSeqUnitId);
        EXPECT_LT(p->minPlain, p->maxPlain);
        // No title repeats one of either table.
        for (int other = 0; other < kAllParamCount; ++other) {
            if (other != id) {
                EXPECT_STRNE(p->title, paramSpec(other)->title);
            }
        }
    }
    EXPECT_EQ(paramSpec(kAllParamCount), nullptr);
    EXPECT_EQ(paramSpec(-1), nullptr);
    EXPECT_STREQ(unitNames[kSeqUnitId], "Sequencer");
    EXPECT_EQ(kUnitCount, 15);
    EXPECT_FALSE(isSoundParam(kSeqMode));
    EXPECT_EQ(choiceIndex(kSeqStep, 1.0), 3);  // "1/32"
    EXPECT_STREQ(seqStepNames[2], "1/16 T");
}

TEST(ChoiceIndex, RoundsHalfAwayFromZero) {
    // With three choices the value is scaled by 2: 0.74 gives 1.48 and index 1, 0.75 gives 1.5 and
    // index 2.
    EXPECT_EQ(choiceIndex(kSlideMode, 0.74), 1);
    EXPECT_EQ(choiceIndex(kSlideMode, 0.75), 2);
    // Infinity falls to the first choice, whereas the finite 2.0 below is clamped to the last.
    EXPECT_EQ(choiceIndex(kSlideMode, std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(choiceIndex(kDelaySync, 2.0), 7);
}

TEST(SameSound, IgnoresPerformanceIdsAndBypass) {
    Sound a = defaultNormalizedSound();
    Sound b = a;
    for (int id = kPitchBend; id <= kBypass; ++id) b[static_cast<std::size_t>(id)] = 1.0 - b[static_cast<std::size_t>(id)];
    EXPECT_TRUE(sameSound(a, b));
    b = a;
    b[kGatorPattern] += 0.00001;
    EXPECT_TRUE(sameSound(a, b));
    // Set from a, not added to b, so the earlier 0.00001 does not count towards the difference.
    b[kGatorPattern] = a[kGatorPattern] + 0.00002;
    EXPECT_FALSE(sameSound(a, b));
}

}  // namespace
}  // namespace velk
