/*
 * Draws the sequencer page and turns pointer, wheel and menu input into edits of patterns and
 * parameters. One table of cells and rectangles serves both painting and hit testing, so a cell is
 * drawn exactly where it is clicked. SeqPageState holds the hover, the current press, the
 * generator's settings and a working copy of the pattern, while SeqPageHost keeps the stored
 * patterns and the parameter values. Mouse down opens a gesture, drags change it, and mouse up
 * writes a changed working copy back with a single setPattern. Wheel steps and commands write at
 * once. The returned outcome tells the caller whether to redraw and whether to open a menu or a
 * file dialog.
 */
#include "editor/seq_page.h"

#include <algorithm>
#include <cmath>

#include "frame/params.h"
#include "pattern/pattern_midi.h"
#include "pattern/sequencer.h"

namespace velk {

namespace {

// Page coordinates in points, with y growing downwards. The rows below are stacked by hand, so a
// changed height means moving the rows under it: the keys end at 523 + 36 = 559 and the octaves
// start at 563.
constexpr double kStripY = 470;
constexpr double kStripH = 24;
constexpr double kColumnX = 38;
// The pitch is 3 points wider than the cell, which leaves a gap that hit testing misses. columnAt
// divides by the pitch, so a drag across a gap still lands in a column.
constexpr double kColumnPitch = 60;
constexpr double kColumnW = 57;
constexpr double kKeyY = 523, kKeyH = 36;
constexpr double kOctaveY = 563, kOctaveH = 24;
constexpr double kGateY = 591, kGateH = 24;
constexpr double kAccentY = 619, kToggleH = 22;
constexpr double kSlideY = 645;
constexpr double kGenY = 678, kGenH = 28;

// Points of vertical drag per key, length or semitone step; Shift makes them finer.
constexpr double kPointsPerStep = 8;
constexpr double kFinePointsPerStep = 24;
// In normalized units per point: 1 / 0.004 = 250 points of drag cover the whole swing range, and
// 2000 points do with Shift.
constexpr double kSwingPerPoint = 0.004;
constexpr double kFineSwingPerPoint = 0.0005;

constexpr double columnX(int step) { return kColumnX + kColumnPitch * step; }

// Horizontal place of a generator cell; the vertical place is the same for the whole row and is
// added in buildTable.
struct GenCell {
    SeqCell cell;
    double x, w;
};
constexpr std::array<GenCell, kSeqGenRows> kGenCells{{{SeqCell::genSeed, 46, 112},
                                                      {SeqCell::genScale, 160, 122},
                                                      {SeqCell::genDensity, 284, 92},
                                                      {SeqCell::genAccent, 378, 90},
                                                      {SeqCell::genSlide, 470, 84},
                                                      {SeqCell::genOctaveLow, 556, 70},
                                                      {SeqCell::genOctaveHigh, 628, 72},
                                                      {SeqCell::genKeep, 702, 106},
                                                      {SeqCell::genRun, 810, 82},
                                                      {SeqCell::genNext, 894, 68},
                                                      {SeqCell::genClose, 964, 30}}};

// The order of the rows is also the painting order and the hit-test order. kSeqRowCount must equal
// the number of rows written here: fewer writes would leave zeroed rows at the end, more would run
// past the array.
constexpr std::array<SeqRow, kSeqRowCount> buildTable() {
    std::array<SeqRow, kSeqRowCount> rows{};
    std::size_t n = 0;
    for (int i = 0; i < kBankPatterns; ++i)
        rows[n++] = {SeqCell::pattern, static_cast<std::int8_t>(i), {38.0 + 27 * i, kStripY, 24, kStripH}};
    rows[n++] = {SeqCell::length, 0, {486, kStripY, 60, kStripH}};
    rows[n++] = {SeqCell::mode, 0, {554, kStripY, 66, kStripH}};
    rows[n++] = {SeqCell::stepLength, 0, {628, kStripY, 66, kStripH}};
    rows[n++] = {SeqCell::swing, 0, {702, kStripY, 60, kStripH}};
    rows[n++] = {SeqCell::transpose, 0, {770, kStripY, 66, kStripH}};
    rows[n++] = {SeqCell::menu, 0, {880, kStripY, 118, kStripH}};
    for (int i = 0; i < kPatternSteps; ++i) {
        const double x = columnX(i);
        const auto idx = static_cast<std::int8_t>(i);
        rows[n++] = {SeqCell::key, idx, {x, kKeyY, kColumnW, kKeyH}};
        rows[n++] = {SeqCell::octave, idx, {x, kOctaveY, kColumnW, kOctaveH}};
        rows[n++] = {SeqCell::gate, idx, {x, kGateY, kColumnW, kGateH}};
        rows[n++] = {SeqCell::accent, idx, {x, kAccentY, kColumnW, kToggleH}};
        // Slide has to stay the last cell of its column, because its painting also dims the whole
        // column past the pattern's length. A cell added after it would be drawn over the dimming.
        rows[n++] = {SeqCell::slide, idx, {x, kSlideY, kColumnW, kToggleH}};
    }
    for (const GenCell& g : kGenCells) rows[n++] = {g.cell, 0, {g.x, kGenY, g.w, kGenH}};
    return rows;
}

// Both edges count as inside, so rectangles that touch would share a border; hitSeqRow then takes
// the one that comes first in the table.
bool inside(const Rect& r, Point p) { return p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h; }

// Relies on the enum's order: the generator's cells must stand from genSeed to the end. A page
// cell declared after genSeed would vanish from hit testing while the generator is closed.
bool generatorCell(SeqCell c) { return c >= SeqCell::genSeed; }


// A choice parameter as an index counted from 0, ready for the name tables and for comparing with
// a row's index.
int seqChoice(const SeqPageHost& host, int id) { return choiceIndex(id, host.value(id)); }
// The host keeps normalized values; this gives the parameter's own units, such as percent for
// swing or semitones for transpose.
double seqPlain(const SeqPageHost& host, int id) { return toPlain(id, safeNormalized(host.value(id))); }

// The click cycle NOTE, TIE, REST and back to NOTE; the default takes REST and a value outside the
// enum alike.
StepGate nextGate(StepGate g) {
    switch (g) {
        case StepGate::note: return StepGate::tie;
        case StepGate::tie: return StepGate::rest;
        default: return StepGate::note;
    }
}

// A paint gesture's state into one step: only the field its row shows.
void paintInto(Step& s, SeqCell cell, const Step& paint) {
    if (cell == SeqCell::gate) s.gate = paint.gate;
    if (cell == SeqCell::accent) s.accent = paint.accent;
    if (cell == SeqCell::slide) s.slide = paint.slide;
}

// Unlike hitSeqRow this always gives a column: x = 157 gives floor(119 / 60) = 1, a point left of
// the grid gives 0, and one to the right gives the last step. A paint drag can therefore leave the
// grid without producing a bad index.
int columnAt(double x) {
    return std::clamp(static_cast<int>(std::floor((x - kColumnX) / kColumnPitch)), 0, kPatternSteps - 1);
}

// Zero gets no sign, and a negative number brings its own: 3 becomes "+3", 0 stays "0", -3 stays
// "-3".
std::string signedText(int v) { return (v > 0 ? "+" : "") + std::to_string(v); }

const char* scaleName(GenScale s) {
    switch (s) {
        case GenScale::minor: return "MINOR";
        case GenScale::phrygian: return "PHRYGIAN";
        case GenScale::dorian: return "DORIAN";
        case GenScale::harmonicMinor: return "HARMONIC MINOR";
        case GenScale::chromatic: break;
    }
    return "CHROMATIC";
}

// The enum names what is kept, the label what is written anew, so the two read as opposites:
// keeping the rhythm shows as NOTES ONLY.
const char* keepName(GenKeep k) {
    switch (k) {
        case GenKeep::rhythm: return "NOTES ONLY";
        case GenKeep::notes: return "RHYTHM ONLY";
        case GenKeep::nothing: break;
    }
    return "NOTES + RHYTHM";
}

// Moves one setting by a signed number of steps; clicks, drags and the wheel all come through
// here. Seed, scale and keep wrap round, percentages and octaves stop at their limits, and the
// button cells fall to the default and change nothing. Shift matters only to the percentages.
void stepGenerator(GenSettings& g, SeqCell cell, int steps, bool shift) {
    switch (cell) {
        // Unsigned arithmetic, so a negative step works and the seed wraps: one step down from 0
        // gives 4294967295.
        case SeqCell::genSeed: g.seed = static_cast<std::uint32_t>(g.seed + static_cast<std::uint32_t>(steps)); break;
        // The remainder of a negative number is negative in C++, so the count is added and the
        // remainder taken again. For keep, with its 3 values, one step down from 0 goes -1, then
        // 2, the last value.
        case SeqCell::genScale:
            g.scale = static_cast<GenScale>(((static_cast<int>(g.scale) + steps) % kGenScaleCount + kGenScaleCount) %
                                            kGenScaleCount);
            break;
        case SeqCell::genDensity: g.densityPercent = std::clamp(g.densityPercent + steps * (shift ? 1 : 5), 0, 100); break;
        case SeqCell::genAccent: g.accentPercent = std::clamp(g.accentPercent + steps * (shift ? 1 : 5), 0, 100); break;
        case SeqCell::genSlide: g.slidePercent = std::clamp(g.slidePercent + steps * (shift ? 1 : 5), 0, 100); break;
        // Low may not exceed high, so the bound being moved pushes the other along: with both at
        // 0, a step up of low gives 1 and 1. genOctaveHigh does the same downwards.
        case SeqCell::genOctaveLow:
            g.octaveLow = std::clamp(g.octaveLow + steps, -2, 2);
            g.octaveHigh = std::max(g.octaveHigh, g.octaveLow);
            break;
        case SeqCell::genOctaveHigh:
            g.octaveHigh = std::clamp(g.octaveHigh + steps, -2, 2);
            g.octaveLow = std::min(g.octaveLow, g.octaveHigh);
            break;
        case SeqCell::genKeep: g.keep = static_cast<GenKeep>(((static_cast<int>(g.keep) + steps) % 3 + 3) % 3); break;
        default: break;
    }
}

// Replaces the selected pattern. The existing one is passed in as well, since the keep setting can
// hold on to its rhythm or its notes. An old notice is cleared first, as it would otherwise go on
// hiding the help line.
void runGenerator(SeqPageState& state, SeqPageHost& host) {
    state.notice.clear();
    host.setPattern(state.selected, generatePattern(host.pattern(state.selected), state.generator));
}

SeqOutcome redraw() { return {true, SeqRequest::none}; }

}  // namespace

// hoverRow and pressRow in the page's state are indices into this table, with -1 for none.
const std::array<SeqRow, kSeqRowCount> seqPageTable = buildTable();

// The whole column from the step number down to the end of the slide cell: 645 + 22 - 498 = 169
// points high. Used to dim steps past the length.
Rect seqColumn(int step) { return {columnX(step), 498, kColumnW, kSlideY + kToggleH - 498}; }
// The strip between the step number and the key cell, inset by 4 points on each side; it ends at
// 519, above the keys at 523.
Rect seqLight(int step) { return {columnX(step) + 4, 515, kColumnW - 8, 4}; }

const char* seqCommandTitle(SeqCommand c) {
    switch (c) {
        case SeqCommand::copy: return "COPY";
        case SeqCommand::paste: return "PASTE";
        case SeqCommand::clear: return "CLEAR";
        case SeqCommand::shiftLeft: return "SHIFT \u2190";
        case SeqCommand::shiftRight: return "SHIFT \u2192";
        case SeqCommand::reverse: return "REVERSE";
        case SeqCommand::transposeUp: return "TRANSPOSE +";
        case SeqCommand::transposeDown: return "TRANSPOSE \u2212";
        case SeqCommand::generate: return "GENERATE\u2026";
        case SeqCommand::exportMidi: return "Export pattern as MIDI file\u2026";
        case SeqCommand::importMidi: return "Import MIDI file\u2026";
    }
    return "";
}

// Keys run from 0 to 12, where 12 is the C above, written "C+". Clamping keeps an out-of-range key
// from reading past the table.
const char* seqKeyName(int key) {
    static constexpr std::array<const char*, 13> names{"C", "C#", "D", "D#", "E", "F", "F#",
                                                       "G", "G#", "A", "A#", "B", "C+"};
    return names[static_cast<std::size_t>(std::clamp(key, 0, 12))];
}

// Returns the table index of the first cell under the point, or -1 for a gap or empty ground.
int hitSeqRow(const SeqPageState& state, Point p) {
    for (int i = 0; i < kSeqRowCount; ++i) {
        const SeqRow& row = seqPageTable[static_cast<std::size_t>(i)];
        // The closed generator's cells are still in the table, so without this skip a click on the
        // hint text at the bottom would run or change the generator unseen.
        if (generatorCell(row.cell) && !state.generatorOpen) continue;
        if (inside(row.r, p)) return i;
    }
    return -1;
}

// While a gesture is open its unsaved copy is shown, so edits appear during the drag although the
// host still holds the old pattern. A reference to the working copy is valid only until mouse up
// resets it.
const Pattern& shownPattern(const SeqPageState& state, const SeqPageHost& host) {
    return state.working ? *state.working : host.pattern(state.selected);
}

std::string seqHelpLine(const SeqPageState& state) {
    // A notice wins over the hover text and stays until a pattern edit, a generator run or a
    // successful import clears it, so that a failed import remains readable while the pointer
    // moves.
    if (!state.notice.empty()) return state.notice;
    if (state.hoverRow < 0 || state.hoverRow >= kSeqRowCount)
        return "SEQUENCER: set MODE to HOST or KEY to play. Click a step's cells; drag along a row to paint.";
    switch (seqPageTable[static_cast<std::size_t>(state.hoverRow)].cell) {
        case SeqCell::pattern: return "Click to edit this pattern and play it next. The dot marks the one that plays.";
        case SeqCell::length: return "Steps the pattern plays, 1 to 16. Drag up/down or turn the wheel.";
        case SeqCell::mode: return "Seq mode: OFF plays host notes, HOST follows the transport, KEY plays while a key is held.";
        case SeqCell::stepLength: return "Seq step: the length of one step. Click or turn the wheel.";
        case SeqCell::swing: return "Seq swing: 50% straight, 66% triplet feel. Drag up/down. Shift for fine adjustment.";
        case SeqCell::transpose: return "Seq transpose in semitones. Drag up/down or turn the wheel. Double-click to reset.";
        case SeqCell::menu: return "Copy, paste, clear, shift, reverse, transpose, GENERATE and MIDI files.";
        case SeqCell::key: return "Drag up/down or turn the wheel to set the note. Double-click resets it to C.";
        case SeqCell::octave: return "Octave -2 to +2. Click to cycle; the wheel steps.";
        case SeqCell::gate: return "NOTE plays, TIE holds the note before, REST is silent. Click to cycle; drag to paint.";
        case SeqCell::accent: return "ACCENT: velocity 127, for filter and volume accent. Click; drag along the row to paint.";
        case SeqCell::slide: return "SLIDE glides into the next NOTE. Click; drag along the row to paint.";
        case SeqCell::genSeed: return "The seed: the same seed and settings always make the same line. Wheel or drag.";
        case SeqCell::genRun: return "Write a line from these settings into the pattern. One undo step.";
        case SeqCell::genNext: return "The next seed, and a new line from it.";
        case SeqCell::genClose: return "Close the generator.";
        case SeqCell::genKeep: return "NOTES ONLY keeps the rhythm; RHYTHM ONLY keeps the notes.";
        default: return "Click to change, or turn the wheel. Shift for fine steps.";
    }
}

void paintSequencerButton(Canvas& canvas, const Palette& pal, bool shown, bool hovered) {
    canvas.fillRect(kSeqButton, shown || hovered ? kSelectedFill : pal.panel);
    if (shown) canvas.fillRect({kSeqButton.x, kSeqButton.y + kSeqButton.h - 3, kSeqButton.w, 3}, pal.orange);
    canvas.drawText("SEQUENCER", true, true, kSeqButton, 11, shown ? pal.text : pal.orange);
}

// Walks the table once and draws each row by its kind. Nothing is changed here: the pattern comes
// from shownPattern and the parameters are read from the host at each call.
void paintSequencerPage(Canvas& canvas, const Palette& pal, const SeqPageState& state, const SeqPageHost& host) {
    canvas.drawSectionFrame("SEQUENCER", "14", kSeqPageArea, pal.orange);
    const Pattern& p = shownPattern(state, host);
    // Guards the dimming and the number shown against a stored length outside 1 to kPatternSteps.
    const int length = std::clamp(p.length, 1, kPatternSteps);
    const int mode = seqChoice(host, kSeqMode);
    const int playing = seqChoice(host, kSeqPattern);
    // A step light alone is not enough: with the mode at 0, OFF, a leftover position neither
    // lights a step nor turns the playing dot green.
    const bool running = state.lightStep >= 0 && mode != 0;
    auto caption = [&](const char* text, const Rect& r) {
        canvas.drawText(text, false, true, {r.x - 4, r.y - 18, r.w + 8, 16}, 9, pal.dimText);
    };
    auto box = [&](const Rect& r, const std::string& text, bool hovered, const Color& colour) {
        canvas.fillRect(r, hovered ? kSelectedFill : kBoxFill);
        canvas.drawText(text, true, true, r, 10, colour);
    };

    for (int i = 0; i < kSeqRowCount; ++i) {
        const SeqRow& row = seqPageTable[static_cast<std::size_t>(i)];
        const bool hovered = state.hoverRow == i;
        const Rect& r = row.r;
        switch (row.cell) {
            case SeqCell::pattern: {
                const bool selected = row.index == state.selected;
                canvas.fillRect(r, selected ? kSelectedFill : hovered ? kBoxFill : pal.panel);
                if (selected) canvas.fillRect({r.x, r.y + r.h - 3, r.w, 3}, pal.orange);
                canvas.drawText(std::to_string(row.index + 1), true, true, r, 9, selected ? pal.text : pal.dimText);
                // The playing pattern comes from the parameter and the selected one from the
                // page's state, so the dot and the highlight can sit on different cells.
                if (row.index == playing)
                    canvas.fillEllipse({r.x + r.w - 7, r.y + 2, 5, 5}, running ? pal.green : pal.dimText);
                break;
            }
            case SeqCell::length:
                caption("LENGTH", r);
                box(r, std::to_string(length), hovered, pal.text);
                break;
            case SeqCell::mode:
                caption("MODE", r);
                box(r, seqModeNames[static_cast<std::size_t>(mode)], hovered, mode == 0 ? pal.dimText : pal.orange);
                break;
            case SeqCell::stepLength:
                caption("STEP", r);
                box(r, seqStepNames[static_cast<std::size_t>(seqChoice(host, kSeqStep))], hovered, pal.text);
                break;
            case SeqCell::swing:
                caption("SWING", r);
                box(r, std::to_string(static_cast<int>(std::lround(seqPlain(host, kSeqSwing)))) + "%", hovered,
                    pal.text);
                break;
            case SeqCell::transpose:
                caption("TRANSPOSE", r);
                box(r, signedText(static_cast<int>(std::lround(seqPlain(host, kSeqTranspose)))) + " st", hovered,
                    pal.text);
                break;
            case SeqCell::menu:
                canvas.fillRect(r, hovered ? kSelectedFill : pal.panel);
                canvas.strokePolyline({pal.line, 1, 0}, {{r.x, r.y}, {r.x + r.w, r.y}, {r.x + r.w, r.y + r.h},
                                                         {r.x, r.y + r.h}, {r.x, r.y}});
                canvas.drawText("PATTERN \u25be", true, true, r, 10, pal.orange);
                break;
            case SeqCell::key: {
                const Step& s = p.steps[static_cast<std::size_t>(row.index)];
                const bool lit = running && state.lightStep == row.index;
                // The first step of each group of four, numbers 1, 5, 9 and 13, is drawn brighter.
                canvas.drawText(std::to_string(row.index + 1), false, true, {r.x, 499, r.w, 14}, 9,
                                row.index % 4 == 0 ? pal.text : pal.dimText);
                canvas.fillRect(seqLight(row.index), lit ? pal.green : pal.line);
                canvas.fillRect(r, hovered ? kSelectedFill : kWell);
                // A rest still shows its key, only dimmed, since the key is kept in the step and
                // returns with NOTE. A tie shows "~" instead.
                const bool sounds = s.gate == StepGate::note;
                canvas.drawText(s.gate == StepGate::tie ? "~" : seqKeyName(s.key), true, true, r, 15,
                                sounds ? pal.text : pal.dimText);
                break;
            }
            case SeqCell::octave: {
                const Step& s = p.steps[static_cast<std::size_t>(row.index)];
                box(r, "OCT " + (s.octave == 0 ? std::string("0") : signedText(s.octave)), hovered,
                    s.gate == StepGate::note ? pal.text : pal.dimText);
                break;
            }
            case SeqCell::gate: {
                const StepGate g = p.steps[static_cast<std::size_t>(row.index)].gate;
                box(r, g == StepGate::note ? "NOTE" : g == StepGate::tie ? "TIE" : "REST", hovered,
                    g == StepGate::note ? pal.green : g == StepGate::tie ? pal.text : pal.dimText);
                break;
            }
            case SeqCell::accent:
            case SeqCell::slide: {
                const Step& s = p.steps[static_cast<std::size_t>(row.index)];
                const bool accent = row.cell == SeqCell::accent;
                const bool on = accent ? s.accent : s.slide;
                const Color lit = accent ? pal.orange : pal.green;
                canvas.fillRect(r, on ? lit : hovered ? kSelectedFill : kBoxFill);
                canvas.drawText(accent ? "ACCENT" : "SLIDE", true, true, r, 9, on ? pal.background : pal.dimText);
                // Past the length the column is dimmed, once, after its last cell.
                if (!accent && row.index >= length)
                    canvas.fillRect(seqColumn(row.index), Color{pal.panel.r, pal.panel.g, pal.panel.b, 0.7});
                break;
            }
            // The generator's rows come here; while the panel is closed they draw nothing, and the
            // hint line below takes their place.
            default: {
                if (!state.generatorOpen) break;
                const GenSettings& g = state.generator;
                std::string text;
                Color colour = pal.text;
                switch (row.cell) {
                    case SeqCell::genSeed: text = "SEED " + std::to_string(g.seed); break;
                    case SeqCell::genScale: text = scaleName(g.scale); break;
                    case SeqCell::genDensity: text = "DENSITY " + std::to_string(g.densityPercent) + "%"; break;
                    case SeqCell::genAccent: text = "ACCENT " + std::to_string(g.accentPercent) + "%"; break;
                    case SeqCell::genSlide: text = "SLIDE " + std::to_string(g.slidePercent) + "%"; break;
                    case SeqCell::genOctaveLow: text = "LOW " + signedText(g.octaveLow); break;
                    case SeqCell::genOctaveHigh: text = "HIGH " + signedText(g.octaveHigh); break;
                    case SeqCell::genKeep: text = keepName(g.keep); break;
                    case SeqCell::genRun: text = "GENERATE"; colour = pal.orange; break;
                    case SeqCell::genNext: text = "NEXT"; colour = pal.orange; break;
                    default: text = "\u00d7"; break;
                }
                box(r, text, hovered, colour);
                break;
            }
        }
    }
    if (state.generatorOpen) {
        canvas.strokePolyline({pal.orange, 1, 0},
                              {{kSeqGeneratorPanel.x, kSeqGeneratorPanel.y},
                               {kSeqGeneratorPanel.x + kSeqGeneratorPanel.w, kSeqGeneratorPanel.y},
                               {kSeqGeneratorPanel.x + kSeqGeneratorPanel.w, kSeqGeneratorPanel.y + kSeqGeneratorPanel.h},
                               {kSeqGeneratorPanel.x, kSeqGeneratorPanel.y + kSeqGeneratorPanel.h},
                               {kSeqGeneratorPanel.x, kSeqGeneratorPanel.y}});
    } else {
        canvas.drawText(state.notice.empty() ? "Drag a note up/down or turn the wheel. Click OCT, NOTE, ACCENT and "
                                               "SLIDE; press and drag along a row to paint it."
                                             : state.notice,
                        false, true, {38, 680, 964, 22}, 10, state.notice.empty() ? pal.dimText : pal.orange);
    }
}

// Answers with a redraw only when the hovered row changes, so moving within one cell costs no
// painting.
SeqOutcome seqMouseMoved(SeqPageState& state, Point p) {
    const int row = hitSeqRow(state, p);
    if (row == state.hoverRow) return {};
    state.hoverRow = row;
    return redraw();
}

// Starts a gesture or carries out a click. The cases that leave pressRow set can be dragged
// afterwards; those that are finished set it to -1, which makes seqMouseDragged ignore the rest of
// the press.
SeqOutcome seqMouseDown(SeqPageState& state, SeqPageHost& host, const SeqPointer& e) {
    const int rowIndex = hitSeqRow(state, e.p);
    if (rowIndex < 0) return {};
    const SeqRow& row = seqPageTable[static_cast<std::size_t>(rowIndex)];
    const bool twice = e.clickCount >= 2;
    state.pressRow = rowIndex;
    state.pressY = e.p.y;
    state.lastColumn = row.index;
    state.valueDragged = false;
    // Copies the stored pattern before the first change. The edits that follow touch this copy
    // only, until seqMouseUp compares it with the stored one.
    auto startPattern = [&]() -> Pattern& {
        state.working = host.pattern(state.selected);
        return *state.working;
    };
    switch (row.cell) {
        case SeqCell::pattern:
            state.selected = row.index;
            state.pressRow = -1;
            // The parameter's plain value counts patterns from 1, the row from 0: the third cell
            // has index 2 and writes 3.0.
            host.editValue(kSeqPattern, toNormalized(kSeqPattern, row.index + 1.0));
            return redraw();
        case SeqCell::length: {
            Pattern& p = startPattern();
            state.pressValue = p.length;
            if (twice) p.length = kPatternSteps;
            return redraw();
        }
        case SeqCell::mode:
        case SeqCell::stepLength: {
            const int id = row.cell == SeqCell::mode ? kSeqMode : kSeqStep;
            const int count = row.cell == SeqCell::mode ? 3 : 4;
            state.pressRow = -1;
            // Cycles and wraps: with three modes, index 2 goes to (2 + 1) % 3 = 0. The wheel stops
            // at the ends instead.
            host.editValue(id, toNormalized(id, (seqChoice(host, id) + 1) % count));
            return redraw();
        }
        case SeqCell::swing:
            state.pressNormalized = safeNormalized(host.value(kSeqSwing));
            // A double-click resets at once and ends the gesture, so a slight movement before the
            // button is released does not start a drag from the old value.
            if (twice) {
                state.pressRow = -1;
                host.editValue(kSeqSwing, defaultNormalized(kSeqSwing));
            }
            return redraw();
        case SeqCell::transpose:
            state.pressValue = static_cast<int>(std::lround(seqPlain(host, kSeqTranspose)));
            if (twice) {
                state.pressRow = -1;
                host.editValue(kSeqTranspose, toNormalized(kSeqTranspose, 0.0));
            }
            return redraw();
        case SeqCell::menu:
            state.pressRow = -1;
            return {true, SeqRequest::patternMenu};
        case SeqCell::key: {
            Step& s = startPattern().steps[static_cast<std::size_t>(row.index)];
            state.pressValue = s.key;
            if (twice) s.key = 0;
            return redraw();
        }
        case SeqCell::octave: {
            Step& s = startPattern().steps[static_cast<std::size_t>(row.index)];
            // Wraps from +2 to -2, so five clicks come back to the start. The change sits in the
            // working copy and is stored on mouse up.
            s.octave = static_cast<std::int8_t>(s.octave >= 2 ? -2 : s.octave + 1);
            return redraw();
        }
        case SeqCell::gate:
        case SeqCell::accent:
        case SeqCell::slide: {
            Step& s = startPattern().steps[static_cast<std::size_t>(row.index)];
            // The pressed step decides what is painted, and the drag writes that same value into
            // the other columns instead of toggling each. Pressing on a step with accent off
            // paints accent on throughout, even over steps that already have it.
            state.paintStep = s;
            state.paintStep.gate = nextGate(s.gate);
            state.paintStep.accent = !s.accent;
            state.paintStep.slide = !s.slide;
            paintInto(s, row.cell, state.paintStep);
            return redraw();
        }
        case SeqCell::genSeed:
            // For the generator's draggable cells pressValue is not the setting itself but the
            // number of drag steps already applied, hence 0 at the press.
            state.pressValue = 0;
            if (twice) state.generator.seed = nextSeed(state.generator.seed);
            return redraw();
        case SeqCell::genDensity:
        case SeqCell::genAccent:
        case SeqCell::genSlide:
            state.pressValue = 0;
            return redraw();
        case SeqCell::genScale:
        case SeqCell::genOctaveLow:
        case SeqCell::genOctaveHigh:
        case SeqCell::genKeep:
            state.pressRow = -1;
            // A click cycles: past the top an octave comes round to the bottom.
            if (row.cell == SeqCell::genOctaveLow && state.generator.octaveLow >= 2)
                stepGenerator(state.generator, row.cell, -4, false);
            else if (row.cell == SeqCell::genOctaveHigh && state.generator.octaveHigh >= 2)
                stepGenerator(state.generator, row.cell, -4, false);
            else
                stepGenerator(state.generator, row.cell, 1, false);
            return redraw();
        case SeqCell::genRun:
            state.pressRow = -1;
            runGenerator(state, host);
            return redraw();
        case SeqCell::genNext:
            state.pressRow = -1;
            // The seed is advanced before the run, so the seed shown afterwards is the one that
            // made the line.
            state.generator.seed = nextSeed(state.generator.seed);
            runGenerator(state, host);
            return redraw();
        case SeqCell::genClose:
            state.pressRow = -1;
            state.generatorOpen = false;
            // The row under the pointer can no longer be hit once the panel is closed; keeping it
            // would leave its help text showing.
            state.hoverRow = -1;
            return redraw();
    }
    return {};
}

// Works from where the press began, not from the previous event. Rows without a drag of their own,
// such as octave, are ignored.
SeqOutcome seqMouseDragged(SeqPageState& state, SeqPageHost& host, const SeqPointer& e) {
    if (state.pressRow < 0) return {};
    const SeqRow& row = seqPageTable[static_cast<std::size_t>(state.pressRow)];
    const double per = e.shift ? kFinePointsPerStep : kPointsPerStep;
    // Up is positive because y grows downwards. 20 points up give 2.5 steps, rounded to 3; with
    // Shift 20 / 24 rounds to 1. The result is added to the value at the press, so bringing the
    // pointer back restores it.
    const int moved = static_cast<int>(std::lround((state.pressY - e.p.y) / per));
    switch (row.cell) {
        case SeqCell::key:
            if (state.working)
                state.working->steps[static_cast<std::size_t>(row.index)].key =
                    static_cast<std::int8_t>(std::clamp(state.pressValue + moved, 0, 12));
            return redraw();
        case SeqCell::length:
            // Only the count changes: the steps past it keep their contents, and lengthening the
            // pattern brings them back.
            if (state.working) state.working->length = std::clamp(state.pressValue + moved, 1, kPatternSteps);
            return redraw();
        case SeqCell::swing: {
            const double perPoint = e.shift ? kFineSwingPerPoint : kSwingPerPoint;
            host.dragValue(kSeqSwing, std::clamp(state.pressNormalized + (state.pressY - e.p.y) * perPoint, 0.0, 1.0));
            // Remembers that dragValue was called, so that seqMouseUp closes the drag with
            // endValueDrag; a press without movement needs no closing.
            state.valueDragged = true;
            return redraw();
        }
        case SeqCell::transpose:
            host.dragValue(kSeqTranspose, toNormalized(kSeqTranspose, std::clamp(state.pressValue + moved, -12, 12)));
            state.valueDragged = true;
            return redraw();
        case SeqCell::gate:
        case SeqCell::accent:
        case SeqCell::slide: {
            if (!state.working) return {};
            // Every column between the last one painted and the pointer's, so that a
            // fast drag leaves no gaps.
            const int to = columnAt(e.p.x);
            const int from = state.lastColumn;
            // Runs in either direction and includes both ends. From column 2 to column 6 it paints
            // 2, 3, 4, 5 and 6; repainting the first is harmless, as the same value is written.
            for (int c = std::min(from, to); c <= std::max(from, to); ++c)
                paintInto(state.working->steps[static_cast<std::size_t>(c)], row.cell, state.paintStep);
            state.lastColumn = to;
            return redraw();
        }
        case SeqCell::genSeed:
        case SeqCell::genDensity:
        case SeqCell::genAccent:
        case SeqCell::genSlide: {
            // Whole steps since the press, taken one at a time.
            const int steps = static_cast<int>(std::lround((state.pressY - e.p.y) / (e.shift ? 12.0 : 4.0)));
            if (steps == state.pressValue) return {};
            // Applies only the difference from what was already applied: 12 points up make 3
            // steps, and at 20 points the total is 5, so 2 more are taken. The fixed true makes a
            // percentage move by 1 per step; Shift slows the drag through the 12 points per step
            // above. Because differences are applied to a clamped value, turning back after
            // passing a limit changes it immediately.
            stepGenerator(state.generator, row.cell, steps - state.pressValue, true);
            state.pressValue = steps;
            return redraw();
        }
        default:
            return {};
    }
}

// Ends the gesture and stores its result. A click that finished on mouse down has pressRow at -1
// and no working copy, and returns straight away.
SeqOutcome seqMouseUp(SeqPageState& state, SeqPageHost& host) {
    if (state.pressRow < 0 && !state.working) return {};
    if (state.working) {
        // Copied out before the reset, so that by the time the host is told, shownPattern already
        // reads the host's pattern again.
        const Pattern changed = *state.working;
        state.working.reset();
        // A gesture that ends where it began, such as a key dragged up and back, makes no edit and
        // leaves the notice alone.
        if (!(changed == host.pattern(state.selected))) {
            state.notice.clear();
            host.setPattern(state.selected, changed);
        }
    }
    if (state.valueDragged) host.endValueDrag();
    state.valueDragged = false;
    state.pressRow = -1;
    return redraw();
}

SeqOutcome seqWheel(SeqPageState& state, SeqPageHost& host, Point p, int steps, bool shift) {
    const int rowIndex = hitSeqRow(state, p);
    // The wheel is ignored during a press: its edit goes straight to the host, and a working copy
    // taken earlier would overwrite it on mouse up.
    if (rowIndex < 0 || steps == 0 || state.pressRow >= 0) return {};
    const SeqRow& row = seqPageTable[static_cast<std::size_t>(rowIndex)];
    // Changes a copy and stores it only if it differs, so turning the wheel on at a limit, such as
    // key 12, sends no edit to the host.
    auto editStep = [&](auto change) {
        Pattern p2 = host.pattern(state.selected);
        change(p2);
        if (!(p2 == host.pattern(state.selected))) {
            state.notice.clear();
            host.setPattern(state.selected, p2);
        }
        return redraw();
    };
    const auto idx = static_cast<std::size_t>(row.index);
    switch (row.cell) {
        case SeqCell::key:
            return editStep([&](Pattern& q) {
                q.steps[idx].key = static_cast<std::int8_t>(std::clamp(q.steps[idx].key + steps, 0, 12));
            });
        case SeqCell::octave:
            return editStep([&](Pattern& q) {
                q.steps[idx].octave = static_cast<std::int8_t>(std::clamp(q.steps[idx].octave + steps, -2, 2));
            });
        case SeqCell::length:
            return editStep([&](Pattern& q) { q.length = std::clamp(q.length + steps, 1, kPatternSteps); });
        case SeqCell::mode:
        case SeqCell::stepLength:
        case SeqCell::transpose: {
            const int id = row.cell == SeqCell::mode ? kSeqMode : row.cell == SeqCell::stepLength ? kSeqStep : kSeqTranspose;
            const ParamSpec& spec = *paramSpec(id);
            // One wheel step is one choice or one semitone, held within the parameter's own
            // limits. Already at the limit, the value is unchanged and the host is not called.
            const double plain = std::clamp(seqPlain(host, id) + steps, spec.minPlain, spec.maxPlain);
            if (plain != seqPlain(host, id)) host.editValue(id, toNormalized(id, plain));
            return redraw();
        }
        case SeqCell::swing: {
            // In percent: 1 per step, or 0.25 with Shift. From 74.5 one step up stops at 75.
            const double plain = std::clamp(seqPlain(host, kSeqSwing) + steps * (shift ? 0.25 : 1.0), 50.0, 75.0);
            host.editValue(kSeqSwing, toNormalized(kSeqSwing, plain));
            return redraw();
        }
        default:
            // The pattern, menu, gate, accent and slide cells do not react to the wheel; the
            // generator's cells go on to stepGenerator with the real Shift state, so a percentage
            // moves by 5, or by 1 with Shift.
            if (!generatorCell(row.cell)) return {};
            stepGenerator(state.generator, row.cell, steps, shift);
            return redraw();
    }
}

// Carries out an item of the pattern menu on the stored pattern of the selected slot; a working
// copy is not consulted.
SeqOutcome seqCommand(SeqPageState& state, SeqPageHost& host, SeqCommand command) {
    const Pattern& p = host.pattern(state.selected);
    auto set = [&](const Pattern& q) {
        state.notice.clear();
        host.setPattern(state.selected, q);
        return redraw();
    };
    switch (command) {
        // The clipboard is a copy in the page's state, so it outlives later edits and can be
        // pasted into another pattern. Pasting before a copy was made does nothing.
        case SeqCommand::copy: state.clipboard = p; return {};
        case SeqCommand::paste: return state.clipboard ? set(*state.clipboard) : SeqOutcome{};
        case SeqCommand::clear: return set(clearPattern());
        case SeqCommand::shiftLeft: return set(shiftLeft(p));
        case SeqCommand::shiftRight: return set(shiftRight(p));
        case SeqCommand::reverse: return set(reversePattern(p));
        case SeqCommand::transposeUp: return set(transposePattern(p, 1));
        case SeqCommand::transposeDown: return set(transposePattern(p, -1));
        // Only opens the panel; the pattern stays as it is until GENERATE or NEXT is clicked.
        case SeqCommand::generate: state.generatorOpen = true; return redraw();
        // No file is touched here. The request goes back to the caller, which has to fetch or
        // store the bytes around seqImportMidi and seqExportMidi.
        case SeqCommand::exportMidi: return {false, SeqRequest::exportMidi};
        case SeqCommand::importMidi: return {false, SeqRequest::importMidi};
    }
    return {};
}

// Returns false with the reason in the notice when the bytes cannot be read as a pattern. The
// reading works on a local copy, so the stored pattern is unchanged after a failure.
bool seqImportMidi(SeqPageState& state, SeqPageHost& host, const std::vector<std::uint8_t>& bytes) {
    Pattern p = host.pattern(state.selected);
    std::string error;
    // Note times are converted with the step length set at this moment, so the same file can give
    // another pattern under another step setting. The export uses the same parameter.
    const double stepBeats = seqStepBeats[static_cast<std::size_t>(seqChoice(host, kSeqStep))];
    if (!patternFromMidiFile(bytes, stepBeats, p, error)) {
        state.notice = error;
        return false;
    }
    state.notice.clear();
    host.setPattern(state.selected, p);
    return true;
}

// Writes the selected pattern as stored; changes of a gesture still in progress are not included.
std::vector<std::uint8_t> seqExportMidi(const SeqPageState& state, const SeqPageHost& host, double bpm) {
    const double stepBeats = seqStepBeats[static_cast<std::size_t>(seqChoice(host, kSeqStep))];
    return patternToMidiFile(host.pattern(state.selected), bpm, stepBeats);
}

// To be called repeatedly with the position parameter's value; returns true only when the lit step
// changed, so the caller can repaint just then.
bool seqPollPosition(SeqPageState& state, double positionNormalized) {
    // The plain position counts steps from 1, with 0 for no step: 5 lights index 4, and 0 gives
    // -1, which the painting takes as not running.
    const int step = static_cast<int>(std::lround(toPlain(kSeqPosition, safeNormalized(positionNormalized)))) - 1;
    if (step == state.lightStep) return false;
    state.lightStep = step;
    return true;
}

}  // namespace velk
