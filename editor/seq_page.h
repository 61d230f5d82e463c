#pragma once
// The SEQUENCER page: its layout as one table of rows, read by the painter, the hit
// test and the input logic alike, and the page's own state. It shows in the area of
// the effect tabs' pages. The page changes patterns and the sequencer's parameters
// only through a SeqPageHost, which the editor model implements: each gesture there
// is one undo step, one pattern message to the processor and one setDirty.
// User-interface thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "editor/canvas.h"
#include "editor/palette.h"
#include "pattern/generator.h"
#include "pattern/pattern.h"

namespace velk {

inline constexpr Rect kSeqPageArea{22, 435, 996, 286};
// The header's button that opens the page, between the title and the preset bar.
inline constexpr Rect kSeqButton{318, 44, 140, 28};
inline constexpr Rect kSeqGeneratorPanel{38, 674, 964, 36};

enum class SeqCell : std::uint8_t {
    pattern,     // index 0..15: chooses the pattern to edit and to play
    length,      // the pattern's length, 1..16
    mode,        // "Seq mode"
    stepLength,  // "Seq step"
    swing,       // "Seq swing"
    transpose,   // "Seq transpose"
    menu,        // the PATTERN button
    key,         // index: the step
    octave,
    gate,
    accent,
    slide,
    // The generator's panel, only while it is open.
    genSeed,
    genScale,
    genDensity,
    genAccent,
    genSlide,
    genOctaveLow,
    genOctaveHigh,
    genKeep,
    genRun,
    genNext,
    genClose,
};

struct SeqRow {
    SeqCell cell;
    std::int8_t index;  // the step or pattern; 0 for the others
    Rect r;
};

inline constexpr int kSeqStripRows = kBankPatterns + 6;
inline constexpr int kSeqStepRows = kPatternSteps * 5;
inline constexpr int kSeqGenRows = 11;
inline constexpr int kSeqRowCount = kSeqStripRows + kSeqStepRows + kSeqGenRows;

extern const std::array<SeqRow, kSeqRowCount> seqPageTable;

// A step column's whole rectangle (number, light and cells), for dimming and painting.
Rect seqColumn(int step);
// Where the light of a step is.
Rect seqLight(int step);

// The PATTERN button's commands, in its menu's order.
enum class SeqCommand : std::uint8_t {
    copy,
    paste,
    clear,
    shiftLeft,
    shiftRight,
    reverse,
    transposeUp,
    transposeDown,
    generate,     // opens the generator's panel
    exportMidi,   // "Export pattern as MIDI file…"
    importMidi,   // "Import MIDI file…"
};
inline constexpr int kSeqCommandCount = 11;
const char* seqCommandTitle(SeqCommand c);

// What the page changes, and where it reads what it shows.
class SeqPageHost {
public:
    virtual ~SeqPageHost() = default;
    virtual const Pattern& pattern(int index) const = 0;
    // One undo step, one message to the processor, one setDirty; nothing when the
    // pattern is the same.
    virtual void setPattern(int index, const Pattern& pattern) = 0;
    // The sequencer's parameters, normalized.
    virtual double value(int id) const = 0;
    // One complete gesture on a parameter (begin, perform, end) and one undo step.
    virtual void editValue(int id, double normalized) = 0;
    // A drag on a parameter: opened by its first change, closed by endValueDrag.
    virtual void dragValue(int id, double normalized) = 0;
    virtual void endValueDrag() = 0;
};

struct SeqPageState {
    int selected = 0;  // the pattern being edited
    bool generatorOpen = false;
    GenSettings generator{};
    std::optional<Pattern> clipboard;
    int hoverRow = -1;
    // The playing step as the poll saw it (0..15), -1 when stopped.
    int lightStep = -1;
    // A message in place of the help line (a refused file); cleared by the next edit.
    std::string notice;

    // An open gesture on the page: the row pressed, the pattern as it is being
    // changed, and what a drag paints or where it started.
    int pressRow = -1;
    int lastColumn = -1;
    std::optional<Pattern> working;
    Step paintStep{};
    double pressY = 0;
    int pressValue = 0;
    double pressNormalized = 0;
    bool valueDragged = false;
};

// The first row under p that is shown (the generator's only while it is open), or -1.
int hitSeqRow(const SeqPageState& state, Point p);

// The pattern the page shows: the one under an open gesture, else the host's.
const Pattern& shownPattern(const SeqPageState& state, const SeqPageHost& host);

// The page, inside kSeqPageArea, on top of which nothing else of the tab area is drawn.
void paintSequencerPage(Canvas& canvas, const Palette& palette, const SeqPageState& state,
                        const SeqPageHost& host);
// The header's button; `shown` while the page is up.
void paintSequencerButton(Canvas& canvas, const Palette& palette, bool shown, bool hovered);

// The help line for the row under the pointer.
std::string seqHelpLine(const SeqPageState& state);

// The note name of a key 0..12 ("C", "C#" ... "B", and "C+" for the C above).
const char* seqKeyName(int key);

struct SeqPointer {
    Point p;
    int clickCount = 1;
    bool shift = false;
};

enum class SeqRequest { none, patternMenu, exportMidi, importMidi };

struct SeqOutcome {
    bool redraw = false;
    SeqRequest request = SeqRequest::none;
};

SeqOutcome seqMouseMoved(SeqPageState& state, Point p);
SeqOutcome seqMouseDown(SeqPageState& state, SeqPageHost& host, const SeqPointer& e);
SeqOutcome seqMouseDragged(SeqPageState& state, SeqPageHost& host, const SeqPointer& e);
SeqOutcome seqMouseUp(SeqPageState& state, SeqPageHost& host);
// steps: +1 per wheel line up, -1 down (the caller turns pixel amounts into lines).
SeqOutcome seqWheel(SeqPageState& state, SeqPageHost& host, Point p, int steps, bool shift);
// A command of the PATTERN menu; export and import come back as requests for the
// view's file dialogs.
SeqOutcome seqCommand(SeqPageState& state, SeqPageHost& host, SeqCommand command);

// The selected pattern from a file's bytes (see patternFromMidiFile): one edit, or
// the reader's message as the page's notice and no change.
bool seqImportMidi(SeqPageState& state, SeqPageHost& host, const std::vector<std::uint8_t>& bytes);
// The selected pattern as a file's bytes, at `bpm`.
std::vector<std::uint8_t> seqExportMidi(const SeqPageState& state, const SeqPageHost& host, double bpm);

// The poll: takes the "Seq position" value; true when the light moved.
bool seqPollPosition(SeqPageState& state, double positionNormalized);

}  // namespace velk
