/*
 * Feeds hand-built state streams to the reader and checks the writer's output against the same
 * layout: twelve header bytes for magic, version and count, then eight bytes per value. Most
 * reader cases go through stateBytes and read, so a case can break one field and leave the rest
 * valid. Together they fix the contract: missing values get defaults, performance controls are not
 * restored, and a rejected stream leaves the caller's values as they were.
 */
#include "frame/processor_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "public.sdk/source/common/memorystream.h"

namespace velk {
namespace {

using Steinberg::MemoryStream;

// A state stream as bytes: header, then the doubles, little-endian.
std::vector<std::uint8_t> stateBytes(std::uint32_t magic, std::uint32_t version,
                                     std::uint32_t count, const std::vector<double>& values) {
    // The count goes into the header as given and is not checked against the values, so a test can
    // claim more values than follow.
    std::vector<std::uint8_t> bytes;
    auto put = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);  // this machine is little-endian, as the format
    };
    put(&magic, 4);
    put(&version, 4);
    put(&count, 4);
    for (double v : values) put(&v, 8);
    return bytes;
}

bool read(const std::vector<std::uint8_t>& bytes, Sound& values) {
    MemoryStream stream;
    // The cast is needed because the stream's write takes a non-const pointer.
    stream.write(const_cast<std::uint8_t*>(bytes.data()), static_cast<Steinberg::int32>(bytes.size()),
                 nullptr);
    // Writing leaves the position at the end; without the rewind the reader would find nothing to
    // read.
    stream.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
    return readProcessorState(&stream, values);
}

std::vector<double> ramp(std::size_t n) {  // value of id j is (j + 1) / 100
    std::vector<double> v;
    for (std::size_t j = 0; j < n; ++j) v.push_back(static_cast<double>(j + 1) / 100.0);
    return v;
}

// Bypass is not counted here, because it does come back from the stream.
bool isPerformance(int id) { return id >= kPitchBend && id <= kAllNotesOff; }

TEST(ProcessorState, AcceptsCountsUpToEightyFiveAndFillsDefaults) {
    for (std::uint32_t count : {0u, 40u, 85u}) {
        SCOPED_TRACE(count);
        Sound values{};
        ASSERT_TRUE(read(stateBytes(kProcessorStateMagic, 1, count, ramp(count)), values));
        for (int id = 0; id < kParamCount; ++id) {
            SCOPED_TRACE(id);
            // With a count of 40, ids 0 to 39 come from the stream and 40 to 84 get defaults;
            // performance ids get defaults either way.
            const bool fromStream = static_cast<std::uint32_t>(id) < count && !isPerformance(id);
            EXPECT_EQ(values[static_cast<std::size_t>(id)],
                      fromStream ? (id + 1) / 100.0 : defaultNormalized(id));
        }
    }
}

TEST(ProcessorState, PerformanceControlsComeBackAtDefaultsAndBypassIsRestored) {
    // 1.0 differs from the default of each performance control checked below, so a value let
    // through from the stream would show.
    std::vector<double> stored(85, 1.0);
    Sound values{};
    ASSERT_TRUE(read(stateBytes(kProcessorStateMagic, 1, 85, stored), values));
    EXPECT_EQ(values[kPitchBend], 0.5);
    EXPECT_EQ(values[kModWheel], 0.0);
    EXPECT_EQ(values[kSustainPedal], 0.0);
    EXPECT_EQ(values[kAllNotesOff], 0.0);
    EXPECT_EQ(values[kBypass], 1.0);
    EXPECT_EQ(values[kDelayLongSync], 1.0);
}

TEST(ProcessorState, ClampsStoredValues) {
    std::vector<double> stored = ramp(85);
    stored[3] = 1.5;
    stored[4] = -0.25;
    // The smallest positive double is finite and in range, so it must survive exactly and not be
    // flushed to zero.
    stored[5] = std::numeric_limits<double>::denorm_min();
    Sound values{};
    ASSERT_TRUE(read(stateBytes(kProcessorStateMagic, 1, 85, stored), values));
    EXPECT_EQ(values[3], 1.0);
    EXPECT_EQ(values[4], 0.0);
    EXPECT_EQ(values[5], std::numeric_limits<double>::denorm_min());
}

TEST(ProcessorState, RejectsBadStreamsAndLeavesTheValuesAlone) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<double> withNan = ramp(85);
    // The bad value comes last, after 84 good ones, so a reader that stored values as it went
    // would be caught changing the caller's sound.
    withNan[84] = std::nan("");
    std::vector<double> withInf = ramp(20);
    // Infinity rejects the stream, whereas a finite value out of range is merely clamped.
    withInf[0] = -std::numeric_limits<double>::infinity();
    std::vector<std::uint8_t> cutInValue = stateBytes(kProcessorStateMagic, 1, 85, ramp(85));
    // 692 - 3 = 689 bytes, so the last double has five of its eight bytes.
    cutInValue.resize(cutInValue.size() - 3);
    std::vector<std::uint8_t> cutInHeader = stateBytes(kProcessorStateMagic, 1, 85, {});
    // Ten bytes hold the magic, the version and half of the count.
    cutInHeader.resize(10);
    // Most rows spoil one thing. "count 86" really carries 86 values, so the limit itself must
    // reject it, and the huge count must fail although its size in bytes, times 8, does not fit in
    // 32 bits.
    const Row rows[] = {
        {"count 86", stateBytes(kProcessorStateMagic, 1, 86, ramp(86))},
        {"count huge", stateBytes(kProcessorStateMagic, 1, 0xFFFFFFFFu, ramp(85))},
        {"version 2", stateBytes(kProcessorStateMagic, 2, 85, ramp(85))},
        {"version 0", stateBytes(kProcessorStateMagic, 0, 85, ramp(85))},
        {"magic byte-swapped", stateBytes(0x4E56524F, 1, 85, ramp(85))},
        {"NaN", stateBytes(kProcessorStateMagic, 1, 85, withNan)},
        {"infinity", stateBytes(kProcessorStateMagic, 1, 20, withInf)},
        {"ends inside the values", stateBytes(kProcessorStateMagic, 1, 85, ramp(84))},
        {"ends inside a value", cutInValue},
        {"ends inside the header", cutInHeader},
        {"empty", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Sound values;
        // 0.123 is not a value of the ramp, so a slot overwritten from the stream is noticed.
        values.fill(0.123);
        EXPECT_FALSE(read(r.bytes, values));
        for (double v : values) ASSERT_EQ(v, 0.123);
    }
    Sound values{};
    // A null stream is reported as a failure, not dereferenced.
    EXPECT_FALSE(readProcessorState(nullptr, values));
}

TEST(ProcessorState, WritesTheExactBytes) {
    Sound values{};
    // The values run from 0 to exactly 84 / 84 = 1.0, whose known bit pattern is checked below.
    for (std::size_t j = 0; j < values.size(); ++j) values[j] = static_cast<double>(j) / 84.0;
    MemoryStream stream;
    ASSERT_EQ(writeProcessorState(&stream, values), Steinberg::kResultOk);
    ASSERT_EQ(stream.getSize(), 692);  // 12 header bytes + 85 * 8
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.getData());
    // After the four magic bytes come version 1 and count 85, each as four bytes with the lowest
    // first.
    const std::uint8_t header[12] = {0x4E, 0x56, 0x52, 0x4F, 1, 0, 0, 0, 85, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, header, 12), 0);
    // 1.0 is 0x3FF0000000000000: little-endian, its last byte comes last.
    const std::uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    // 12 + 84 * 8 = 684, the start of the last eight of the 692 bytes.
    EXPECT_EQ(std::memcmp(bytes + 12 + 84 * 8, one, 8), 0);
    for (std::size_t j = 0; j < values.size(); ++j) {
        double v = 0;
        // Copied out with memcpy, since a value's place in the buffer need not be aligned for a
        // double. The comparison is exact because the writer must not round.
        std::memcpy(&v, bytes + 12 + 8 * j, 8);
        ASSERT_EQ(v, values[j]) << j;
    }
}

TEST(ProcessorState, RoundTripsExceptThePerformanceControls) {
    Sound values{};
    // Runs from 1.0 down to 0.16, so clamping on reading cannot alter a value.
    for (std::size_t j = 0; j < values.size(); ++j) values[j] = 1.0 - static_cast<double>(j) / 100.0;
    MemoryStream stream;
    ASSERT_EQ(writeProcessorState(&stream, values), Steinberg::kResultOk);
    stream.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
    Sound back{};
    ASSERT_TRUE(readProcessorState(&stream, back));
    for (int id = 0; id < kParamCount; ++id) {
        SCOPED_TRACE(id);
        // The byte test shows that the writer stores all 85 values, so it is the reader that puts
        // the performance controls back to defaults.
        EXPECT_EQ(back[static_cast<std::size_t>(id)],
                  isPerformance(id) ? defaultNormalized(id) : values[static_cast<std::size_t>(id)]);
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"  // the SDK's interfaces have none

// Takes the first `capacity` bytes, then refuses every write.
class FullStream : public Steinberg::IBStream {
public:
    // The capacity is the number of bytes the stream will accept in total.
    explicit FullStream(int capacity) : left_(capacity) {}
    Steinberg::tresult PLUGIN_API read(void*, Steinberg::int32, Steinberg::int32* n) override {
        if (n) *n = 0;
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API write(void*, Steinberg::int32 bytes,
                                        Steinberg::int32* written) override {
        // All or nothing: a write that does not fit is refused whole, reports 0 bytes written and
        // leaves left_ unchanged.
        const Steinberg::int32 n = bytes <= left_ ? bytes : 0;
        left_ -= n;
        if (written) *written = n;
        return n == bytes ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64, Steinberg::int32,
                                       Steinberg::int64*) override {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64*) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // The count is a constant because the test keeps the stream on the stack, where release must
    // not delete it.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    Steinberg::int32 left_;
};

#pragma GCC diagnostic pop

TEST(ProcessorState, ReportsNullAndFailedWrites) {
    const Sound values = defaultNormalizedSound();
    EXPECT_EQ(writeProcessorState(nullptr, values), Steinberg::kInvalidArgument);
    // In terms of the layout, room runs out at the start, inside the header, right after it, after
    // eleven values (12 + 11 * 8 = 100), and one byte short of the end.
    for (int capacity : {0, 8, 12, 100, 691}) {
        SCOPED_TRACE(capacity);
        FullStream stream(capacity);
        EXPECT_EQ(writeProcessorState(&stream, values), Steinberg::kResultFalse);
    }
    // With room for exactly 692 bytes the write succeeds, so the failures above come from the
    // missing space and not from the fake stream.
    FullStream exact(692);
    EXPECT_EQ(writeProcessorState(&exact, values), Steinberg::kResultOk);
}

}  // namespace
}  // namespace velk
