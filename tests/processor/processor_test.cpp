// velk::Processor where the host cannot reach it through the bundle: what it does
// when memory runs out while the host calls it.

#include "processor/processor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace velk {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The process's address space in bytes right now, from /proc/self/statm (in pages).
long addressSpaceBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long pages = -1;
    if (std::fscanf(f, "%ld", &pages) != 1) pages = -1;
    std::fclose(f);
    return pages < 0 ? -1 : pages * 4096;
}

// The child's side of the test below; its exit code names the first thing that went wrong.
[[noreturn]] void setupWithoutMemory() {
    auto* processor = new Processor;
    processor->initialize(nullptr);
    ProcessSetup first{kRealtime, kSample32, 512, 44100.0};
    if (processor->setupProcessing(first) != kResultOk) std::_Exit(2);

    const long used = addressSpaceBytes();
    if (used < 0) std::_Exit(3);
    const rlimit limit{static_cast<rlim_t>(used + (8 << 20)), static_cast<rlim_t>(used + (8 << 20))};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);

    ProcessSetup big{kRealtime, kSample32, 512, 384000.0};
    const tresult result = processor->setupProcessing(big);
    if (result != kOutOfMemory) std::_Exit(5);
    if (processor->getTailSamples() != 44100u * 600u) std::_Exit(6);

    // The engine still renders a block at the old rate.
    float left[64] = {}, right[64] = {};
    float* channels[2] = {left, right};
    AudioBusBuffers out{};
    out.numChannels = 2;
    out.channelBuffers32 = channels;
    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = 64;
    data.numOutputs = 1;
    data.outputs = &out;
    if (processor->process(data) != kResultOk) std::_Exit(7);
    std::_Exit(0);
}

// The buffers for 384 kHz do not fit into a few spare megabytes. setupProcessing must
// answer with a failure code (an exception through the host's call would end the
// process), keep the old rate and go on rendering. Run in a child process, whose
// address space alone is limited.
TEST(ProcessorDeathTest, SetupProcessingWithoutMemoryForTheBuffersFailsAndKeepsTheOldRate) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory needs far more address space than the limit allows.
    GTEST_SKIP() << "an address-space limit cannot be combined with a sanitizer";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(setupWithoutMemory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velk
