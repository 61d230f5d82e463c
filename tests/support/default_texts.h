#pragma once
// The text of every parameter at its default, in id order, worked out by hand
// from the parameter table: what the controller formats and what a host shows.

namespace velk::test {

inline constexpr const char* kDefaultTexts[] = {
    "SAW UP", "0 st", "0 %", "450 Hz", "78 %", "3.5 oct", "240 ms", "60 %", "65 ms", "LEGATO",
    "4.0 dB", "55 ms", "8 bit", "4.0 x", "0 %", "15.0 dB", "7.00 kHz", "20 %", "320 ms", "1/8 D",
    "32 %", "16 %", "45 %", "60 %", "10 %", "-12.0 dB", "0.0 st", "0 %", "0 ", "0 ",
    "0 ", "STANDARD", "100 %", "100 %", "FILTERS OFF", "180 Hz", "7.00 kHz", "0.0 dB", "0 %",
    "220 ms", "0.0 ms", "0.30 Hz", "ROOM", "0.0 ms", "AUTO", "50 %", "100 %", "OFF", "OFF",
    "0 %", "0.40 Hz", "0 %", "0 oct", "2 ms", "180 ms", "70 %", "CLASSIC", "0 %", "100 %",
    "CENTER", "0 %", "100 %", "M/S SAFE", "0.0 ms", "12.0 ms", "MONO CHECK: OFF", "0.35 Hz",
    "70 %", "35 %", "0 %", "0.18 Hz", "3.0 ms", "40 %", "0 %", "-18.0 dB", "4.0:1", "10.0 ms",
    "120 ms", "0.0 dB", "0 %", "1/16", "0 %", "50 %", "3.0 ms", "PULSE"};

}  // namespace velk::test
