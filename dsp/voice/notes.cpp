// Note logic of the one voice: a table of the 128 keys, last-note priority,
// the three slide modes and the sustain pedal. Audio thread, at the event's sample.

#include <cstddef>

#include "dsp/synth_engine.h"

namespace velk {

namespace {

constexpr int kSlideOff = 0;
constexpr int kSlideLegato = 1;
constexpr int kSlideAlways = 2;

// Below this target glide time a sliding note jumps straight to its pitch.
constexpr double kMinGlideMs = 0.2;

}  // namespace

int SynthEngine::slideMode() const noexcept { return choiceIndex(kSlideMode, targets[kSlideMode]); }

// velocity is already safe (finite, 0..1): no accent up to 0.7, full accent at 1;
// the gain runs from 0.62 at 0 to 1.0 at full velocity.
void SynthEngine::takeVelocity(double velocity) noexcept {
    double accent = (velocity - 0.7) / 0.3;
    accent = accent < 0.0 ? 0.0 : (accent > 1.0 ? 1.0 : accent);
    voice.accentAmount = accent;
    voice.velocityGain = 0.38 * velocity + 0.62;
}

void SynthEngine::noteOn(int pitch, int noteId, double velocity) noexcept {
    if (pitch < 0 || pitch > 127) return;
    // A host may send anything; every use of the velocity sees the same safe value.
    const double v = safeNormalized(velocity);
    const bool wasHeld = voice.gate;

    voice.stampCounter += 1;
    voice.noteSlots[static_cast<std::size_t>(pitch)] = {true, true, voice.stampCounter, noteId, v};

    // Without a host position the gator's pattern starts with the phrase.
    if (!wasHeld && !clock.hostPositionValid) {
        clock.beatBase = 0.0;
        clock.samplesSinceBase = 0;
    }

    voice.currentNote = pitch;
    voice.targetPitch = pitch;
    voice.gate = true;

    const int mode = slideMode();
    const bool legato = mode == kSlideLegato && wasHeld;
    const bool slides = mode == kSlideAlways || legato;
    if (!slides || targets[kGlide] * 400.0 < kMinGlideMs) voice.currentPitch = pitch;

    AmpEnvelope& env = voice.ampEnvelope;
    if (legato) {
        if (env.stage == AmpEnvelope::kIdle || env.stage == AmpEnvelope::kRelease) env.startAttack();
    } else {
        voice.filterEnvLevel = 1.0;
        env.startAttack();
    }
    takeVelocity(v);
}

void SynthEngine::noteOff(int pitch, int noteId) noexcept {
    if (pitch < 0 || pitch > 127) return;
    NoteSlot& slot = voice.noteSlots[static_cast<std::size_t>(pitch)];
    // A different id on the same key belongs to an earlier note.
    if (noteId >= 0 && slot.noteId >= 0 && noteId != slot.noteId) return;
    slot.down = false;
    if (!voice.sustainDown) slot.held = false;
    reselectNote();
}

void SynthEngine::setSustain(double value) noexcept {
    const bool down = value >= 0.5;
    if (voice.sustainDown && !down) {
        for (NoteSlot& slot : voice.noteSlots) {
            if (!slot.down) slot.held = false;
        }
        reselectNote();
    }
    voice.sustainDown = down;
}

void SynthEngine::reselectNote() noexcept {
    if (voice.currentNote >= 0 && voice.noteSlots[static_cast<std::size_t>(voice.currentNote)].held)
        return;

    int newest = -1;
    std::uint64_t newestStamp = 0;
    for (int n = 0; n < 128; ++n) {
        const NoteSlot& slot = voice.noteSlots[static_cast<std::size_t>(n)];
        if (slot.held && (newest < 0 || slot.stamp > newestStamp)) {
            newest = n;
            newestStamp = slot.stamp;
        }
    }

    if (newest < 0) {
        voice.gate = false;
        voice.currentNote = -1;
        voice.ampEnvelope.startRelease();
        return;
    }

    voice.currentNote = newest;
    voice.targetPitch = newest;
    if (slideMode() == kSlideOff) {
        voice.currentPitch = newest;
        voice.filterEnvLevel = 1.0;
        voice.ampEnvelope.startAttack();
    }
    takeVelocity(voice.noteSlots[static_cast<std::size_t>(newest)].velocity);
}

void SynthEngine::allNotesOff() noexcept {
    for (NoteSlot& slot : voice.noteSlots) slot = {};
    voice.gate = false;
    voice.sustainDown = false;
    voice.currentNote = -1;
    voice.ampEnvelope.startRelease();
}

}  // namespace velk
