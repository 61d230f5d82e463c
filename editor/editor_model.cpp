/*
 * Holds the editor's state between the controller and the painter: the table of controls, hit
 * testing, hover and drag state, and the copies of values last shown. Edits run through
 * applyValue, which rounds, sets the controller's value and reports it to the host, inside a
 * beginEdit and endEdit pair that its callers provide. Around that, openStep and closeStep gather
 * the changes of one user action into pendingStep, and the outermost close hands it to the
 * controller's edit history. In the other direction, poll compares the controller's values with
 * the shown copies and tells whether to redraw.
 */
#include "editor/editor_model.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "controller/controller.h"

namespace velk {

namespace {

using Steinberg::Vst::ParamID;

// For a knob x and y are the centre and the size is the radius; the height stays 0.
constexpr ControlSpec knob(std::uint32_t id, float x, float y, float radius, const char* label, int page) {
    return {id, x, y, radius, 0, label, kKnob, page};
}

// For a box x and y are the top left corner and the size is the width.
constexpr ControlSpec box(std::uint32_t id, float x, float y, float width, float height, const char* label,
                          int page) {
    return {id, x, y, width, height, label, kBox, page};
}

// Clamped with NaN as 0, then times `steps` rounded half away from zero.
int stepIndex(double normalized, int steps) { return static_cast<int>(std::round(steps * safeNormalized(normalized))); }

}  // namespace

// A control's row is its position here, and hoverRow, wheelRow and gestureRow hold such positions.
// Page -1 is visible on all pages; other rows share coordinates across pages, so a hit test has to
// check visibility first.
const std::array<ControlSpec, kControlCount> controlTable{{
    box(kWaveform, 40, 143, 124, 28, "WAVE", -1),
    box(kSlideMode, 182, 143, 126, 28, "SLIDE", -1),
    knob(kOctave, 64, 245, 22, "OCTAVE", -1),
    knob(kTranspose, 139, 245, 22, "TRANSPOSE", -1),
    knob(kSubOsc, 214, 245, 22, "SUB", -1),
    knob(kGlide, 289, 245, 22, "GLIDE", -1),
    knob(kCutoff, 416, 200, 29, "CUTOFF", -1),
    knob(kResonance, 564, 200, 29, "RESONANCE", -1),
    knob(kEnvelope, 712, 200, 29, "ENV MOD", -1),
    knob(kDecay, 416, 314, 22, "FILTER DECAY", -1),
    knob(kAccent, 564, 314, 22, "ACCENT", -1),
    knob(kFilterDrive, 712, 314, 22, "FILTER DRIVE", -1),
    knob(kMorph, 909, 226, 49, "MORPH", -1),
    knob(kBitDepth, 108, 547, 30, "BITS", 1),
    knob(kRateReduction, 269, 547, 30, "RATE", 1),
    knob(kCrusherMix, 430, 547, 30, "DRY / WET", 1),
    knob(kDistDrive, 610, 547, 30, "DRIVE", 1),
    knob(kDistTone, 771, 547, 30, "TONE", 1),
    knob(kDistMix, 932, 547, 30, "DRY / WET", 1),
    box(kDelaySync, 225, 443, 155, 28, "SYNC", 2),
    box(kDelayFilters, 408, 443, 142, 28, "FILTERS", 2),
    knob(kDelayTime, 110, 532, 24, "FREE TIME", 2),
    knob(kDelayFeedback, 274, 532, 24, "FEEDBACK", 2),
    knob(kDelayPingPong, 438, 532, 24, "PING-PONG", 2),
    knob(kDelayWidth, 602, 532, 24, "WIDTH", 2),
    knob(kDelaySaturation, 766, 532, 24, "SATURATION", 2),
    knob(kDelayDucking, 930, 532, 24, "DUCKING", 2),
    knob(kDelayLowCut, 110, 651, 24, "LOW CUT", 2),
    knob(kDelayHighCut, 274, 651, 24, "HIGH CUT", 2),
    knob(kDelayModRate, 438, 651, 24, "MOD RATE", 2),
    knob(kDelayModDepth, 602, 651, 24, "MOD DEPTH", 2),
    knob(kDelayMix, 766, 651, 24, "DRY / WET", 2),
    knob(kDelayDuckRelease, 930, 651, 24, "DUCK RELEASE", 2),
    box(kReverbModel, 225, 443, 155, 28, "MODEL", 3),
    knob(kReverbSize, 110, 532, 24, "SIZE", 3),
    knob(kReverbDecay, 274, 532, 24, "DECAY", 3),
    knob(kReverbPreDelay, 438, 532, 24, "PRE-DELAY", 3),
    knob(kReverbDiffusion, 602, 532, 24, "DIFFUSION", 3),
    knob(kReverbDamping, 766, 532, 24, "DAMPING", 3),
    knob(kReverbWidth, 930, 532, 24, "WIDTH", 3),
    knob(kReverbLowCut, 110, 651, 24, "LOW CUT", 3),
    knob(kReverbHighCut, 274, 651, 24, "HIGH CUT", 3),
    knob(kReverbModRate, 438, 651, 24, "MOD RATE", 3),
    knob(kReverbModDepth, 602, 651, 24, "MOD DEPTH", 3),
    knob(kReverbEarly, 766, 651, 24, "EARLY / LATE", 3),
    knob(kReverbMix, 930, 651, 24, "DRY / WET", 3),
    box(kAmpMode, 260, 443, 150, 28, "MODE", 0),
    knob(kAmpAttack, 558, 548, 27, "ATTACK", 0),
    knob(kAmpDecay, 688, 548, 27, "DECAY", 0),
    knob(kAmpSustain, 818, 548, 27, "SUSTAIN", 0),
    knob(kRelease, 948, 548, 27, "RELEASE", 0),
    knob(kSpatialWidth, 558, 548, 27, "WIDTH", 4),
    knob(kSpatialPosition, 688, 548, 27, "POSITION", 4),
    knob(kSpatialDepth, 818, 548, 27, "DEPTH", 4),
    knob(kSpatialMix, 948, 548, 27, "DRY / WET", 4),
    box(kSpatialMode, 225, 443, 155, 28, "MODE", 4),
    knob(kHaasLeft, 558, 650, 20, "HAAS LEFT", 4),
    knob(kHaasRight, 688, 650, 20, "HAAS RIGHT", 4),
    box(kMonoCheck, 793, 629, 200, 30, "MONO CHECK", 4),
    knob(kPhaserRate, 144, 525, 25, "RATE", 5),
    knob(kPhaserDepth, 387, 525, 25, "DEPTH", 5),
    knob(kPhaserFeedback, 144, 650, 25, "FEEDBACK", 5),
    knob(kPhaserMix, 387, 650, 25, "DRY / WET", 5),
    knob(kFlangerRate, 651, 525, 25, "RATE", 5),
    knob(kFlangerDepth, 894, 525, 25, "DEPTH", 5),
    knob(kFlangerFeedback, 651, 650, 25, "FEEDBACK", 5),
    knob(kFlangerMix, 894, 650, 25, "DRY / WET", 5),
    knob(kCompThreshold, 110, 547, 27, "THRESHOLD", 6),
    knob(kCompRatio, 274, 547, 27, "RATIO", 6),
    knob(kCompAttack, 438, 547, 27, "ATTACK", 6),
    knob(kCompRelease, 602, 547, 27, "RELEASE", 6),
    knob(kCompMakeup, 766, 547, 27, "MAKEUP", 6),
    knob(kCompMix, 930, 547, 27, "DRY / WET", 6),
    box(kGatorRate, 225, 443, 155, 28, "RATE", 7),
    box(kGatorPattern, 620, 443, 160, 28, "PATTERN", 7),
    knob(kGatorDepth, 558, 548, 27, "DEPTH", 7),
    knob(kGatorLength, 748, 548, 27, "GATE LENGTH", 7),
    knob(kGatorSmoothing, 938, 548, 27, "SMOOTH", 7),
    knob(kOutput, 971, 49, 21, "OUTPUT", -1),
}};

// The area that reacts to the pointer. A knob's reaches past its circle, furthest below: radius 22
// at (64, 245) gives x 28 to 100 and y 211 to 293. A box's is its own rectangle.
Rect controlRegion(const ControlSpec& c) {
    float left, right, top, bottom;
    if (c.kind == kBox) {
        left = c.x;
        right = c.x + c.size;
        top = c.y;
        bottom = c.y + c.height;
    } else {
        left = c.x - c.size - 14.0f;
        right = c.x + c.size + 14.0f;
        top = c.y - c.size - 12.0f;
        bottom = c.y + c.size + 26.0f;
    }
    return {left, top, right - left, bottom - top};
}

EditorModel::EditorModel(Controller& controller) : ctrl(&controller) {
    // The model keeps its own reference for as long as it lives; the destructor gives it back.
    ctrl->addRef();
    // The page the musician left, kept with the project.
    page = ctrl->editorMemory.sequencer ? kSequencerPage : std::clamp(ctrl->editorMemory.tab, 0, kTabCount - 1);
    // Normalized values lie in 0..1, so -1 differs from all of them and the first poll reports a
    // change.
    shownValues.fill(-1);
    shownSeqValues.fill(-1);
    shownBank = ctrl->patternBank();
}

EditorModel::~EditorModel() {
    // Both calls still reach the controller to end open edits, so they come before the release.
    closeGesture();
    endValueDrag();
    ctrl->release();
}

double EditorModel::value(int id) const { return ctrl->getParamNormalized(static_cast<ParamID>(id)); }

// Runs through all the comparisons without an early return, because each one also refreshes its
// shown copy; a copy left stale would cause another redraw on the next tick.
bool EditorModel::poll() {
    bool changed = false;
    for (int id = 0; id < kParamCount; ++id) {
        const double v = value(id);
        double& shown = shownValues[static_cast<std::size_t>(id)];
        // A NaN on either side never compares equal, so it redraws every tick.
        if (!(v == shown)) {
            shown = v;
            changed = true;
        }
    }
    for (int i = 0; i < kSeqParamCount; ++i) {
        const double v = value(kSeqParamFirst + i);
        double& shown = shownSeqValues[static_cast<std::size_t>(i)];
        if (!(v == shown)) {
            shown = v;
            changed = true;
        }
    }
    // A step that came and went between two ticks (the transport stopped, or steps
    // shorter than the poll) still lights for this one.
    const double position = value(kSeqPosition);
    const double seen = ctrl->takeSeqPositionSeen();
    // The live position wins when it is above 0; otherwise a position seen since the last poll is
    // used, if there was one. The |= does not short-circuit, so the page is updated even when a
    // change was already found.
    changed |= seqPollPosition(seqPage, position > 0 || seen <= 0 ? position : seen);
    // Patterns change outside the page too: undo, a project loaded.
    if (!(shownBank == ctrl->patternBank())) {
        shownBank = ctrl->patternBank();
        changed = true;
    }
    std::string title = ctrl->presetTitle();
    if (title != shownTitle) {
        shownTitle = std::move(title);
        changed = true;
    }
    // restTicks stops at kRestTicks, so resting on a control causes one redraw and not one per
    // tick.
    if (hoverRow >= 0 && restTicks < kRestTicks && ++restTicks == kRestTicks)
        changed = true;  // the value label appears
    return changed;
}

// The row whose value label shows, or -1: a dragged control comes first, then the hovered one once
// it was turned by the wheel or the pointer has rested on it long enough.
int EditorModel::labelRow() const {
    if (gestureRow >= 0)
        return gestureRow;
    if (!rowVisible(hoverRow))
        return -1;
    if (wheelRow == hoverRow || restTicks >= kRestTicks)
        return hoverRow;
    return -1;
}

void EditorModel::hoverTo(int row) {
    // Moves within the same control keep the rest count; otherwise a slightly moving pointer would
    // not get its label.
    if (row == hoverRow)
        return;
    hoverRow = row;
    restTicks = 0;
    wheelRow = -1;
}

bool EditorModel::rowVisible(int row) const {
    // Rejects -1, the value for no row, before it is used as an index.
    if (row < 0 || row >= kControlCount)
        return false;
    const std::int32_t p = controls[static_cast<std::size_t>(row)].page;
    return p < 0 || p == page;
}

// Returns the first visible row in table order whose region holds the point, edges included.
int EditorModel::hitControl(Point p) const {
    for (int row = 0; row < kControlCount; ++row) {
        if (!rowVisible(row))
            continue;
        const Rect r = controlRegion(controls[static_cast<std::size_t>(row)]);
        if (p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h)
            return row;
    }
    return -1;
}

int EditorModel::hitTab(Point p) {
    if (!(p.y >= 386 && p.y <= 421))
        return -1;
    // Tabs are 121 points wide and start 125 apart: tab 1 covers 147 to 268, and x = 145 falls in
    // the gap and gives -1.
    for (int i = 0; i < kTabCount; ++i)
        if (p.x >= 22 + 125 * i && p.x <= 143 + 125 * i)
            return i;
    return -1;
}

// These rectangles match the ones mouseDown tests; change both together, or the hover highlight
// and the press will disagree.
int EditorModel::hitBar(Point p) {
    if (p.y >= 74 && p.y <= 95) {
        if (p.x >= 620 && p.x <= 724)
            return kBarSaveAs;
        if (p.x >= 734 && p.x <= 798)
            return kBarLoad;
        if (p.x >= 809 && p.x <= 879)
            return kBarFolder;
    } else if (p.x >= 478 && p.x <= 879 && p.y >= 26 && p.y <= 69) {
        return kBarName;
    }
    return kBarNone;
}

double EditorModel::rounded(int id, double normalized) {
    double n = safeNormalized(normalized);
    if (const ParamSpec* spec = paramSpec(id)) {
        const int steps = spec->stepCount;
        if (steps != 0)
            n = std::round(n * steps) / steps;
    }
    return n;
}

void EditorModel::switchToAdsrFor(int id) {
    const bool envelopeStage = id == kRelease || id == kAmpAttack || id == kAmpDecay || id == kAmpSustain;
    // Read before the switch, since the step below needs the old mode.
    const double mode = value(kAmpMode);
    // Editing a stage of a CLASSIC contour would change nothing audible; the user
    // plainly wants the ADSR contour the knob belongs to.
    if (!envelopeStage || safeNormalized(mode) >= 0.5)
        return;
    // A complete gesture of its own, from begin to end, so call this before opening the gesture of
    // the knob that caused it.
    ctrl->beginEdit(kAmpMode);
    ctrl->setParamNormalized(kAmpMode, 1);
    ctrl->performEdit(kAmpMode, 1);
    ctrl->endEdit(kAmpMode);
    // Noted in the same step as the knob's own change, so the history holds both as one action.
    if (stepDepth > 0)
        pendingStep.note(kAmpMode, mode, value(kAmpMode));
}

// Sets one value inside a gesture the caller has already begun, and answers whether it changed.
bool EditorModel::applyValue(int id, double normalized) {
    const double n = rounded(id, normalized);
    const double before = value(id);
    // A host takes even an unchanged value for a touch, so nothing goes out for one.
    if (n == before)
        return false;
    // editOnce and dragTo have normally switched the mode by now, in which case this call finds
    // ADSR and does nothing.
    switchToAdsrFor(id);
    ctrl->setParamNormalized(static_cast<ParamID>(id), n);
    ctrl->performEdit(static_cast<ParamID>(id), n);
    // The new value is read back from the controller, so the step records what was actually
    // stored.
    if (stepDepth > 0)
        pendingStep.note(id, before, value(id));
    return true;
}

// A whole edit in one call: step, gesture and value. The rounded value is compared first, so a
// click or wheel turn that lands on the current step opens neither a gesture nor a step.
void EditorModel::editOnce(int id, double normalized) {
    const double n = rounded(id, normalized);
    if (n == value(id))
        return;
    openStep();
    // The mode switch is a gesture of its own and comes before this one's begin.
    switchToAdsrFor(id);
    ctrl->beginEdit(static_cast<ParamID>(id));
    applyValue(id, n);
    ctrl->endEdit(static_cast<ParamID>(id));
    closeStep();
}

// Remembers where the drag starts and opens the step, but sends no beginEdit; dragTo does that at
// the first real change. A gesture still open is closed first.
void EditorModel::beginDrag(int row, double y) {
    closeGesture();
    if (row < 0 || row >= kControlCount)
        return;
    gestureRow = row;
    dragBegun = false;
    dragStartY = y;
    dragStartValue = value(static_cast<int>(controls[static_cast<std::size_t>(row)].paramId));
    openStep();
}

void EditorModel::dragTo(double normalized) {
    if (gestureRow < 0 || gestureRow >= kControlCount)
        return;
    const int id = static_cast<int>(controls[static_cast<std::size_t>(gestureRow)].paramId);
    if (!dragBegun) {
        // Until the travel reaches a different rounded value nothing goes out. With 4 steps and a
        // start of 0.5, a target of 0.6 still rounds to 0.5.
        if (rounded(id, normalized) == value(id))
            return;
        // The mode switch has to finish its own gesture before this one begins.
        switchToAdsrFor(id);
        dragBegun = true;
        ctrl->beginEdit(static_cast<ParamID>(id));
    }
    applyValue(id, normalized);
}

void EditorModel::closeGesture() {
    // A gesture on the SEQUENCER page ends as its release would: one edit.
    if (seqPage.pressRow >= 0 || seqPage.working)
        seqMouseUp(seqPage, *this);
    if (gestureRow < 0 || gestureRow >= kControlCount)
        return;
    const ParamID id = controls[static_cast<std::size_t>(gestureRow)].paramId;
    // Row and flag are cleared before endEdit, so a call that comes back into the model from there
    // finds no drag open.
    gestureRow = -1;
    const bool begun = dragBegun;
    dragBegun = false;
    // A press that did not move the value began no edit, so there is none to end.
    if (begun)
        ctrl->endEdit(id);
    // Balances beginDrag's openStep even when nothing moved. Without it stepDepth would stay above
    // 0 and later edits would not reach the history.
    closeStep();
}

const Pattern& EditorModel::pattern(int index) const { return ctrl->pattern(index); }

void EditorModel::setPattern(int index, const Pattern& edited) {
    // A copy, because the step needs the old pattern after the controller has taken the new one.
    const Pattern before = ctrl->pattern(index);
    // An unchanged pattern, or one the controller turns down, leaves no step.
    if (before == edited || !ctrl->setPattern(index, edited))
        return;
    openStep();
    pendingStep.notePattern(index, before, edited);
    closeStep();
}

// Drags a parameter that has no row in the control table. Repeated calls with one id share a
// gesture and a step; another id ends the running drag first. Finish with endValueDrag.
void EditorModel::dragValue(int id, double normalized) {
    if (seqDragId != id) {
        endValueDrag();
        // As in dragTo, the gesture waits for the first value that differs.
        if (rounded(id, normalized) == value(id))
            return;
        seqDragId = id;
        openStep();
        ctrl->beginEdit(static_cast<ParamID>(id));
    }
    applyValue(id, normalized);
}

void EditorModel::endValueDrag() {
    // A negative id means no drag is open, which makes a second call harmless.
    if (seqDragId < 0)
        return;
    ctrl->endEdit(static_cast<ParamID>(seqDragId));
    seqDragId = -1;
    closeStep();
}

// Steps nest: the outermost call starts an empty one and inner calls add to it. Pair each call
// with closeStep.
void EditorModel::openStep() {
    if (stepDepth++ == 0)
        pendingStep = {};
}

void EditorModel::closeStep() {
    // Inner closes just count down, and a close without an open step does nothing.
    if (stepDepth == 0 || --stepDepth > 0)
        return;
    ctrl->editHistory().record(std::move(pendingStep));
    // Assigned afresh because the move leaves the old contents unspecified.
    pendingStep = {};
}

// Joins two parameters into one choice of 0 to 10: 0 to 7 are the short sync's steps, 8 to 10 the
// long sync's steps 1 to 3. A long sync of 2/3 gives step 2 and so choice 9, whatever the short
// one holds.
int EditorModel::delaySyncChoice() const {
    const int longSync = stepIndex(value(kDelayLongSync), 3);
    if (longSync != 0)
        return longSync + 7;
    return stepIndex(value(kDelaySync), 7);
}

const char* EditorModel::delaySyncText() const {
    const int c = delaySyncChoice();
    // For a long choice the index is 1 to 3; entry 0 of longSyncNames would be long sync off and
    // is not reached here.
    return c < 8 ? syncNames[static_cast<std::size_t>(c)] : longSyncNames[static_cast<std::size_t>(c - 7)];
}

// The inverse of delaySyncChoice. Choice 9 sets the long sync to 2/3; choice 3 sets the short one
// to 3/7 and the long one to 0. A wheel turn past either end is clamped and then changes nothing.
void EditorModel::setDelaySyncChoice(int choice) {
    const int c = std::clamp(choice, 0, 10);
    // Above 7 the long sync decides and the short one keeps its value.
    const bool longChoice = c > 7;
    const double shortValue = std::round(7 * std::min(1.0, c / 7.0)) / 7;
    const double longValue = longChoice ? std::round(3 * std::min(1.0, (c - 7) / 3.0)) / 3 : 0;
    // Equality works here because both sides come from the same rounding to whole steps.
    const bool shortChanges = !longChoice && shortValue != value(kDelaySync);
    const bool longChanges = longValue != value(kDelayLongSync);
    if (!shortChanges && !longChanges)
        return;
    openStep();
    // The group brackets both gestures, so the host can treat a change of both parameters as one.
    // The early return above keeps an empty group from being sent.
    ctrl->startGroupEdit();
    for (const auto& [id, v, changes] : {std::tuple{kDelaySync, shortValue, shortChanges},
                                         std::tuple{kDelayLongSync, longValue, longChanges}}) {
        // A parameter that keeps its value gets no gesture, since a host would take that for a
        // touch.
        if (!changes)
            continue;
        ctrl->beginEdit(static_cast<ParamID>(id));
        applyValue(id, v);
        ctrl->endEdit(static_cast<ParamID>(id));
    }
    ctrl->finishGroupEdit();
    closeStep();
}

}  // namespace velk
