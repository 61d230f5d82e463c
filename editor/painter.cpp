/*
 * Draws the editor panel in fixed logical coordinates, with PanelTransform fitting them to the
 * size of the view. paintPanel is the entry: it sets the transform, fills the background, then
 * paints the parts that stay on every page, the tab strip, the content of the current page, the
 * controls and the help line. Later drawing covers earlier drawing, so the order of those calls
 * matters. What is shown comes from the model at each call, and the tables of tab titles, section
 * frames and page captions all go by the same page numbers.
 */
#include "editor/painter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "controller/controller.h"
#include "controller/preset_labels.h"
#include "editor/painter_parts.h"

namespace velk {

namespace {

constexpr const char* kDefaultHelp = "Drag up/down. Shift for fine adjustment. Double-click to reset.";

// The help text of a parameter, shown after its name while the pointer is over it.
const char* parameterHelp(int id) {
    // The cases are parameter ids, the same numbers that index soundParams, not layout rows.
    // Parameters with the same role share a text, and an id without a case gets the general mouse
    // hint. A new parameter therefore shows that hint until it is given a case here.
    switch (id) {
        case 0: return "Click to choose a waveform. SAW DOWN is a descending ramp.";
        case 6: return "Filter envelope decay; separate from amplitude DECAY.";
        case 7: return "Velocity above 89 / 127 adds filter and volume accent.";
        case 8: case 9: return "Overlap MIDI notes for legato slides.";
        case 11: return "Fade after note-off or sustain pedal release. Editing enables ADSR.";
        case 14: case 17: case 21: case 24: return "0% = dry signal; 100% = effect only.";
        case 18: return "Used in FREE mode. SYNC follows the host tempo.";
        case 19: return "3/4 = 3 beats. D = dotted. T = triplet. FREE uses milliseconds.";
        case 32: return "0%: centred repeats. 100%: alternating left/right.";
        case 35: case 36: return "Enable FILTERS to shape the repeats and feedback.";
        case 38: return "Turns down echoes while the dry sound plays.";
        case 44: return "AUTO keeps the original decay. Turn up for a time in seconds.";
        case 47: case 48: return "At zero the filter is OFF. Filters affect only the wet signal.";
        case 51: return "0%: late reverb tail. 100%: early reflections.";
        case 52: return "-3 to +3 octaves. Transposes the main oscillator and sub together.";
        case 53: return "Time to reach full volume. Editing enables ADSR.";
        case 54: return "Time from the peak to the SUSTAIN level. Editing enables ADSR.";
        case 55: return "Held volume, not a duration. 0% gives a plucked envelope.";
        case 56: return "CLASSIC preserves the original contour. ADSR enables the four stages.";
        case 57:
            return "Automate this knob: filter, envelope and drive rise together. 0% = original preset. Orange "
                   "arcs show the change.";
        case 58:
            return "0%: collapse the wet scene. 100%: original in M/S, delayed stereo in Haas. Above 100%: widen "
                   "the upper band.";
        case 59:
            return "Move the complete stereo sound left or right. The other channel is crossfed, not discarded.";
        case 60: return "Near to far: softer highs, a quieter direct sound and short early reflections.";
        case 61: return "0%: original sound. 100%: full spatializer. Independent of delay and reverb.";
        case 62:
            return "M/S SAFE keeps the mid signal when widening. HAAS adds short L/R delays; audition with MONO "
                   "CHECK.";
        case 63: case 64:
            return "0-30 ms per channel in HAAS mode. Different times create width; the low band stays "
                   "undelayed.";
        case 65:
            return "Click to sum the final output to mono, including dry/wet and all effects. Switch OFF to return "
                   "to stereo.";
        case 66: case 70: return "Free-running modulation speed in Hz. Slower rates create long evolving sweeps.";
        case 67: return "Width of the six-stage phaser sweep.";
        case 68: case 72:
            return "Resonance of the effect. Negative flanger feedback gives a different comb-filter colour.";
        case 69: case 73: case 79:
            return "Main effect amount: 0% bypass, 100% full effect. Automate this knob for a simple transition.";
        case 71: return "Sweep depth in milliseconds, above a fixed 1 ms minimum delay.";
        case 74: return "Signals above this level are compressed; 6 dB soft knee.";
        case 75: return "1:1 leaves dynamics unchanged. Higher ratios compress more strongly.";
        case 76: case 77: return "Response time of the stereo-linked peak detector.";
        case 78: return "Output gain of the compressed signal, before the dry/wet blend.";
        case 80: return "Length of one pattern step. Synced to host tempo and song position; T = triplet.";
        case 81: return "Main gator amount: 0% original, 100% rhythmic cuts. Automate one knob.";
        case 82: return "Percentage of each active step that stays open.";
        case 83: return "Edge smoothing in milliseconds. Higher values soften the rhythmic cuts.";
        case 84: return "An eight-step pattern: pulse, offbeat, trance or broken.";
        default: return kDefaultHelp;
    }
}

// helpLine indexes this array directly with model.hoverBar, so the order must follow the kBar
// constants from kBarSaveAs to kBarName.
constexpr std::array<const char*, 5> kBarHelp{
    "",
    "SAVE AS: choose a name. The default folder appears in USER PRESETS. * = modified since saving.",
    "LOAD: open an Orvane .velkpreset file from any folder.",
    "FOLDER: open your user preset folder to rename, copy, back up or remove files.",
    "Click the name for FACTORY / USER PRESETS. Arrows browse both banks. * = modified since saving.",
};

// The position is the page number: the order must match the cases in sectionFrames and
// paintTabContent, or a tab would open a page under another title. tabText replaces entry 4 while
// the mono check is on.
constexpr std::array<const char*, kTabCount> kTabTexts{"AMP ENVELOPE", "CRUSH / DIST", "DELAY / ECHO", "REVERB",
                                                       "SPATIALIZER",  "PHASER / FLANGER", "COMPRESSOR", "GATOR"};

// Colours the underline of the selected tab like the frames of its page: 1, 5, 6 and 7 are the
// pages whose frames sectionFrames marks orange. Change both together.
bool orangeTab(int page) { return page == 1 || page >= 5; }

void dimCentred(Canvas& canvas, const EditorModel& model, const char* text, const Rect& r, double size) {
    canvas.drawText(text, false, true, r, size, model.palette.dimText);
}

// Paints the preset title, the two browse arrows, the bank label and the three file buttons. The
// title's box ends at 494 + 306 = 800, which keeps it clear of the left arrow at 814.
void paintPresetBar(Canvas& canvas, EditorModel& model) {
    const Palette& pal = model.palette;
    Controller& controller = model.controller();
    canvas.fillRect({478, 26, 401, 43}, pal.panel);
    canvas.drawText(controller.presetTitle(), true, false, {494, 26, 306, 43}, 14, pal.green);
    canvas.drawText("<", true, true, {814, 26, 28, 43}, 19, pal.text);
    canvas.drawText(">", true, true, {846, 26, 28, 43}, 19, pal.text);
    canvas.drawText(bankLabel(controller.soundValues(), controller.rememberedUserPreset()), false, false,
                    {478, 74, 138, 20}, 10, pal.dimText);
    struct Button {
        int element;
        Rect r;
        const char* text;
        Color colour;
    };
    for (const Button& b : {Button{kBarSaveAs, {620, 74, 104, 21}, "SAVE AS...", pal.green},
                            Button{kBarLoad, {734, 74, 64, 21}, "LOAD...", pal.text},
                            Button{kBarFolder, {809, 74, 70, 21}, "FOLDER", pal.text}}) {
        // Only these three buttons light up under the pointer; hovering over the preset name
        // changes just the help line.
        canvas.fillRect(b.r, model.hoverBar == b.element ? kSelectedFill : pal.panel);
        canvas.drawText(b.text, true, true, b.r, 10, b.colour);
    }
}

// Paints the three sections that stay on view whatever tab is open, which sectionFrames returns
// for the page number -1. The captions come after the frames so that they lie on top.
void paintFixedSections(Canvas& canvas, const EditorModel& model) {
    const Palette& pal = model.palette;
    for (const SectionFrame& s : sectionFrames(-1))
        canvas.drawSectionFrame(s.title, s.number, s.frame, s.orange ? pal.orange : pal.green);
    dimCentred(canvas, model, "24 dB / oct", {574, 115, 165, 22}, 10);
    canvas.drawText("FILTER / BITE / DRIVE", true, true, {808, 308, 202, 20}, 10, pal.orange);
    dimCentred(canvas, model, "One lane. A full transformation.", {808, 333, 202, 18}, 10);
    dimCentred(canvas, model, "VELOCITY  >  ACCENT", {42, 313, 267, 19}, 10);
    dimCentred(canvas, model, "OVERLAPPING NOTES  >  GLIDE", {42, 335, 267, 19}, 10);
}

void paintTabStrip(Canvas& canvas, const EditorModel& model) {
    const Palette& pal = model.palette;
    for (int i = 0; i < kTabCount; ++i) {
        // Tabs are 121 wide and start every 125 points, which leaves gaps of 4. Tab 7 starts at 22
        // + 875 = 897 and ends at 1018, flush with the right edge of the section frames.
        const double x = 22 + 125 * i;
        // While the sequencer page is open none of the tabs 0 to 7 is selected, as kSequencerPage
        // is a page number of its own.
        const bool selected = i == model.page;
        canvas.fillRect({x, 386, 121, 35}, selected ? kSelectedFill : pal.panel);
        // The marker fills the lowest 3 points of the tab, from 418 to 421, where the tab's own
        // fill ends (386 + 35).
        if (selected)
            canvas.fillRect({x, 418, 121, 3}, orangeTab(i) ? pal.orange : pal.green);
        canvas.drawText(tabText(model, i), true, true, {x, 386, 121, 35}, 10, selected ? pal.text : pal.dimText);
    }
}

// Draws the chosen pattern as eight cells, with the lit part of an active cell as wide as the gate
// is long. Both values are read from the model at each paint, so the drawing follows automation
// once a repaint is asked for.
void paintGatorPattern(Canvas& canvas, const EditorModel& model) {
    // Bit k - 1 is step k: PULSE, OFFBEAT, TRANCE, BROKEN.
    constexpr std::array<unsigned, 4> masks{255, 170, 221, 181};
    // Maps a normalized value to the nearest of four patterns: 0.34 gives 1.02 and so pattern 1,
    // while 0.5 gives 1.5, which std::round takes away from zero to pattern 2. The result indexes
    // masks unchecked, so it relies on clampedValue staying within 0 to 1.
    const int pattern = static_cast<int>(std::round(3 * clampedValue(model, kGatorPattern)));
    const double gate = clampedValue(model, kGatorLength);
    // The gate length in percent of a step (5 to 95) applied to a 44-point cell.
    const double lit = 44 * static_cast<float>(gate * 90 + 5) * 0.01;
    // Cells start every 53 points and are 44 wide: the first runs from 53 to 97, the eighth from
    // 424 to 468, which stays left of the dividing line at 498. With a gate value of 0.5 the lit
    // part is 44 * 50 * 0.01 = 22 points, half a cell.
    for (int k = 1; k <= 8; ++k) {
        const double x = 53 * k;
        canvas.fillRect({x, 535, 44, 67}, kWell);
        // Mask 170 has bits 1, 3, 5 and 7 set, so steps 2, 4, 6 and 8 light up; 221 leaves out
        // steps 2 and 6. A silent step keeps the empty well drawn before, and each step shows its
        // number either way.
        if (masks[static_cast<std::size_t>(pattern)] & (1u << (k - 1)))
            canvas.fillRect({x, 535, lit, 67}, model.palette.orange);
        dimCentred(canvas, model, std::to_string(k).c_str(), {x, 607, 44, 18}, 10);
    }
}

// Paints the frames of the current page first, then its captions and preview drawings over them.
// The knobs and boxes are not drawn here; paintPanel calls paintControls for them afterwards. A
// page that gains a section needs its frame in sectionFrames and its captions here.
void paintTabContent(Canvas& canvas, const EditorModel& model) {
    const Palette& pal = model.palette;
    for (const SectionFrame& s : sectionFrames(model.page))
        canvas.drawSectionFrame(s.title, s.number, s.frame, s.orange ? pal.orange : pal.green);
    switch (model.page) {
        // The mode is a normalized value used as a switch, with 0.5 and above meaning ADSR. The
        // spatializer page reads its HAAS mode the same way.
        case 0: {
            dimCentred(canvas, model,
                       model.value(kAmpMode) >= 0.5 ? "ADSR shapes volume; FILTER DECAY stays independent."
                                                    : "CLASSIC preserves old sounds. Turn an ADSR knob to activate.",
                       {428, 443, 529, 28}, 11);
            paintEnvelopePreview(canvas, model);
            canvas.fillRect({498, 490, 1, 202}, pal.line);
            dimCentred(canvas, model, "Fade in", {503, 623, 110, 30}, 10);
            dimCentred(canvas, model, "Peak to sustain", {633, 623, 110, 30}, 10);
            dimCentred(canvas, model, "Held level", {763, 623, 110, 30}, 10);
            dimCentred(canvas, model, "Fade after note-off", {893, 623, 110, 30}, 10);
            dimCentred(canvas, model, "LEGATO keeps the envelope across overlapping notes.", {517, 686, 475, 20}, 10);
            break;
        }
        case 1:
            dimCentred(canvas, model, "Lower bits and reduce the sample rate for digital grit.", {49, 660, 440, 24},
                       11);
            dimCentred(canvas, model, "Drive adds harmonics. Tone shapes the distorted signal.", {550, 660, 445, 24},
                       11);
            break;
        case 2:
            // Choice 9 is the combined sync index that syncChoiceTitle names 3/4 with its beat
            // count; if the list of choices shifts, this number must shift with it.
            dimCentred(canvas, model,
                       model.delaySyncChoice() == 9 ? "3/4 = THREE QUARTER-NOTE BEATS" : "SYNC follows the host tempo",
                       {580, 443, 365, 28}, 11);
            break;
        case 3:
            dimCentred(canvas, model, "ROOM / HALL / PLATE  -  DECAY: AUTO or seconds", {420, 443, 520, 28}, 11);
            break;
        case 4: {
            // Read once, so that the three captions that depend on the mode agree within one
            // paint.
            const bool haas = model.value(kSpatialMode) >= 0.5;
            dimCentred(canvas, model,
                       haas ? "HAAS: short L/R delays / check the mono sound"
                            : "M/S SAFE: preserve the centre / widen the upper band",
                       {394, 443, 562, 28}, 11);
            paintStereoField(canvas, model);
            canvas.fillRect({498, 490, 1, 212}, pal.line);
            dimCentred(canvas, model, haas ? "Independent delays / 0-30 ms" : "Haas delays inactive in M/S SAFE",
                       {507, 703, 235, 16}, 9);
            dimCentred(canvas, model, "Listen to the final mono sum", {787, 664, 212, 18}, 10);
            dimCentred(canvas, model, haas ? "WIDTH: 100% = Haas stereo" : "WIDTH: 100% = original",
                       {787, 691, 212, 18}, 10);
            break;
        }
        case 5:
            dimCentred(canvas, model, "Six-stage stereo sweep", {200, 443, 290, 28}, 10);
            dimCentred(canvas, model, "Short modulated stereo delays", {707, 443, 290, 28}, 10);
            break;
        case 6:
            dimCentred(canvas, model, "Linked stereo / soft knee / parallel compression", {390, 443, 570, 28}, 11);
            canvas.drawText("THRESHOLD sets where compression starts. RATIO controls its strength.", false, true,
                            {45, 633, 950, 24}, 12, pal.text);
            dimCentred(canvas, model, "ATTACK keeps or softens transients. RELEASE shapes the recovery.",
                       {45, 661, 950, 22}, 11);
            dimCentred(canvas, model, "DRY / WET: 0% bypass / 100% compressed. MAKEUP restores level.",
                       {45, 689, 950, 20}, 11);
            break;
        case 7:
            canvas.drawText("PATTERN", true, false, {530, 443, 85, 28}, 10, pal.dimText);
            dimCentred(canvas, model, "8-step rhythm / each step follows RATE", {43, 490, 437, 20}, 11);
            paintGatorPattern(canvas, model);
            canvas.fillRect({498, 490, 1, 202}, pal.line);
            canvas.drawText("DEPTH is the main knob: 0% original / 100% chopped.", false, true, {510, 632, 490, 24},
                            11, pal.text);
            dimCentred(canvas, model, "SMOOTH rounds the edges to avoid clicks.", {510, 662, 490, 24}, 11);
            dimCentred(canvas, model,
                       "Follows the song position during playback; retriggers on a new phrase when stopped.",
                       {43, 689, 950, 20}, 10);
            break;
        // The sequencer page is handed over whole, with its own page state; no captions are added
        // here.
        case kSequencerPage:
            paintSequencerPage(canvas, pal, model.seqPage, model);
            break;
        default:
            break;
    }
}

}  // namespace

// Gives the title of a tab, or an empty text for a number that has no tab. The texts are string
// literals, so the returned pointer stays valid for the life of the program.
const char* tabText(const EditorModel& model, int tab) {
    if (tab < 0 || tab >= kTabCount)
        return "";
    // The mono check alters the sound whichever page is open, so the tab itself shows that it is
    // on, even while another page hides the switch.
    if (tab == 4 && model.value(kMonoCheck) >= 0.5)
        return "SPACE / MONO";
    return kTabTexts[static_cast<std::size_t>(tab)];
}

// Chooses the one line at the foot of the panel; the first test that holds wins. A pending notice
// comes before anything under the pointer, then the preset bar, the sequencer button, the
// sequencer page and last the hovered control. Moving a test changes which text shows when several
// hold at once.
std::string helpLine(const EditorModel& model) {
    if (!model.helpNotice.empty())
        return model.helpNotice;
    if (model.hoverBar >= kBarSaveAs && model.hoverBar <= kBarName)
        return kBarHelp[static_cast<std::size_t>(model.hoverBar)];
    if (model.seqButtonHovered)
        return "SEQUENCER: write and play patterns of 16 steps. Click a tab to go back to its page.";
    // With the sequencer open but neither a hovered row nor a notice on its page, the tests below
    // still run, so the general hint can appear there too.
    if (model.sequencerShown() && (model.seqPage.hoverRow >= 0 || !model.seqPage.notice.empty()))
        return seqHelpLine(model.seqPage);
    if (model.hoverRow < 0 || model.hoverRow >= kControlCount)
        return "Drag vertically  /  Shift: fine  /  Double-click: reset  /  MIDI: play in your DAW";
    // A layout row is not a parameter id: the row is first turned into the id of its control,
    // which then picks both the title and the help text.
    const int id = static_cast<int>(model.controls[static_cast<std::size_t>(model.hoverRow)].paramId);
    return std::string(soundParams[static_cast<std::size_t>(id)].title) + "  -  " + parameterHelp(id);
}

// Lists the frames to draw for a page, with -1 standing for the fixed upper sections. The
// two-digit numbers are labels only and do not follow the page number: page 0 carries 07 and page
// 1 carries 03 and 04. A page without a case gives an empty list, so no frame is drawn.
std::vector<SectionFrame> sectionFrames(int page) {
    const Rect wide{22, 435, 996, 286};
    const Rect leftHalf{22, 435, 489, 286};
    // The halves leave a gap of 18 points between 511 and 529, and the right one ends at 529 + 489
    // = 1018, where the wide frame ends too.
    const Rect rightHalf{529, 435, 489, 286};
    switch (page) {
        case -1:
            return {{"OSCILLATOR", "01", {22, 105, 307, 263}, false},
                    {"ACID FILTER", "02", {345, 105, 439, 263}, false},
                    {"PERFORMANCE", "08", {800, 105, 218, 263}, true}};
        case 0: return {{"AMPLITUDE ENVELOPE", "07", wide, false}};
        case 1: return {{"BITCRUSHER", "03", leftHalf, true}, {"DISTORTION", "04", rightHalf, true}};
        case 2: return {{"DELAY / ECHO", "05", wide, false}};
        case 3: return {{"REVERB", "06", wide, false}};
        case 4: return {{"SPATIALIZER", "09", wide, false}};
        case 5: return {{"PHASER", "10", leftHalf, true}, {"FLANGER", "11", rightHalf, true}};
        case 6: return {{"COMPRESSOR", "12", wide, true}};
        case 7: return {{"GATOR", "13", wide, true}};
        default: return {};
    }
}

// Paints one complete frame for a view of width by height pixels. beginPanel has to come first, as
// all the coordinates after it are logical points, not pixels.
void paintPanel(Canvas& canvas, EditorModel& model, int width, int height) {
    const Palette& pal = model.palette;
    const PanelTransform t = PanelTransform::fit(width, height);
    canvas.beginPanel(t);
    // The whole view, the margins beside a panel of another shape included.
    const Point topLeft = t.toLogical(0, 0);
    // Raising each side to at least 1 keeps a view of zero or negative size from giving an empty
    // or reversed background rectangle.
    const Point bottomRight = t.toLogical(std::max(width, 1), std::max(height, 1));
    canvas.fillRect({topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y}, pal.background);
    // The first point is repeated as the last, so the six-sided outline of the logo closes.
    canvas.strokePolyline({pal.green, 2.5, 0}, {{25, 51}, {32, 25}, {47, 36}, {62, 25}, {69, 51}, {47, 67}, {25, 51}});
    canvas.drawText("ORVANE", true, false, {85, 20, 315, 42}, 31, pal.text);
    canvas.drawText("MONOPHONIC ACID SYNTHESIZER", false, false, {87, 59, 350, 22}, 11, pal.dimText);
    paintPresetBar(canvas, model);
    paintSequencerButton(canvas, pal, model.sequencerShown(), model.seqButtonHovered);
    paintFixedSections(canvas, model);
    paintTabStrip(canvas, model);
    paintTabContent(canvas, model);
    // The controls follow the page content, so that they lie over the frames and captions where
    // these overlap.
    paintControls(canvas, model);
    canvas.fillRect({22, 738, 996, 1}, pal.line);
    // The help line's box ends at 24 + 885 = 909, short of the version text, which starts at 930.
    canvas.drawText(helpLine(model), false, false, {24, 746, 885, 22}, 10, pal.dimText);
    // The literal is joined to the macro by the compiler, so VELK_VERSION must itself be a quoted
    // string.
    canvas.drawText("v" VELK_VERSION, false, true, {930, 746, 88, 22}, 11, pal.dimText);
}

}  // namespace velk
