/*
 * Keeps the state of a one-line text editor drawn over a control: the text, a byte offset for the
 * caret, a selection that is either the whole text or nothing, and an error message. Once open has
 * filled it, key and pointerPressed change that state and return what the caller has to do; on a
 * closed field they do nothing. Enter only reports submit and leaves the field open, so the caller
 * decides between close and refuse. paint draws the current state and changes none of it.
 */
#include "editor/value_field.h"

#include <algorithm>

#include "editor/palette.h"

namespace velk {
namespace {

constexpr std::size_t kMaxBytes = 64;  // more than any value text, and what the parser reads
constexpr double kFontSize = 12;

// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits tell them from the first
// byte of a character.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Steps back one byte, then on over continuation bytes to a character's first byte. With a
// two-byte character at offsets 0 and 1, it goes from 2 to 1 and then to 0, so an erase never
// leaves half a character.
std::size_t previous(const std::string& s, std::size_t at) {
    if (at == 0) return 0;
    --at;
    while (at > 0 && continuation(s[at])) --at;
    return at;
}

std::size_t next(const std::string& s, std::size_t at) {
    if (at >= s.size()) return s.size();
    ++at;
    while (at < s.size() && continuation(s[at])) ++at;
    return at;
}

bool contains(const Rect& r, Point p) { return p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h; }

}  // namespace

void ValueField::open(int row, std::string text, Rect frame) {
    row_ = row;
    text_ = std::move(text);
    caret_ = text_.size();
    // An empty text is never marked selected; paint then shows a caret instead of an empty
    // highlight.
    selectedAll = !text_.empty();
    error_.clear();
    frame_ = frame;
}

void ValueField::close() {
    // Row -1 is what isOpen tests.
    row_ = -1;
    text_.clear();
    error_.clear();
    caret_ = 0;
    selectedAll = false;
}

void ValueField::refuse(std::string message) {
    error_ = std::move(message);
    selectedAll = !text_.empty();
    caret_ = text_.size();
}

void ValueField::insert(const std::string& s) {
    if (selectedAll) {
        text_.clear();
        caret_ = 0;
        selectedAll = false;
    }
    // Control characters are no part of a value.
    std::string clean;
    // The cast matters where char is signed: bytes of multi-byte characters would be negative
    // there, compare below 0x20 and be dropped.
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
    // An insertion that would pass the limit is refused whole, since cutting it could split a
    // character.
    if (clean.empty() || text_.size() + clean.size() > kMaxBytes) return;
    text_.insert(caret_, clean);
    caret_ += clean.size();
}

FieldOutcome ValueField::key(const KeyPress& k) {
    FieldOutcome out;
    if (!isOpen()) return out;
    out.redraw = true;
    switch (k.key) {
    case Key::escape:
        close();
        out.closed = true;
        return out;
    case Key::enter:
        out.submit = true;
        return out;
    case Key::backspace:
    case Key::del:
        // The message belonged to the text as it was refused, so an edit removes it; moving the
        // caret keeps it.
        error_.clear();
        if (selectedAll) {
            text_.clear();
            caret_ = 0;
            selectedAll = false;
        } else if (k.key == Key::backspace && caret_ > 0) {
            const std::size_t from = previous(text_, caret_);
            text_.erase(from, caret_ - from);
            caret_ = from;
        } else if (k.key == Key::del && caret_ < text_.size()) {
            text_.erase(caret_, next(text_, caret_) - caret_);
        }
        return out;
    case Key::left:
        // With everything selected, left and right collapse the selection to its start or end
        // instead of moving one character.
        caret_ = selectedAll ? 0 : previous(text_, caret_);
        selectedAll = false;
        return out;
    case Key::right:
        caret_ = selectedAll ? text_.size() : next(text_, caret_);
        selectedAll = false;
        return out;
    case Key::home:
    case Key::up:
        caret_ = 0;
        selectedAll = false;
        return out;
    case Key::end:
    case Key::down:
        caret_ = text_.size();
        selectedAll = false;
        return out;
    default:
        break;
    }
    // Checked before the text is used, so a shortcut's letter is not typed into the field. Ctrl+A
    // can leave the caret where it is, because whatever ends the selection sets the caret anew.
    if (k.ctrl) {
        if (k.text == "a" || k.text == "A") {
            selectedAll = !text_.empty();
            return out;
        }
        out.redraw = false;
        return out;
    }
    if (k.text.empty()) {
        out.redraw = false;
        return out;
    }
    error_.clear();
    insert(k.text);
    return out;
}

FieldOutcome ValueField::pointerPressed(Point p) {
    FieldOutcome out;
    if (!isOpen()) return out;
    out.redraw = true;
    if (!contains(frame_, p)) {
        close();
        out.closed = true;
        return out;
    }
    // A press inside ends the selection, the caret after the text, ready to edit it.
    selectedAll = false;
    caret_ = text_.size();
    return out;
}

void ValueField::paint(Canvas& canvas) const {
    if (!isOpen()) return;
    const Palette& pal = kPalette;
    const Rect f = frame_;
    const Color border = error_.empty() ? pal.green : pal.orange;
    canvas.fillRect({f.x - 1, f.y - 1, f.w + 2, f.h + 2}, border);
    canvas.fillRect(f, kWell);
    const Rect textRect{f.x + 6, f.y, f.w - 12, f.h};
    const double width = canvas.textWidth(text_, false, kFontSize);
    if (selectedAll)
        canvas.fillRect({textRect.x - 2, f.y + 3, std::min(width + 4, textRect.w + 4), f.h - 6},
                        rgb8(148, 237, 174, 80));  // the green of the panel, faint
    canvas.drawText(text_, false, false, textRect, kFontSize, pal.text);
    if (!selectedAll) {
        // The caret stands after the measured width of the text before it, held at the right edge
        // when the text is wider than the field.
        const double x = std::min(textRect.x + canvas.textWidth(std::string_view(text_).substr(0, caret_), false, kFontSize),
                                  textRect.x + textRect.w);
        canvas.fillRect({x, f.y + 4, 1, f.h - 8}, pal.text);
    }
    if (!error_.empty()) {
        // The refusal hangs below the field, part of it, in the alert's colour.
        const Rect note{f.x - 1, f.y + f.h + 1, std::max(f.w + 2, 200.0), 20};
        canvas.fillRect(note, pal.orange);
        canvas.drawText(error_, true, false, {note.x + 6, note.y, note.w - 12, note.h}, 10, pal.background);
    }
}

}  // namespace velk
