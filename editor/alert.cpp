/*
 * Queues messages and shows the oldest one in a centred box over the panel until it is dismissed.
 * Layout is not stored: painting and hit testing both derive the box and its button from the front
 * message's wrapped lines, so they agree as long as the queue is unchanged. Dismissing pops the
 * front, and the next message, if there is one, takes its place.
 */
#include "editor/alert.h"

#include <algorithm>

#include "editor/editor_model.h"
#include "editor/palette.h"

namespace velk {
namespace {

constexpr double kWidth = 460;
constexpr double kLineHeight = 18;
constexpr std::size_t kLineChars = 58;  // what fits in the width at 12 points
constexpr std::size_t kMaxLines = 5;
constexpr double kButtonWidth = 84;
constexpr double kButtonHeight = 26;

// Gives message() something that outlives the call to refer to when the queue is empty.
const std::string kNone;

}  // namespace

void Alert::show(std::string message) { queue.push_back(std::move(message)); }

const std::string& Alert::message() const { return queue.empty() ? kNone : queue.front(); }

// Greedy wrap at spaces, counting characters: a 50-character line takes a 7-letter word (50 + 1 +
// 7 = 58), but an 8-letter one starts a new line. A word longer than the limit is not split, and
// an empty message gives no lines.
std::vector<std::string> Alert::wrap(const std::string& message) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start <= message.size()) {
        std::size_t end = message.find(' ', start);
        if (end == std::string::npos) end = message.size();
        const std::string word = message.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > kLineChars) {
            lines.push_back(line);
            line.clear();
        }
        line += line.empty() ? word : " " + word;
        start = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    // What does not fit goes into the last line, which the canvas cuts with an ellipsis.
    while (lines.size() > kMaxLines) {
        lines[kMaxLines - 1] += " " + lines[kMaxLines];
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(kMaxLines));
    }
    return lines;
}

Rect Alert::frame() const {
    const double lines = static_cast<double>(std::max<std::size_t>(1, wrap(message()).size()));
    // Two lines give 44 + 36 + 16 + 26 + 16 = 138.
    const double height = 44 + lines * kLineHeight + 16 + kButtonHeight + 16;
    return {(kCanvasWidth - kWidth) / 2, (kCanvasHeight - height) / 2, kWidth, height};
}

Rect Alert::okButton() const {
    const Rect f = frame();
    return {f.x + f.w - kButtonWidth - 16, f.y + f.h - kButtonHeight - 16, kButtonWidth, kButtonHeight};
}

bool Alert::dismiss() {
    if (queue.empty()) return false;
    queue.pop_front();
    return true;
}

// A press outside the button returns false, just as when no alert is open.
bool Alert::pointerPressed(Point p) {
    if (!isOpen()) return false;
    const Rect b = okButton();
    if (p.x >= b.x && p.x <= b.x + b.w && p.y >= b.y && p.y <= b.y + b.h) return dismiss();
    return false;
}

bool Alert::key(Key k) {
    if (k == Key::enter || k == Key::escape) return dismiss();
    return false;
}

void Alert::paint(Canvas& canvas) const {
    if (!isOpen()) return;
    const Palette& pal = kPalette;
    // A veil over the panel says the panel waits for the alert.
    canvas.fillRect({0, 0, kCanvasWidth, kCanvasHeight}, {0, 0, 0, 0.45});
    const Rect f = frame();
    // Drawn one unit larger on each side, so a border remains once the panel fill covers it.
    canvas.fillRect({f.x - 1, f.y - 1, f.w + 2, f.h + 2}, pal.line);
    canvas.fillRect(f, pal.panel);
    canvas.fillRect({f.x, f.y, 4, f.h}, pal.orange);
    canvas.drawText(kAlertTitle, true, false, {f.x + 20, f.y + 14, f.w - 40, 20}, 14, pal.text);
    double y = f.y + 44;
    for (const std::string& line : wrap(message())) {
        canvas.drawText(line, false, false, {f.x + 20, y, f.w - 40, kLineHeight}, 12, pal.text);
        y += kLineHeight;
    }
    const Rect b = okButton();
    canvas.fillRect(b, kSelectedFill);
    canvas.drawText("OK", true, true, b, 12, pal.text);
}

}  // namespace velk
