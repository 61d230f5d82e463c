// The bank a new instance starts with: sixteen lines written for this voice,
// from a plain pulse to busy lines with accents, slides, ties and rests.

#include "pattern/pattern.h"

namespace velk {

namespace {

// One step per word: a note name (C, C#, D ... B) with '+' or '-' per octave up
// or down and 'a' (accent) or 's' (slide) after it; "~" a tie ("~s" sliding on);
// "." a rest.
constexpr const char* kLines[kBankPatterns] = {
    "Ca . C . C+ . C . Ca . C . C+ . C .",
    "Ca C . C Ca C . C+ Ca C . C C#+s D+ C .",
    "C . Ca C+s C . D# . C . Ca G-s C . A#- .",
    "Ca C+ C Cs D# C+a . C",
    "C ~ Ca . D#s F ~ . C C+a . Gs G . A#a .",
    "Ca . C+s C . C D#a . F . F#s G ~ . C+ .",
    "C C+s C C D#a C C+ C . Gs F D#a",
    "Ca ~ . C+ . Ca D#s F . G ~ . C+a A#s G .",
    "C- C Ca C- D# C-a F F#s G C- A#- Ca C+s C G- C",
    "Cs C+s C . Ca D#+ ~ C Gs G# G C+a . A#s C+ .",
    "Ca C C+s C D#a ~ F C F#s G C . Gs A# C+a C",
    "C+a C D# C+s C F G#- G- Ca D#s D C . C+ A#-",
    "Ca C+ Cs D# C+a Cs F F#s G . C+ C Gs F D#a Cs",
    "Ca C C+ C D#+s D+ C+a C Gs G# G F D#+a ~ C Cs",
    "C-a C C+ C- D#a C F- F#s G C+ C-a A#- C Gs F C+",
    "Ca C+s D# C+ C-a F C+s F# Ga C C+s A# C+a D#+s D+ C",
};

constexpr int keyOf(char name) {
    switch (name) {
        case 'C': return 0;
        case 'D': return 2;
        case 'E': return 4;
        case 'F': return 5;
        case 'G': return 7;
        case 'A': return 9;
        case 'B': return 11;
        default: return 0;
    }
}

Pattern parseLine(const char* text) {
    Pattern p;
    int n = 0;
    const char* c = text;
    while (*c != 0 && n < kPatternSteps) {
        while (*c == ' ') ++c;
        if (*c == 0) break;
        Step s;
        if (*c == '.') {
            s.gate = StepGate::rest;
            ++c;
        } else if (*c == '~') {
            s.gate = StepGate::tie;
            ++c;
        } else {
            s.gate = StepGate::note;
            int key = keyOf(*c++);
            if (*c == '#') {
                ++key;
                ++c;
            }
            int octave = 0;
            for (; *c == '+' || *c == '-'; ++c) octave += *c == '+' ? 1 : -1;
            s.key = static_cast<std::int8_t>(key);
            s.octave = static_cast<std::int8_t>(octave);
        }
        for (; *c == 'a' || *c == 's'; ++c) (*c == 'a' ? s.accent : s.slide) = true;
        p.steps[static_cast<std::size_t>(n++)] = s;
    }
    p.length = n;
    return p;
}

}  // namespace

const Bank& factoryBank() noexcept {
    static const Bank bank = [] {
        Bank b{};
        for (int i = 0; i < kBankPatterns; ++i) b[static_cast<std::size_t>(i)] = parseLine(kLines[i]);
        return b;
    }();
    return bank;
}

}  // namespace velk
