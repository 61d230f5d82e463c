#pragma once
// The editor's one kind of message: an alert titled "Orvane — Presets" with the
// message and an "OK" button, drawn inside the editor over the panel. While it shows,
// the editor's input goes to it (the host is never blocked); messages that arrive
// meanwhile wait their turn, so none is lost. User-interface thread only.

#include <deque>
#include <string>
#include <vector>

#include "editor/canvas.h"
#include "editor/keys.h"

namespace velk {

inline constexpr const char* kAlertTitle = "Orvane \u2014 Presets";

class Alert {
public:
    void show(std::string message);
    bool isOpen() const { return !queue.empty(); }
    const std::string& message() const;  // the one showing; empty when closed
    std::size_t pending() const { return queue.size(); }

    Rect frame() const;
    Rect okButton() const;

    // Each answers whether the editor must be redrawn. A press on "OK", Enter or
    // Escape dismisses the message showing; other presses are swallowed.
    bool pointerPressed(Point p);
    bool key(Key k);

    void paint(Canvas& canvas) const;

    // The message broken at spaces into lines that fit the alert.
    static std::vector<std::string> wrap(const std::string& message);

private:
    bool dismiss();

    std::deque<std::string> queue;
};

}  // namespace velk
