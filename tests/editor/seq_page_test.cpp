/*
 * Tests the sequencer page's painter, layout table, mouse and wheel input, commands and MIDI
 * exchange without an editor around them. FakeHost holds the patterns and parameter values,
 * applies what the page sends and notes each edit, so a test can check the result and also how
 * many edits it took. Gestures are a seqMouseDown, any drags and a seqMouseUp, in that order,
 * aimed at cells looked up in seqPageTable. SeqPageState carries the selection, the gesture in
 * progress and the generator's settings from call to call. Painted runs the painter on a
 * RecordingCanvas and reports what a given rectangle received.
 */
#include "editor/seq_page.h"

#include <gtest/gtest.h>

#include "frame/params.h"
#include "pattern/midi_file.h"
#include "pattern/pattern_midi.h"
#include "tests/editor/recording_canvas.h"

namespace velk {
namespace {

using testing_support::colourText;
using testing_support::RecordingCanvas;
using testing_support::rectText;

// The editor model's side of the page, counting what reaches it.
struct FakeHost final : SeqPageHost {
    Bank bank{};
    // Normalized values. Slot 0 belongs to parameter kSeqParamFirst, so an id has that subtracted
    // before indexing, and ids outside the sequencer's range must not be used.
    std::array<double, kSeqParamCount> values{};
    // Counts the calls of setPattern, even one that brings an equal pattern. That is how the tests
    // notice an edit that was not needed.
    int patternEdits = 0;
    // Single edits and drag values are listed apart, so a test can tell a click or a wheel step
    // from a drag.
    std::vector<std::pair<int, double>> valueEdits;
    std::vector<std::pair<int, double>> drags;
    int dragEnds = 0;

    FakeHost() {
        for (int i = 0; i < kSeqParamCount; ++i) values[static_cast<std::size_t>(i)] = defaultNormalized(kSeqParamFirst + i);
    }
    const Pattern& pattern(int index) const override { return bank[static_cast<std::size_t>(index)]; }
    void setPattern(int index, const Pattern& p) override {
        ++patternEdits;
        bank[static_cast<std::size_t>(index)] = p;
    }
    double value(int id) const override { return values[static_cast<std::size_t>(id - kSeqParamFirst)]; }
    void editValue(int id, double n) override {
        valueEdits.emplace_back(id, n);
        values[static_cast<std::size_t>(id - kSeqParamFirst)] = n;
    }
    // The value is stored at once, as in editValue, so the page reads back its own changes while a
    // drag goes on.
    void dragValue(int id, double n) override {
        drags.emplace_back(id, n);
        values[static_cast<std::size_t>(id - kSeqParamFirst)] = n;
    }
    void endValueDrag() override { ++dragEnds; }
    // For setting up a test: takes the value in plain units and leaves no trace in valueEdits.
    void setPlain(int id, double plain) { values[static_cast<std::size_t>(id - kSeqParamFirst)] = toNormalized(id, plain); }
};

// Key 0 is C and key 12 the C above it, which the page shows as "C+".
Step note(int key, int octave = 0, bool accent = false, bool slide = false) {
    return Step{static_cast<std::int8_t>(key), static_cast<std::int8_t>(octave), StepGate::note, accent, slide};
}

// Finds a row by its cell and index, so the tests do not depend on the table's order. Cells that
// occur once use index 0.
int rowOf(SeqCell cell, int index = 0) {
    for (int i = 0; i < kSeqRowCount; ++i)
        if (seqPageTable[static_cast<std::size_t>(i)].cell == cell && seqPageTable[static_cast<std::size_t>(i)].index == index)
            return i;
    return -1;
}
// The result of rowOf is used directly as an index, so the cell and index must exist in the table;
// its -1 is not caught here.
Rect rectOf(SeqCell cell, int index = 0) { return seqPageTable[static_cast<std::size_t>(rowOf(cell, index))].r; }
Point centre(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
Point centreOf(SeqCell cell, int index = 0) { return centre(rectOf(cell, index)); }

// Every kind of step: notes in three octaves, a tie, a rest, accents and slides.
Pattern everyKind() {
    Pattern p;
    // Leaves steps 12 to 15 past the pattern's end, and gives the length room to move both ways.
    p.length = 12;
    const std::array<Step, 8> kinds{note(0, 0, true), note(3, 1, false, true), Step{0, 0, StepGate::tie, false, false},
                                    Step{5, 0, StepGate::rest, false, false}, note(12, -2),
                                    note(7, 2, true, true), note(10, -1), Step{0, 0, StepGate::tie, false, true}};
    // The eight kinds repeat over the sixteen steps, so step 15 is kind 7, the tie with a slide:
    // 15 % 8 = 7.
    for (std::size_t i = 0; i < kPatternSteps; ++i) p.steps[i] = kinds[i % kinds.size()];
    return p;
}

struct Painted {
    RecordingCanvas canvas;
    // Paints once, while being constructed. After a change of state or host a test needs a new
    // Painted to see it.
    Painted(const SeqPageState& state, const FakeHost& host) { paintSequencerPage(canvas, kPalette, state, host); }
    // Gives the first text drawn in exactly this rectangle, followed by its colour. "(none)" makes
    // a missing text easy to read in a failure message.
    std::string textAt(const Rect& r) const {
        for (const auto& c : canvas.calls)
            if (c.op == "drawText" && rectText(c.rect) == rectText(r)) return c.text + " " + colourText(c.colour);
        return "(none)";
    }
    std::string fillAt(const Rect& r) const {
        // Joins the colours of all fills of this rectangle in painting order, each followed by a
        // space; hence the space at the end of the expected strings. A cell filled twice gives two
        // colours and does not match.
        std::string out;
        for (const auto& c : canvas.calls)
            if (c.op == "fillRect" && rectText(c.rect) == rectText(r)) out += colourText(c.colour) + " ";
        return out;
    }
};

// Taken from the palette, so the tests check which role a colour plays and survive a change of its
// shade.
const std::string green = colourText(kPalette.green), orange = colourText(kPalette.orange),
                  text = colourText(kPalette.text), dim = colourText(kPalette.dimText);

TEST(SeqPagePainter, SixteenColumnsShowEveryKindOfStep) {
    FakeHost host;
    host.bank[0] = everyKind();
    SeqPageState state;
    const Painted p(state, host);
    EXPECT_TRUE(p.canvas.has("drawSectionFrame \"SEQUENCER\" \"14\" 22 435 996 286 " + orange));
    struct Row { int step; const char* key; const char* octave; const char* gate; bool accent, slide; };
    // Steps 0 to 6 show the different kinds; step 15 adds the tie with a slide and the last
    // column.
    for (Row r : {Row{0, "C", "OCT 0", "NOTE", true, false}, Row{1, "D#", "OCT +1", "NOTE", false, true},
                  Row{2, "~", "OCT 0", "TIE", false, false}, Row{3, "F", "OCT 0", "REST", false, false},
                  Row{4, "C+", "OCT -2", "NOTE", false, false}, Row{5, "G", "OCT +2", "NOTE", true, true},
                  Row{6, "A#", "OCT -1", "NOTE", false, false}, Row{15, "~", "OCT 0", "TIE", false, true}}) {
        SCOPED_TRACE(r.step);
        // Key and octave are bright on a NOTE step and dim on a tie or a rest. A rest still shows
        // its stored key, F for key 5, while a tie shows "~" in place of one.
        const bool sounds = std::string(r.gate) == "NOTE";
        EXPECT_EQ(p.textAt(rectOf(SeqCell::key, r.step)), std::string(r.key) + " " + (sounds ? text : dim));
        EXPECT_EQ(p.textAt(rectOf(SeqCell::octave, r.step)), std::string(r.octave) + " " + (sounds ? text : dim));
        const std::string gate = r.gate;
        EXPECT_EQ(p.textAt(rectOf(SeqCell::gate, r.step)),
                  gate + " " + (gate == "NOTE" ? green : gate == "TIE" ? text : dim));
        // Accent and slide boxes are filled with their own colour when on and with the plain box
        // fill when off, so each must have exactly one fill.
        EXPECT_EQ(p.fillAt(rectOf(SeqCell::accent, r.step)), (r.accent ? orange : colourText(kBoxFill)) + " ");
        EXPECT_EQ(p.fillAt(rectOf(SeqCell::slide, r.step)), (r.slide ? green : colourText(kBoxFill)) + " ");
        // The step's number has a rectangle of its own that starts at the key cell's left edge.
        // Numbers count from 1, and the first of each group of four (1, 5, 9, 13) is bright.
        EXPECT_EQ(p.textAt({rectOf(SeqCell::key, r.step).x, 499, 57, 14}),
                  std::to_string(r.step + 1) + " " + (r.step % 4 == 0 ? text : dim));
    }
    // The strip: the selected pattern, length, mode, step, swing and transpose.
    EXPECT_EQ(p.fillAt(rectOf(SeqCell::pattern, 0)), colourText(kSelectedFill) + " ");
    // The length comes from everyKind. The values below it are the parameters' defaults, which
    // FakeHost's constructor fills in.
    EXPECT_EQ(p.textAt(rectOf(SeqCell::length)), "12 " + text);
    EXPECT_EQ(p.textAt(rectOf(SeqCell::mode)), "OFF " + dim);
    EXPECT_EQ(p.textAt(rectOf(SeqCell::stepLength)), "1/16 " + text);
    EXPECT_EQ(p.textAt(rectOf(SeqCell::swing)), "50% " + text);
    EXPECT_EQ(p.textAt(rectOf(SeqCell::transpose)), "0 st " + text);
    EXPECT_EQ(p.textAt(rectOf(SeqCell::menu)), "PATTERN \u25be " + orange);
}

TEST(SeqPagePainter, ThePlayingStepLightsWhileTheSequencerRuns) {
    FakeHost host;
    host.setPlain(kSeqMode, 1);
    // This parameter counts patterns from 1, so plain value 3 is the pattern cell with index 2.
    host.setPlain(kSeqPattern, 3);
    SeqPageState state;
    EXPECT_TRUE(seqPollPosition(state, toNormalized(kSeqPosition, 6)));  // step 6 of 16 is index 5
    // The same position a second time reports no change, so the result tells the caller whether
    // the page has anything new to show.
    EXPECT_FALSE(seqPollPosition(state, toNormalized(kSeqPosition, 6)));
    const Painted p(state, host);
    // All sixteen lights are checked, so a second one left burning would fail as well.
    for (int i = 0; i < kPatternSteps; ++i)
        EXPECT_EQ(p.fillAt(seqLight(i)), (i == 5 ? green : colourText(kPalette.line)) + " ") << i;
    // The playing pattern's dot, bright while it runs.
    const Rect b = rectOf(SeqCell::pattern, 2);
    // The dot is 5 points wide and starts 7 in from the cell's right edge and 2 below its top.
    EXPECT_TRUE(p.canvas.has("fillEllipse " + rectText({b.x + b.w - 7, b.y + 2, 5, 5}) + " " + green));

    // Stopped: position 0 puts every light out, and the dot dims.
    EXPECT_TRUE(seqPollPosition(state, 0.0));
    const Painted stopped(state, host);
    EXPECT_EQ(stopped.fillAt(seqLight(5)), colourText(kPalette.line) + " ");
    // The mode parameter is still 1 here, so it is the position of 0 that dims the dot. The dot
    // stays on pattern 3, which is still the one set to play.
    EXPECT_TRUE(stopped.canvas.has("fillEllipse " + rectText({b.x + b.w - 7, b.y + 2, 5, 5}) + " " + dim));
}

TEST(SeqPagePainter, StepsPastTheLengthAreDimmed) {
    FakeHost host;
    host.bank[0] = everyKind();
    host.bank[0].length = 5;
    const Painted p(SeqPageState{}, host);
    for (int i = 0; i < kPatternSteps; ++i) {
        // The veil is a fill the size of the whole column. With length 5, columns 0 to 4 have none
        // and fillAt returns an empty string; columns 5 to 15 have one.
        const std::string veil = p.fillAt(seqColumn(i));
        EXPECT_EQ(veil.empty(), i < 5) << i << " " << veil;
    }
}

TEST(SeqPagePainter, TheGeneratorPanelShowsItsSettingsWhileOpen) {
    FakeHost host;
    SeqPageState state;
    const Painted closed(state, host);
    // 1 is the default seed, so this text would be there if the closed panel were painted.
    EXPECT_EQ(closed.canvas.textCall("SEED 1"), nullptr);
    state.generatorOpen = true;
    // Four settings are changed and the rest left alone, so the list below holds both: LOW -1 was
    // set here, while DENSITY 75% and HIGH +1 are defaults.
    state.generator.seed = 4242;
    state.generator.scale = GenScale::harmonicMinor;
    state.generator.octaveLow = -1;
    // Keeping the notes leaves just the rhythm to be generated, which is what the label "RHYTHM
    // ONLY" says.
    state.generator.keep = GenKeep::notes;
    const Painted open(state, host);
    for (const char* t : {"SEED 4242", "HARMONIC MINOR", "DENSITY 75%", "ACCENT 30%", "SLIDE 20%", "LOW -1", "HIGH +1",
                          "RHYTHM ONLY", "GENERATE", "NEXT", "\u00d7"})
        EXPECT_NE(open.canvas.textCall(t), nullptr) << t;
}

// The table is the layout: its rows lie inside the page, none overlaps another, and
// the hit test finds each at its centre (the generator's only while it is open).
TEST(SeqPageTable, RowsAreDisjointAndFoundByTheHitTest) {
    SeqPageState open;
    open.generatorOpen = true;
    const Rect a = kSeqPageArea;
    for (int i = 0; i < kSeqRowCount; ++i) {
        const Rect& r = seqPageTable[static_cast<std::size_t>(i)].r;
        SCOPED_TRACE(rectText(r));
        EXPECT_TRUE(r.x >= a.x && r.y >= a.y && r.x + r.w <= a.x + a.w && r.y + r.h <= a.y + a.h);
        // Starts at i + 1, so each pair is compared once and no row is compared with itself.
        for (int j = i + 1; j < kSeqRowCount; ++j) {
            const Rect& o = seqPageTable[static_cast<std::size_t>(j)].r;
            // The comparisons are strict, so rows that share an edge do not count as overlapping.
            EXPECT_FALSE(r.x < o.x + o.w && o.x < r.x + r.w && r.y < o.y + o.h && o.y < r.y + r.h) << rectText(o);
        }
        EXPECT_EQ(hitSeqRow(open, centre(r)), i);
        // Relies on the order of SeqCell: the generator's cells begin at genSeed and have no other
        // cell after them. A new cell of another kind belongs before genSeed.
        const bool generator = seqPageTable[static_cast<std::size_t>(i)].cell >= SeqCell::genSeed;
        // With the panel closed its cells give -1, so a click there cannot change a setting that
        // is not on show.
        EXPECT_EQ(hitSeqRow(SeqPageState{}, centre(r)), generator ? -1 : i);
    }
    // Columns about 56 points wide, sixteen of them.
    EXPECT_EQ(rectOf(SeqCell::key, 15).x - rectOf(SeqCell::key, 0).x, 15 * 60);
}

// A press and release at one point with no drag between. count is the click count, 2 for the
// second press of a double-click. The outcome returned is the release's; a request made on the
// press has to be read from seqMouseDown itself.
SeqOutcome click(SeqPageState& s, FakeHost& h, Point p, int count = 1) {
    seqMouseDown(s, h, {p, count, false});
    return seqMouseUp(s, h);
}

// Each gesture on the steps: the steps it leaves, and exactly one edit of the pattern.
TEST(SeqPageInput, EachGestureIsOneEditWithTheStepsExpected) {
    struct Row {
        const char* name;
        std::function<void(SeqPageState&, FakeHost&)> gesture;
        std::function<void(Pattern&)> expect;  // applied to the pattern before
    };
    // Step 3 is a rest with key 5. A rest's key can be edited like any other, and the gestures on
    // it must leave its gate alone.
    const Point key3 = centreOf(SeqCell::key, 3);
    // Cells with a few choices come round: REST goes to NOTE and octave +2 to -2. Keys and length
    // stop at their ends: length 12 with nine wheel lines up gives 16, not 21.
    std::vector<Row> rows{
        {"click a gate cycles NOTE to TIE", [](auto& s, auto& h) { click(s, h, centreOf(SeqCell::gate, 0)); },
         [](Pattern& p) { p.steps[0].gate = StepGate::tie; }},
        {"click a REST makes a NOTE", [](auto& s, auto& h) { click(s, h, centreOf(SeqCell::gate, 3)); },
         [](Pattern& p) { p.steps[3].gate = StepGate::note; }},
        {"click an octave cycles +2 to -2", [](auto& s, auto& h) { click(s, h, centreOf(SeqCell::octave, 5)); },
         [](Pattern& p) { p.steps[5].octave = -2; }},
        {"click an accent", [](auto& s, auto& h) { click(s, h, centreOf(SeqCell::accent, 1)); },
         [](Pattern& p) { p.steps[1].accent = true; }},
        {"drag a key up 16 points",
         [key3](auto& s, auto& h) {
             seqMouseDown(s, h, {key3, 1, false});
             // Eight points make one key. The distance counts from the press and not from the last
             // move: 16 points give two keys, 5 to 7, where separate moves of 10 and 6 would give
             // just one.
             seqMouseDragged(s, h, {{key3.x, key3.y - 10}, 1, false});
             seqMouseDragged(s, h, {{key3.x + 30, key3.y - 16}, 1, false});  // sideways does not matter
             seqMouseUp(s, h);
         },
         [](Pattern& p) { p.steps[3].key = 7; }},
        {"drag a key down with Shift is finer",
         [key3](auto& s, auto& h) {
             seqMouseDown(s, h, {key3, 1, true});
             // With Shift, 48 points move the key by two, 5 to 3, the change that 16 points make
             // without it.
             seqMouseDragged(s, h, {{key3.x, key3.y + 48}, 1, true});
             seqMouseUp(s, h);
         },
         [](Pattern& p) { p.steps[3].key = 3; }},
        {"a key held inside 0..12",
         [key3](auto& s, auto& h) {
             seqMouseDown(s, h, {key3, 1, false});
             // 400 points would be fifty keys up; the value stops at 12.
             seqMouseDragged(s, h, {{key3.x, key3.y - 400}, 1, false});
             seqMouseUp(s, h);
         },
         [](Pattern& p) { p.steps[3].key = 12; }},
        {"double-click resets the key to C",
         [](auto& s, auto& h) {
             click(s, h, centreOf(SeqCell::key, 6));  // the first click changes nothing
             // The press with a count of 2 sets key 10 back to 0 and is the one edit of this row.
             click(s, h, centreOf(SeqCell::key, 6), 2);
         },
         [](Pattern& p) { p.steps[6].key = 0; }},
        {"paint gates along the row in one fast move",
         [](auto& s, auto& h) {
             seqMouseDown(s, h, {centreOf(SeqCell::gate, 3), 1, false});  // REST: paints NOTE
             // A single move from column 3 to column 8. The columns passed over in between must be
             // painted too, or a fast hand would leave gaps, and the pointer's height no longer
             // matters once painting has begun.
             seqMouseDragged(s, h, {{centreOf(SeqCell::gate, 8).x, 700}, 1, false});  // off the row's height
             seqMouseUp(s, h);
         },
         [](Pattern& p) {
             for (int i = 3; i <= 8; ++i) p.steps[static_cast<std::size_t>(i)].gate = StepGate::note;
         }},
        {"paint slides back and forth",
         [](auto& s, auto& h) {
             seqMouseDown(s, h, {centreOf(SeqCell::slide, 6), 1, false});  // off: paints on
             seqMouseDragged(s, h, {centreOf(SeqCell::slide, 9), 1, false});
             // The way back from 9 to 4 does not undo anything. The value is chosen at the press
             // and given to each step touched, so steps 7 and 9, whose slides were already on,
             // stay on.
             seqMouseDragged(s, h, {centreOf(SeqCell::slide, 4), 1, false});
             seqMouseUp(s, h);
         },
         [](Pattern& p) {
             for (int i = 4; i <= 9; ++i) p.steps[static_cast<std::size_t>(i)].slide = true;
         }},
        {"paint accents off", [](auto& s, auto& h) {
             seqMouseDown(s, h, {centreOf(SeqCell::accent, 0), 1, false});  // on: paints off
             // The press on an accent that is on chooses off, and the one move across the row
             // clears all sixteen steps, past the length of 12 included.
             seqMouseDragged(s, h, {centreOf(SeqCell::accent, 15), 1, false});
             seqMouseUp(s, h);
         },
         [](Pattern& p) {
             for (Step& st : p.steps) st.accent = false;
         }},
        {"wheel up on a key", [key3](auto& s, auto& h) { seqWheel(s, h, key3, 1, false); },
         [](Pattern& p) { p.steps[3].key = 6; }},
        {"wheel down two lines on an octave",
         [](auto& s, auto& h) { seqWheel(s, h, centreOf(SeqCell::octave, 1), -2, false); },
         [](Pattern& p) { p.steps[1].octave = -1; }},
        {"drag the length down",
         [](auto& s, auto& h) {
             const Point l = centreOf(SeqCell::length);
             seqMouseDown(s, h, {l, 1, false});
             // The length moves by one for eight points, as keys do: 24 points down take 12 to 9.
             seqMouseDragged(s, h, {{l.x, l.y + 24}, 1, false});
             seqMouseUp(s, h);
         },
         [](Pattern& p) { p.length = 9; }},
        {"wheel the length past 16", [](auto& s, auto& h) { seqWheel(s, h, centreOf(SeqCell::length), 9, false); },
         [](Pattern& p) { p.length = 16; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakeHost host;
        // Pattern 2 and not 0, so an edit sent to the wrong pattern would show.
        host.bank[2] = everyKind();
        // The starting key for the rows that use key3: 16 points up expect 7, one wheel line up
        // expects 6.
        host.bank[2].steps[3].key = 5;
        SeqPageState state;
        state.selected = 2;
        Pattern want = host.bank[2];
        // The expected pattern is built from a copy taken before the gesture, so any step the row
        // does not mention has to stay as it was.
        r.expect(want);
        r.gesture(state, host);
        // Drags of several moves also count as one edit: the changes gather on the page's side and
        // the host gets the finished pattern at the release.
        EXPECT_EQ(host.patternEdits, 1);
        EXPECT_EQ(host.bank[2], want);
        // Nothing of the gesture may be left in the state, or it would carry over into the next
        // one.
        EXPECT_FALSE(state.working);
        EXPECT_TRUE(host.valueEdits.empty());
    }
}

TEST(SeqPageInput, WhatChangesNothingSendsNothing) {
    FakeHost host;
    host.bank[0] = everyKind();
    SeqPageState state;
    click(state, host, centreOf(SeqCell::key, 2));       // a press and release on a key
    // Step 4 already holds key 12, so one more is held there and no edit is sent.
    seqWheel(state, host, centreOf(SeqCell::key, 4), 1, false);  // key 12 is the top
    seqWheel(state, host, centreOf(SeqCell::length), -20, false);
    seqWheel(state, host, centreOf(SeqCell::length), -1, false);  // length 1 stays 1
    // The one edit is the first wheel on the length: 12 - 20 is held at 1. The second finds 1 and
    // sends nothing.
    EXPECT_EQ(host.patternEdits, 1);
    EXPECT_EQ(host.bank[0].length, 1);
}

TEST(SeqPageInput, TheStripSetsTheSequencersParameters) {
    FakeHost host;
    SeqPageState state;
    // Choosing a pattern does two things: the page selects index 6 for editing, and the
    // sequencer's pattern parameter, which counts from 1, becomes 7.
    click(state, host, centreOf(SeqCell::pattern, 6));
    EXPECT_EQ(state.selected, 6);
    click(state, host, centreOf(SeqCell::mode));
    click(state, host, centreOf(SeqCell::stepLength));
    seqWheel(state, host, centreOf(SeqCell::swing), 3, false);
    seqWheel(state, host, centreOf(SeqCell::transpose), -2, false);
    ASSERT_EQ(host.valueEdits.size(), 5u);
    // In the order of the gestures above. Mode and step length move on by one choice, three wheel
    // lines take swing from 50 to 53, and two lines down take transpose from 0 to -2.
    const std::vector<std::pair<int, double>> plain{{kSeqPattern, 7}, {kSeqMode, 1}, {kSeqStep, 1}, {kSeqSwing, 53},
                                                    {kSeqTranspose, -2}};
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(host.valueEdits[i].first, plain[i].first);
        EXPECT_NEAR(toPlain(plain[i].first, host.valueEdits[i].second), plain[i].second, 1e-9) << i;
    }
    // A swing drag is one gesture: drag values, then one end.
    const Point sw = centreOf(SeqCell::swing);
    seqMouseDown(state, host, {sw, 1, false});
    seqMouseDragged(state, host, {{sw.x, sw.y - 50}, 1, false});
    seqMouseDragged(state, host, {{sw.x, sw.y - 100}, 1, false});
    seqMouseUp(state, host);
    EXPECT_EQ(host.drags.size(), 2u);
    EXPECT_EQ(host.dragEnds, 1);
    // Compared with the value before the press: 100 points up add 0.4 in normalized units, 0.004 a
    // point. The last value covers the whole way and not just the second 50 points.
    EXPECT_NEAR(host.drags.back().second, toNormalized(kSeqSwing, 53) + 0.4, 1e-9);
    // Double-click puts transpose back to 0; the mode cycles round.
    click(state, host, centreOf(SeqCell::transpose), 2);
    EXPECT_NEAR(toPlain(kSeqTranspose, host.valueEdits.back().second), 0, 1e-9);
    click(state, host, centreOf(SeqCell::mode));
    click(state, host, centreOf(SeqCell::mode));
    // The mode stood at 1 after the first click, so two more bringing it to 0 means a cycle of
    // three choices.
    EXPECT_EQ(choiceIndex(kSeqMode, host.value(kSeqMode)), 0);
    EXPECT_EQ(host.patternEdits, 0);
}

TEST(SeqPageInput, TheGeneratorWritesOneLinePerRun) {
    FakeHost host;
    SeqPageState state;
    EXPECT_EQ(hitSeqRow(state, centreOf(SeqCell::genRun)), -1);
    // The command opens the panel and writes nothing; the pattern changes when genRun or genNext
    // is clicked.
    seqCommand(state, host, SeqCommand::generate);
    ASSERT_TRUE(state.generatorOpen);
    // Four lines up take the default seed from 1 to 5.
    seqWheel(state, host, centreOf(SeqCell::genSeed), 4, false);
    click(state, host, centreOf(SeqCell::genScale));
    // Two lines down take the density from 75 to 65, so a line is worth 5 percent.
    seqWheel(state, host, centreOf(SeqCell::genDensity), -2, false);
    click(state, host, centreOf(SeqCell::genOctaveHigh));
    click(state, host, centreOf(SeqCell::genOctaveHigh));  // +2 comes round to -2, and takes LOW with it
    // HIGH starts at +1 and goes to +2, then round to -2. LOW may not lie above HIGH, so it is
    // pulled down to -2 as well.
    GenSettings want;
    want.seed = 5;
    want.scale = GenScale::phrygian;
    want.densityPercent = 65;
    want.octaveLow = -2;
    want.octaveHigh = -2;
    EXPECT_EQ(state.generator, want);
    EXPECT_EQ(host.patternEdits, 0) << "settings are not edits";

    click(state, host, centreOf(SeqCell::genRun));
    EXPECT_EQ(host.patternEdits, 1);
    // The generator is given the present pattern along with the settings; here it is still the
    // untouched default one, hence Pattern{}.
    EXPECT_EQ(host.bank[0], generatePattern(Pattern{}, want));
    // NEXT moves the seed on and writes the new line in the same click, so it is one edit and not
    // two.
    click(state, host, centreOf(SeqCell::genNext));
    EXPECT_EQ(host.patternEdits, 2);
    EXPECT_EQ(state.generator.seed, nextSeed(5));
    click(state, host, centreOf(SeqCell::genClose));
    EXPECT_FALSE(state.generatorOpen);
}

TEST(SeqPageInput, PatternCommandsAreOneEditEach) {
    FakeHost host;
    host.bank[0] = everyKind();
    SeqPageState state;
    // The page does not open the menu itself. The press returns a request for its owner to carry
    // out, so the outcome is read from seqMouseDown and not through click, which returns the
    // release's.
    EXPECT_EQ(seqMouseDown(state, host, {centreOf(SeqCell::menu), 1, false}).request, SeqRequest::patternMenu);
    seqMouseUp(state, host);
    // Copies the pattern before the loop changes it. Copying is no edit, so the count stays at 0.
    seqCommand(state, host, SeqCommand::copy);
    EXPECT_EQ(host.patternEdits, 0);
    struct Row { SeqCommand c; Pattern (*want)(const Pattern&); };
    // The commands run one after another on the same pattern, each starting from the last one's
    // result. Clear comes last, since it would leave the others nothing to work on.
    for (Row r : {Row{SeqCommand::shiftLeft, shiftLeft}, Row{SeqCommand::shiftRight, shiftRight},
                  Row{SeqCommand::reverse, reversePattern},
                  Row{SeqCommand::transposeUp, [](const Pattern& p) { return transposePattern(p, 1); }},
                  Row{SeqCommand::transposeDown, [](const Pattern& p) { return transposePattern(p, -1); }},
                  Row{SeqCommand::clear, [](const Pattern&) { return clearPattern(); }}}) {
        SCOPED_TRACE(seqCommandTitle(r.c));
        const Pattern before = host.bank[0];
        const int edits = host.patternEdits;
        seqCommand(state, host, r.c);
        EXPECT_EQ(host.patternEdits, edits + 1);
        EXPECT_EQ(host.bank[0], r.want(before));
    }
    state.selected = 9;
    seqCommand(state, host, SeqCommand::paste);
    // Pattern 0 has been shifted, reversed and cleared since the copy, so this also shows that the
    // clipboard holds a snapshot and not a link to the pattern.
    EXPECT_EQ(host.bank[9], everyKind());
    // File exchange needs a dialog, so these commands return a request as well and leave the
    // patterns alone.
    EXPECT_EQ(seqCommand(state, host, SeqCommand::exportMidi).request, SeqRequest::exportMidi);
    EXPECT_EQ(seqCommand(state, host, SeqCommand::importMidi).request, SeqRequest::importMidi);
}

TEST(SeqPageInput, MidiFilesGoThroughTheSelectedPattern) {
    FakeHost host;
    host.bank[4] = everyKind();
    host.setPlain(kSeqStep, 1);  // 1/8
    SeqPageState state;
    state.selected = 4;
    const std::vector<std::uint8_t> file = seqExportMidi(state, host, 128);
    // The last argument is the step's length in quarter notes: 0.5 for 1/8, where the default 1/16
    // would be 0.25.
    EXPECT_EQ(file, patternToMidiFile(everyKind(), 128, 0.5));

    // Another slot is chosen, so the import has to go to the selected pattern and not back to the
    // one exported.
    state.selected = 5;
    ASSERT_TRUE(seqImportMidi(state, host, file));
    EXPECT_EQ(host.patternEdits, 1);
    // Exporting again and comparing bytes checks what a file can carry; the pattern may hold more
    // than that, such as the keys under rests.
    EXPECT_EQ(patternToMidiFile(host.bank[5], 128, 0.5), file);

    // Thirty bytes keep the 14 of the MIDI header and the 8 of the track's heading, so the file
    // breaks off inside the track's events.
    std::vector<std::uint8_t> damaged(file.begin(), file.begin() + 30);
    MidiSong song;
    std::string readerError;
    // Asks the reader directly for its message, so the checks below follow its wording instead of
    // repeating it.
    ASSERT_FALSE(readMidiFile(damaged, song, readerError));
    const Pattern before = host.bank[5];
    EXPECT_FALSE(seqImportMidi(state, host, damaged));
    EXPECT_EQ(host.patternEdits, 1);
    EXPECT_EQ(host.bank[5], before);
    // The reader's message is kept as the page's notice, and from there it reaches both the help
    // line and the painted page unchanged.
    EXPECT_EQ(state.notice, readerError);
    EXPECT_EQ(seqHelpLine(state), readerError);
    const Painted p(state, host);
    EXPECT_NE(p.canvas.textCall(readerError), nullptr);
    // The next edit clears it.
    click(state, host, centreOf(SeqCell::accent, 0));
    EXPECT_TRUE(state.notice.empty());
}

}  // namespace
}  // namespace velk
