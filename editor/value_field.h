#pragma once
// The value field: "Enter value…" opens a one-line text field over a control's value
// text, holding the current value's text, all of it selected. Typing replaces the
// selection; Return asks for the text to be applied, Escape or a press outside
// closes it without a change. Text that is not a value keeps the field open and
// says so in it. It edits nothing itself: the view dispatch applies the text.
// User-interface thread only.

#include <string>

#include "editor/canvas.h"
#include "editor/keys.h"

namespace velk {

struct FieldOutcome {
    bool redraw = false;
    bool submit = false;  // Return: apply text()
    bool closed = false;  // cancelled by Escape or a press outside
};

class ValueField {
public:
    bool isOpen() const { return row_ >= 0; }
    // Opens for control `row` over `frame` (logical points) with `text` selected.
    void open(int row, std::string text, Rect frame);
    void close();

    FieldOutcome key(const KeyPress& k);
    FieldOutcome pointerPressed(Point p);
    // The text was no value: the field stays, tells why, and selects the text again.
    void refuse(std::string message);

    void paint(Canvas& canvas) const;

    int row() const { return row_; }
    const std::string& text() const { return text_; }
    bool allSelected() const { return selectedAll; }
    const std::string& error() const { return error_; }
    Rect frame() const { return frame_; }
    std::size_t caret() const { return caret_; }

private:
    void insert(const std::string& s);

    int row_ = -1;
    std::string text_;
    std::size_t caret_ = 0;  // byte offset, always at a code point's start
    bool selectedAll = false;
    std::string error_;
    Rect frame_;
};

}  // namespace velk
