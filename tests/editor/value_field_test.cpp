/*
 * Drives a ValueField with made-up key presses and pointer positions and checks the text,
 * selection and refusal message that result. Each test starts from a freshly opened field whose
 * text is selected, so a first Backspace empties it and a first typed character replaces it. The
 * results of key() and pointerPressed() tell the caller that a value was submitted or that the
 * field has closed.
 */
#include "editor/value_field.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/editor/recording_canvas.h"

namespace velk {
namespace {

KeyPress typed(std::string text) { return {Key::other, std::move(text), false, false}; }
KeyPress pressed(Key k) { return {k, {}, false, false}; }

class ValueFieldTest : public testing::Test {
protected:
    void SetUp() override { field.open(6, "450 Hz", {356, 237, 120, 22}); }
    void type(const std::string& s) {
        for (char c : s) field.key(typed(std::string(1, c)));
    }
    ValueField field;
};

TEST_F(ValueFieldTest, OpensWithTheTextSelectedAndTypingReplacesIt) {
    EXPECT_TRUE(field.isOpen());
    EXPECT_TRUE(field.allSelected());
    type("1.2 kHz");
    EXPECT_EQ(field.text(), "1.2 kHz");
    EXPECT_FALSE(field.allSelected());
}

TEST_F(ValueFieldTest, EditsAtTheCaret) {
    field.key(pressed(Key::right));  // ends the selection at the end
    field.key(pressed(Key::left));
    field.key(pressed(Key::left));
    field.key(pressed(Key::backspace));  // the space before "Hz"
    EXPECT_EQ(field.text(), "450Hz");
    field.key(pressed(Key::home));
    field.key(pressed(Key::del));
    type("9");
    EXPECT_EQ(field.text(), "950Hz");
    field.key({Key::other, "a", true, false});  // Ctrl+A selects all again
    EXPECT_TRUE(field.allSelected());
    field.key(pressed(Key::backspace));
    EXPECT_EQ(field.text(), "");
}

TEST_F(ValueFieldTest, KeepsOutControlCharactersAndOverlongText) {
    field.key(pressed(Key::backspace));
    // Tab and 0x7f are dropped, so the digit between them is all that stays.
    type("\t1\x7f");
    EXPECT_EQ(field.text(), "1");
    // One character is already there, so 63 of the zeros fit and the other 37 are dropped.
    type(std::string(100, '0'));
    EXPECT_EQ(field.text().size(), 64u);
}

TEST_F(ValueFieldTest, BackspaceRemovesAWholeCharacter) {
    field.key(pressed(Key::backspace));
    type("5 \xc2\xb5s");  // "5 µs"
    field.key(pressed(Key::left));
    // type() sent the two bytes of the µ as two key presses. One Backspace has to take both, or
    // half a character would stay in the text.
    field.key(pressed(Key::backspace));
    EXPECT_EQ(field.text(), "5 s");
}

TEST_F(ValueFieldTest, ReturnAsksEscapeAndAPressOutsideCancel) {
    EXPECT_TRUE(field.key(pressed(Key::enter)).submit);
    EXPECT_TRUE(field.isOpen()) << "the dispatch closes it once the value is applied";
    // The box spans x 356 to 476 and y 237 to 259, so this press lands inside it.
    EXPECT_FALSE(field.pointerPressed({400, 245}).closed);
    EXPECT_TRUE(field.isOpen());
    EXPECT_TRUE(field.pointerPressed({10, 10}).closed);
    EXPECT_FALSE(field.isOpen());
    field.open(6, "450 Hz", {356, 237, 120, 22});
    EXPECT_TRUE(field.key(pressed(Key::escape)).closed);
    EXPECT_FALSE(field.isOpen());
}

TEST_F(ValueFieldTest, ARefusalIsShownUntilTheTextChanges) {
    field.refuse("\"x\" is not a value of Cutoff.");
    testing_support::RecordingCanvas canvas;
    field.paint(canvas);
    EXPECT_NE(canvas.textCall("\"x\" is not a value of Cutoff."), nullptr);
    EXPECT_TRUE(field.allSelected()) << "ready to be typed over";
    type("4");
    EXPECT_TRUE(field.error().empty());
}

}  // namespace
}  // namespace velk
