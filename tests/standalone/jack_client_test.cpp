// The JACK client's arithmetic that needs no server: where a message from the
// ALSA sequencer lands in a cycle.

#include <gtest/gtest.h>

#include "standalone/jack_client.h"

namespace velk::standalone {
namespace {

TEST(SequencerOffset, PlaysOneCycleLateAtTheSameDistances) {
    struct Row {
        jack_nframes_t stamped, cycleStart, frames;
        std::int64_t want;
    };
    const Row rows[] = {
        {1000, 1256, 256, 0},                      // arrived as the last cycle began
        {1100, 1256, 256, 100},                    // ...100 frames into it
        {1255, 1256, 256, 255},
        {1256, 1256, 256, 256},                    // arrived in this cycle: the next one's
        {500, 1256, 256, 0},                       // waited longer: at once
        {0xFFFFFF80u, 0x80u, 256, 0},              // the clock wrapped between the two
        {0xFFFFFFF0u, 0x00000080u, 256, 256 - 144},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stamped);
        EXPECT_EQ(sequencerOffset(r.stamped, r.cycleStart, r.frames), r.want);
    }
}

}  // namespace
}  // namespace velk::standalone
