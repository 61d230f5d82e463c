/*
 * Plays short sequences of notes, pedal moves and parameter changes on an engine and compares the
 * voice state with what the slide mode, key order and velocity call for. Calls such as noteOn and
 * noteOff act on the state at once, so many checks follow them directly. Pitch glides and
 * envelopes move on only while render runs samples. The fixture's helper sets slide mode and glide
 * and then resets the engine, so it has to come before the notes of a scenario.
 */
#include <gtest/gtest.h>

#include <limits>

#include "dsp/synth_engine.h"
#include "tests/dsp/engine_fixture.h"

namespace velk {
namespace {

using test::render;
using test::setPlain;

// Twelve semitones apart, so a slide between them has a wide, easily measured range. The values
// double as expected pitches, since currentPitch and targetPitch are in note numbers.
constexpr int kA = 45;
constexpr int kB = 57;

struct Notes : ::testing::Test {
    SynthEngine e;
    // Slide mode 0 is OFF, 1 LEGATO and 2 slides on every note. setPlain writes only the targets;
    // the reset makes the engine take them over at once instead of smoothing towards them.
    void mode(double slideMode, double glideMs) {
        setPlain(e, kSlideMode, slideMode);
        setPlain(e, kGlide, glideMs);
        e.reset();
    }
    const AmpEnvelope& env() const { return e.voiceState().ampEnvelope; }
};

TEST_F(Notes, LegatoSlidesWhileOverlappingAndReturnsWithoutRetrigger) {
    mode(1, 65);
    e.noteOn(kA, -1, 0.8);
    render(e, 2000);  // past the 2 ms attack: the ADSR is in decay
    const double envBefore = e.voiceState().filterEnvLevel;
    ASSERT_EQ(env().stage, AmpEnvelope::kDecay);

    e.noteOn(kB, -1, 0.8);
    EXPECT_EQ(e.voiceState().currentPitch, kA);  // slides from A
    EXPECT_EQ(e.voiceState().targetPitch, kB);
    EXPECT_EQ(e.voiceState().filterEnvLevel, envBefore);
    EXPECT_EQ(env().stage, AmpEnvelope::kDecay);
    // 100 ms with a 65 ms glide: the time constant is 65 * 0.333 = 21.6 ms, so about e^-4.62, or
    // 1% of the 12 semitones, remains and the pitch is near 56.9, above the 56 asked for.
    render(e, 4800);
    EXPECT_GT(e.voiceState().currentPitch, kA + 11.0);

    e.noteOff(kB, -1);  // A is still down: back to A, no retrigger
    EXPECT_EQ(e.voiceState().currentNote, kA);
    EXPECT_EQ(e.voiceState().targetPitch, kA);
    // No sample has run since the note-off, so only the target has moved and the pitch is still
    // close to B.
    EXPECT_GT(e.voiceState().currentPitch, kA + 11.0);
    // A retrigger would have set the level to exactly 1.0.
    EXPECT_LT(e.voiceState().filterEnvLevel, 1.0);
    EXPECT_TRUE(e.voiceState().gate);
    EXPECT_NE(env().stage, AmpEnvelope::kAttack);

    e.noteOff(kA, -1);
    EXPECT_FALSE(e.voiceState().gate);
    EXPECT_EQ(env().stage, AmpEnvelope::kRelease);
    render(e, 480);
    e.noteOn(kB, -1, 0.8);  // no overlap: own pitch, both envelopes retriggered
    EXPECT_EQ(e.voiceState().currentPitch, kB);
    EXPECT_EQ(e.voiceState().filterEnvLevel, 1.0);
    EXPECT_EQ(env().stage, AmpEnvelope::kAttack);
}

TEST_F(Notes, AlwaysSlidesAfterAPauseAndRetriggers) {
    mode(2, 65);
    e.noteOn(kA, -1, 0.8);
    render(e, 4800);
    e.noteOff(kA, -1);
    // One second with no key down, so the slide that follows can't come from overlapping notes.
    render(e, 48000);
    const double pitchBefore = e.voiceState().currentPitch;  // A's last pitch
    EXPECT_NEAR(pitchBefore, kA, 1e-9);
    e.noteOn(kB, -1, 0.8);
    EXPECT_EQ(e.voiceState().currentPitch, pitchBefore);
    EXPECT_EQ(e.voiceState().targetPitch, kB);
    EXPECT_EQ(e.voiceState().filterEnvLevel, 1.0);
    EXPECT_EQ(env().stage, AmpEnvelope::kAttack);
}

TEST_F(Notes, OffNeverSlidesAndRetriggersBothWays) {
    mode(0, 400);
    e.noteOn(kA, -1, 0.8);
    render(e, 4800);
    e.noteOn(kB, -1, 0.8);
    EXPECT_EQ(e.voiceState().currentPitch, kB);
    EXPECT_EQ(e.voiceState().filterEnvLevel, 1.0);
    EXPECT_EQ(env().stage, AmpEnvelope::kAttack);
    render(e, 4800);
    e.noteOff(kB, -1);
    EXPECT_EQ(e.voiceState().currentNote, kA);
    EXPECT_EQ(e.voiceState().currentPitch, kA);
    EXPECT_EQ(e.voiceState().filterEnvLevel, 1.0);
    EXPECT_EQ(env().stage, AmpEnvelope::kAttack);
    // With no glide the pitch jumps to its target on the next sample, so a target left at B would
    // show here.
    render(e, 1);
    EXPECT_EQ(e.voiceState().currentPitch, kA);
}

// Note-on reads the slide mode's target, not the plain value of the last update.
TEST_F(Notes, SlideModeChangeActsOnTheNextNoteAtOnce) {
    mode(1, 65);  // LEGATO
    e.noteOn(kA, -1, 0.8);
    render(e, 100);
    setPlain(e, kSlideMode, 0);  // OFF, no control update in between
    e.noteOn(kB, -1, 0.8);
    EXPECT_EQ(e.voiceState().currentPitch, kB);
    EXPECT_EQ(e.voiceState().filterEnvLevel, 1.0);

    mode(0, 65);
    e.noteOn(kA, -1, 0.8);
    // Control updates come every 16 samples from the reset. After 100 samples the next one is due
    // with the 113th, so the sample rendered below still uses the old glide time. A multiple of
    // 16, such as 96, would let the update in and the pitch would slide.
    render(e, 100);
    setPlain(e, kSlideMode, 1);  // LEGATO
    e.noteOn(kB, -1, 0.8);
    EXPECT_EQ(e.voiceState().currentPitch, kA);
    EXPECT_LT(e.voiceState().filterEnvLevel, 1.0);
    // The glide itself follows with the next control update: until then the
    // glide time of OFF (none) holds, and the pitch jumps.
    render(e, 1);
    EXPECT_EQ(e.voiceState().currentPitch, kB);
}

TEST_F(Notes, TinyGlideJumpsEvenInLegato) {
    mode(1, 0.1);  // target 0.1 ms is below the 0.2 ms limit
    e.noteOn(kA, -1, 0.8);
    // The notes overlap, so LEGATO would slide; the jump is decided in noteOn itself, before any
    // sample runs.
    e.noteOn(kB, -1, 0.8);
    EXPECT_EQ(e.voiceState().currentPitch, kB);
}

TEST_F(Notes, ReleasingTheNewestFallsBackToTheNewestHeld) {
    mode(1, 65);
    for (int p : {48, 52, 55}) e.noteOn(p, -1, 0.8);
    e.noteOff(55, -1);
    EXPECT_EQ(e.voiceState().currentNote, 52);
    e.noteOff(48, -1);  // not the current note: nothing changes
    EXPECT_EQ(e.voiceState().currentNote, 52);
    e.noteOff(52, -1);
    EXPECT_EQ(e.voiceState().currentNote, -1);
    EXPECT_FALSE(e.voiceState().gate);
    EXPECT_EQ(e.voiceState().targetPitch, 52);  // the pitch stays for the release
}

TEST_F(Notes, SustainPedalHoldsReleasedKeys) {
    e.noteOn(kA, -1, 0.8);
    render(e, 4800);
    e.setSustain(1.0);
    e.noteOff(kA, -1);
    EXPECT_TRUE(e.voiceState().gate);
    // The key is up but the pedal keeps its note current, so the release starts only when the
    // pedal rises.
    EXPECT_EQ(e.voiceState().currentNote, kA);
    EXPECT_NE(env().stage, AmpEnvelope::kRelease);
    e.setSustain(0.0);
    EXPECT_FALSE(e.voiceState().gate);
    EXPECT_EQ(env().stage, AmpEnvelope::kRelease);
    EXPECT_FALSE(e.voiceState().noteSlots[kA].held);
}

TEST_F(Notes, PedalUpKeepsKeysThatAreStillDown) {
    e.setSustain(1.0);
    e.noteOn(kA, -1, 0.8);
    e.noteOn(kB, -1, 0.8);
    e.noteOff(kB, -1);
    // Pedal up carries out B's postponed release and the voice falls back to A, whose key never
    // went up.
    e.setSustain(0.0);
    EXPECT_EQ(e.voiceState().currentNote, kA);
    EXPECT_TRUE(e.voiceState().gate);
}

// A note-off must carry the note's own id, or -1 to match by pitch alone.
TEST_F(Notes, NoteOffWithAnotherNoteIdIsIgnored) {
    e.noteOn(kA, 7, 0.8);
    e.noteOff(kA, 8);
    EXPECT_TRUE(e.voiceState().gate);
    e.noteOff(kA, -1);  // no id on the event matches any note
    EXPECT_FALSE(e.voiceState().gate);
    e.noteOn(kA, 9, 0.8);
    e.noteOff(kA, 9);
    EXPECT_FALSE(e.voiceState().gate);
}

TEST_F(Notes, VelocityGivesAccentAndGain) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // accent = clamp((v - 0.7) / 0.3, 0, 1), gain = 0.38 v + 0.62, v made safe first
    struct Row { double velocity, accent, gain; };
    // For 0.85 the accent is 0.15 / 0.3 = 0.5 and the gain 0.323 + 0.62 = 0.943. Finite values are
    // clamped to 0..1, while NaN and both infinities count as 0, so +inf gives the gain 0.62 and
    // not 1.
    for (Row r : {Row{0.7, 0.0, 0.886}, Row{0.85, 0.5, 0.943}, Row{1.0, 1.0, 1.0},
                  Row{0.0, 0.0, 0.62}, Row{1.5, 1.0, 1.0}, Row{-0.5, 0.0, 0.62},
                  Row{std::numeric_limits<double>::quiet_NaN(), 0.0, 0.62}, Row{inf, 0.0, 0.62},
                  Row{-inf, 0.0, 0.62}}) {
        SCOPED_TRACE(r.velocity);
        e.reset();
        e.noteOn(kA, -1, r.velocity);
        EXPECT_TRUE(e.voiceState().gate);  // velocity 0 is a note like any other
        EXPECT_NEAR(e.voiceState().accentAmount, r.accent, 1e-12);
        EXPECT_NEAR(e.voiceState().velocityGain, r.gain, 1e-12);
        const double stored = e.voiceState().noteSlots[kA].velocity;
        // Both comparisons fail for NaN, so they also prove that the slot never stores one.
        EXPECT_GE(stored, 0.0);
        EXPECT_LE(stored, 1.0);
    }
}

TEST_F(Notes, ReselectionTakesTheHeldNotesVelocity) {
    e.noteOn(kA, -1, 1.0);
    e.noteOn(kB, -1, 0.7);
    EXPECT_EQ(e.voiceState().accentAmount, 0.0);
    e.noteOff(kB, -1);
    // A's velocity comes back from its slot: (1.0 - 0.7) / 0.3 = 1, where B's 0.7 gave no accent.
    EXPECT_EQ(e.voiceState().accentAmount, 1.0);
    EXPECT_EQ(e.voiceState().velocityGain, 1.0);
}

TEST_F(Notes, AllNotesOffReleasesEverything) {
    e.setSustain(1.0);
    e.noteOn(kA, -1, 0.8);
    e.noteOn(kB, -1, 0.8);
    render(e, 480);
    // This local hides the fixture's env(), so the stage below is read through voiceState().
    const double env = e.voiceState().filterEnvLevel;
    e.allNotesOff();
    EXPECT_FALSE(e.voiceState().gate);
    EXPECT_FALSE(e.voiceState().sustainDown);
    EXPECT_EQ(e.voiceState().currentNote, -1);
    EXPECT_EQ(e.voiceState().ampEnvelope.stage, AmpEnvelope::kRelease);
    EXPECT_EQ(e.voiceState().filterEnvLevel, env);
    // One stamp for each of the two note-ons; allNotesOff neither adds one nor rewinds the
    // counter.
    EXPECT_EQ(e.voiceState().stampCounter, 2u);
    for (const NoteSlot& s : e.voiceState().noteSlots) {
        EXPECT_FALSE(s.held);
        EXPECT_EQ(s.noteId, -1);
    }
}

TEST_F(Notes, OutOfRangePitchesAreIgnored) {
    e.noteOn(128, -1, 1.0);
    e.noteOn(-1, -1, 1.0);
    EXPECT_FALSE(e.voiceState().gate);
    // A rejected note must not use up a stamp either.
    EXPECT_EQ(e.voiceState().stampCounter, 0u);
    e.noteOn(kA, -1, 1.0);
    e.noteOff(200, -1);
    EXPECT_TRUE(e.voiceState().gate);
}

TEST_F(Notes, FirstNoteRestartsTheBeatClockOnlyWithoutHostPosition) {
    render(e, 1000);
    e.noteOn(kA, -1, 0.8);
    EXPECT_EQ(e.clock.samplesSinceBase, 0u);
    EXPECT_EQ(e.clock.beatBase, 0.0);
    render(e, 1000);
    e.noteOn(kB, -1, 0.8);  // a note is held: the pattern runs on
    EXPECT_EQ(e.clock.samplesSinceBase, 1000u);

    // With no note held, the next note-on is a first note again and would restart the clock but
    // for the host position. Nothing is rendered from here on, so the sample count must stay at
    // 1000.
    e.allNotesOff();
    e.clock.hostPositionValid = true;
    e.clock.beatBase = 17.0;
    e.noteOn(kA, -1, 0.8);
    EXPECT_EQ(e.clock.beatBase, 17.0);
    EXPECT_EQ(e.clock.samplesSinceBase, 1000u);
}

}  // namespace
}  // namespace velk
