/*
 * Turns a bank of step patterns into note-on and note-off events at sample positions inside each
 * audio block. beginBlock places the block on a beat clock, refresh converts the next step start
 * and a pending gate end from beats into samples of that block, and nextDue offers these to the
 * caller. run then performs what is due through gateEnd and stepBoundary, which queue their events
 * with push. The beats are the lasting state and the sample numbers only a cache, so a change to
 * clock, step length or swing while running has to be followed by refresh.
 */
#include "pattern/sequencer.h"

#include <algorithm>
#include <cmath>

namespace velk {

namespace {
// A song position that differs from the continuation of the previous block by
// more than half a sample is a jump (a loop, a click on the timeline).
constexpr double kJumpSamples = 0.5;

// setBank stores patterns without the validPattern check, so the length is forced into range here;
// a zero would make indexIn divide by zero.
int lengthOf(const Pattern& p) noexcept { return std::clamp(p.length, 1, kPatternSteps); }

// C++ remainders keep the sign of k, and k is negative before beat 0: with length 16, k = -1 gives
// -1, then 15 after adding n.
int indexIn(std::int64_t k, int length) noexcept {
    const auto n = static_cast<std::int64_t>(length);
    return static_cast<int>(((k % n) + n) % n);
}
}  // namespace

SequencerPlayer::SequencerPlayer() noexcept { patterns = factoryBank(); }

// Queues no note-off and drops events still waiting, so the receiver of the events does not learn
// from here that the note ended.
void SequencerPlayer::reset() noexcept {
    running = false;
    sounding = -1;
    soundingSlides = false;
    gatePending = false;
    playingStep = -1;
    keyStamps.fill(0);
    wrapSample = kNone;
    nextStepSample = gateEndSample = kNone;
    activePattern = pendingPattern;
    queued = 0;
}

void SequencerPlayer::setPatternData(int index, const Pattern& pattern) noexcept {
    if (index >= 0 && index < kBankPatterns && validPattern(pattern))
        patterns[static_cast<std::size_t>(index)] = pattern;
}

void SequencerPlayer::setMode(SeqMode m, int sample) noexcept {
    if (m == playMode) return;
    // Runs while the old mode still applies. The keys are forgotten next, so one held across the
    // change must be pressed again to count.
    stop(sample);
    keyStamps.fill(0);
    playMode = m;
    if (m == SeqMode::host && hostBlock.playing && bps > 0.0) {
        // The transport already runs: join it at this sample.
        startRunning(hostBlock.ppq, 0);
        // startRunning looked from sample 0; looking again from `sample` keeps steps that began
        // earlier in the block from being played late.
        locate(ppqAt(sample));
        refresh();
    }
}

void SequencerPlayer::setPattern(int index, int /*sample*/) noexcept {
    pendingPattern = std::clamp(index, 0, kBankPatterns - 1);
    if (!running) activePattern = pendingPattern;
}

void SequencerPlayer::setStepBeats(double beats, int sample) noexcept {
    // The negated comparison also rejects NaN. A new length keeps the beat but renumbers the step:
    // at beat 2, step 8 of a 0.25 grid becomes step 4 of a 0.5 grid.
    if (!(beats > 0.0) || beats == stepBeats) return;
    stepBeats = beats;
    if (running) {
        locate(ppqAt(sample));
        refresh();
    }
}

void SequencerPlayer::setSwing(double s, int sample) noexcept {
    s = std::isfinite(s) ? std::clamp(s, 0.5, 0.75) : 0.5;
    if (s == swing) return;
    swing = s;
    if (running) {
        locate(ppqAt(sample));
        refresh();
    }
}

void SequencerPlayer::setTranspose(int semitones) noexcept { transpose = std::clamp(semitones, -12, 12); }

// With swing 0.6 and steps of 0.25, step 1 is 0.05 late and starts at 0.30, while step 2 stays at
// 0.50.
double SequencerPlayer::stepStart(std::int64_t k) const noexcept {
    // The second step of each pair starts (2 swing - 1) steps late.
    const double late = (k & 1) ? (2.0 * swing - 1.0) * stepBeats : 0.0;
    return static_cast<double>(k) * stepBeats + late;
}

void SequencerPlayer::locate(double t) noexcept {
    // Starts one step low so that rounding in the division cannot skip a step. For t = 0.27, steps
    // of 0.25 and swing 0.6, k goes from 0 to 1, whose start at 0.30 is not yet past.
    std::int64_t k = static_cast<std::int64_t>(std::floor(t / stepBeats)) - 1;
    while (stepStart(k) < t - kBoundaryTolerance) ++k;
    nextStep = k;
    nextStart = stepStart(k);
}

int SequencerPlayer::sampleFor(double t) const noexcept {
    // From wrapSample on the clock reads differently, so the search stops there until run has
    // applied the loop.
    const int to = wrapSample != kNone && wrapSample > segmentFrom ? wrapSample : numSamples;
    const double limit = t - kBoundaryTolerance;
    if (!(bps > 0.0)) return kNone;
    double guess = std::ceil((limit - base) / bps) + static_cast<double>(origin);
    // Both bounds are applied while the guess is a double, because casting a value beyond the
    // range of int is undefined.
    if (!(guess >= segmentFrom)) guess = segmentFrom;
    if (guess >= to) guess = to;  // the checks below decide
    int s = static_cast<int>(guess);
    // The comparison itself decides, whatever the division rounded to.
    while (s > segmentFrom && ppqAt(s - 1) >= limit) --s;
    while (s < to && ppqAt(s) < limit) ++s;
    return s < to ? s : kNone;
}

void SequencerPlayer::refresh() noexcept {
    if (!running) {
        nextStepSample = gateEndSample = kNone;
        return;
    }
    nextStepSample = sampleFor(nextStart);
    gateEndSample = gatePending ? sampleFor(gateEndBeat) : kNone;
}

// Adopts the chosen pattern at once. The sample cache is left alone, so callers refresh
// afterwards.
void SequencerPlayer::startRunning(double ppq, int sample) noexcept {
    running = true;
    activePattern = pendingPattern;
    base = ppq;
    origin = sample;
    locate(ppq);
}

// Queues nothing when no note sounds, so callers need not check first and a second call is
// harmless.
void SequencerPlayer::endSounding(int sample) noexcept {
    if (sounding >= 0) push(sample, sounding, false, 0.0f);
    sounding = -1;
    soundingSlides = false;
    gatePending = false;
    gateEndSample = kNone;
}

void SequencerPlayer::stop(int sample) noexcept {
    endSounding(sample);
    running = false;
    playingStep = -1;
    wrapSample = kNone;
    nextStepSample = kNone;
    activePattern = pendingPattern;
}

void SequencerPlayer::beginBlock(const SeqBlock& block) noexcept {
    if (block.numSamples <= 0) {
        // A host flushing changes: no time passes, and its transport report may be
        // missing. The clock holds at the end of the previous block.
        if (running) {
            // Has to be read before origin and numSamples change. The next block then counts zero
            // elapsed samples from here, and the flush does not look like a jump.
            base = ppqAt(numSamples);
            origin = 0;
        }
        numSamples = 0;
        segmentFrom = 0;
        wrapSample = kNone;
        refresh();
        return;
    }
    const int previousSamples = numSamples;
    const double previousBps = bps;
    numSamples = block.numSamples > 0 ? block.numSamples : 0;
    hostBlock = block;
    segmentFrom = 0;
    wrapSample = kNone;
    const double newBps = block.beatsPerSample > 0.0 && std::isfinite(block.beatsPerSample)
                              ? block.beatsPerSample
                              : 0.0;

    if (playMode == SeqMode::key) {
        if (running) {
            // Our own clock: exact in samples while the tempo holds, rebased when it changes.
            if (newBps == previousBps) {
                // Moving the integer origin adds no rounding: a key at sample 100 of a 512-sample
                // block leaves origin at -412 for the next one.
                origin -= previousSamples;
            } else {
                // bps still holds the old tempo here, which is the one the elapsed samples were
                // played at.
                base = ppqAt(previousSamples);
                origin = 0;
            }
        }
        bps = newBps;
        refresh();
        return;
    }
    bps = newBps;
    if (playMode != SeqMode::host) return;

    if (!block.playing || !(bps > 0.0)) {
        if (running) stop(0);
        return;
    }
    if (!running) {
        startRunning(block.ppq, 0);
    } else {
        const double expected = base + static_cast<double>(previousSamples - origin) * previousBps;
        base = block.ppq;
        origin = 0;
        // At 0.0001 beats per sample the limit is 0.00005 beats. Within it the sounding note and
        // nextStep carry on, and base has already taken the host's value, so small differences do
        // not add up.
        if (!(std::fabs(block.ppq - expected) <= kJumpSamples * std::max(previousBps, bps))) {
            endSounding(0);
            locate(block.ppq);
        }
    }
    if (block.cycle && block.cycleEnd > block.cycleStart &&
        ppqAt(0) < block.cycleEnd - kBoundaryTolerance) {
        const int w = sampleFor(block.cycleEnd);
        if (w != kNone && w > 0) {
            wrapSample = w;
            wrapBeats = block.cycleEnd - block.cycleStart;
        }
    }
    // Comes after wrapSample is set, since sampleFor uses it as its upper limit.
    refresh();
}

// `after` is exclusive, so something due at sample 0 is found only with a negative value.
int SequencerPlayer::nextDue(int after) const noexcept {
    int due = numSamples;
    for (int s : {nextStepSample, gateEndSample, wrapSample})
        if (s != kNone && s > after && s < due) due = s;
    return due;
}

// Only reports a takeover, since gateEnd uses it to look ahead; stepBoundary carries it out. With
// a playing length of 16 and a chosen length of 12, k = 16 wraps and yields index 4 of the chosen
// pattern.
const Step& SequencerPlayer::stepAt(std::int64_t k, int* indexOut, bool* takesOver) const noexcept {
    int pattern = activePattern;
    int index = indexIn(k, lengthOf(patterns[static_cast<std::size_t>(pattern)]));
    // The wrap is the playing pattern's own: the chosen one's index there follows the
    // song position by its own length and need not be 0.
    const bool wraps = index == 0 && pendingPattern != activePattern;
    if (wraps) {
        pattern = pendingPattern;
        index = indexIn(k, lengthOf(patterns[static_cast<std::size_t>(pattern)]));
    }
    if (indexOut) *indexOut = index;
    if (takesOver) *takesOver = wraps;
    return patterns[static_cast<std::size_t>(pattern)].steps[static_cast<std::size_t>(index)];
}

void SequencerPlayer::run(int sample) noexcept {
    if (!running) return;
    if (wrapSample != kNone && wrapSample <= sample) {
        // The host's loop inside this block: from here the clock reads wrapBeats less.
        segmentFrom = wrapSample;
        wrapSample = kNone;
        base -= wrapBeats;
        endSounding(segmentFrom);
        locate(ppqAt(segmentFrom));
        refresh();
    }
    // The limit bounds the work of one call. The refresh after each action also finds a further
    // boundary that is already due.
    for (int guard = 0; guard < 4; ++guard) {
        const bool gateDue = gateEndSample != kNone && gateEndSample <= sample;
        const bool stepDue = nextStepSample != kNone && nextStepSample <= sample;
        if (!gateDue && !stepDue) break;
        // At one sample a gate ends before the next step starts.
        if (gateDue)
            gateEnd();
        else
            stepBoundary();
        refresh();
    }
}

// A note lasts beyond its gate only if the next step ties it, or if it slides and the next step is
// a note. A slide into a rest therefore ends here.
void SequencerPlayer::gateEnd() noexcept {
    const int at = gateEndSample;
    gatePending = false;
    gateEndSample = kNone;
    const Step& next = stepAt(soundingStep + 1, nullptr, nullptr);
    const bool continues = next.gate == StepGate::tie || (soundingSlides && next.gate == StepGate::note);
    if (!continues) endSounding(at);
}

void SequencerPlayer::stepBoundary() noexcept {
    const int at = nextStepSample;
    const std::int64_t k = nextStep;
    int index = 0;
    bool takesOver = false;
    const Step& step = stepAt(k, &index, &takesOver);
    if (takesOver) activePattern = pendingPattern;
    playingStep = index;
    // Advanced before the early returns for rests and ties; otherwise refresh would find this same
    // boundary again.
    nextStep = k + 1;
    nextStart = stepStart(nextStep);

    if (step.gate == StepGate::rest) {
        endSounding(at);
        return;
    }
    if (step.gate == StepGate::tie) {
        // Continues the sounding note through its step; the next step decides its end.
        if (sounding >= 0) {
            // The tie's own slide flag replaces the note's, so the last tie of a long note decides
            // whether it slides.
            soundingSlides = step.slide;
            soundingStep = k;
            gatePending = false;
        }
        return;
    }
    const int key = newestKey();
    // Key 60 leaves the pattern as written. Key 64 with transpose -12 turns step note 48 into 40.
    const int shift = key >= 0 ? key - 60 : 0;
    const int pitch = std::clamp(stepNote(step) + transpose + shift, 0, 127);
    const float velocity = step.accent ? kAccentVelocity : kPlainVelocity;
    if (sounding >= 0 && soundingSlides) {
        // A slide: the next note first, then the slid note's end at the same sample,
        // so the two overlap. Into the same key it is a tie.
        if (pitch != sounding) {
            push(at, pitch, true, velocity);
            push(at, sounding, false, 0.0f);
        }
    } else {
        // A note held by a tie can still sound here; ending it first lets the same pitch start
        // anew.
        if (sounding >= 0) push(at, sounding, false, 0.0f);
        push(at, pitch, true, velocity);
    }
    sounding = pitch;
    soundingSlides = step.slide;
    soundingStep = k;
    gatePending = true;
    // Half a step from the swung start. At swing 0.75 with steps of 0.25, step 1 starts at 0.375
    // and its gate ends at 0.50, exactly where step 2 starts, so run's gate-first order matters.
    gateEndBeat = stepStart(k) + 0.5 * stepBeats;
}

// Stamps only grow as keys are pressed, so releasing the newest key falls back to the latest one
// still held.
int SequencerPlayer::newestKey() const noexcept {
    int key = -1;
    std::uint64_t newest = 0;
    for (int p = 0; p < 128; ++p) {
        if (keyStamps[static_cast<std::size_t>(p)] > newest) {
            newest = keyStamps[static_cast<std::size_t>(p)];
            key = p;
        }
    }
    return key;
}

void SequencerPlayer::keyDown(int pitch, int sample) noexcept {
    if (pitch < 0 || pitch > 127 || playMode == SeqMode::off) return;
    // Must be read before this key is stamped. In KEY mode a further key does not restart the
    // pattern; it changes the shift from the next note step on.
    const bool anyHeld = newestKey() >= 0;
    keyStamps[static_cast<std::size_t>(pitch)] = ++keyCounter;
    if (playMode == SeqMode::key && !anyHeld) {
        // From step 1 at the key's own sample.
        startRunning(0.0, sample);
        refresh();
    }
}

void SequencerPlayer::keyUp(int pitch, int sample) noexcept {
    if (pitch < 0 || pitch > 127 || playMode == SeqMode::off) return;
    keyStamps[static_cast<std::size_t>(pitch)] = 0;
    if (playMode == SeqMode::key && running && newestKey() < 0) stop(sample);
}

// Without forgetKeys the clock runs on and a later note step sounds again.
void SequencerPlayer::endNote(int sample, bool forgetKeys) noexcept {
    endSounding(sample);
    if (forgetKeys) {
        keyStamps.fill(0);
        if (playMode == SeqMode::key) stop(sample);
    }
}

void SequencerPlayer::push(int sample, int pitch, bool on, float velocity) noexcept {
    // A full queue drops the event, note-offs included, so events have to be drained between
    // calls.
    if (queued >= kMaxEvents) return;
    queue[static_cast<std::size_t>(queued++)] = SeqEvent{sample, pitch, on, velocity};
}

}  // namespace velk
