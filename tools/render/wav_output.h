#pragma once
// The rendered stereo file. It is written to a temporary file beside the target and
// renamed over it only when complete, so a failed or interrupted render never leaves
// a partial file under the target's name.

#include <cstddef>
#include <cstdint>
#include <string>

struct sf_private_tag;

namespace velk {

enum class SampleFormat { pcm16, pcm24, float32 };

const char* sampleFormatName(SampleFormat format) noexcept;

// The most sample data a WAV file's 32-bit sizes can describe, leaving room for the header.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 4096;

class WavOutput {
public:
    WavOutput() = default;
    ~WavOutput();
    WavOutput(const WavOutput&) = delete;
    WavOutput& operator=(const WavOutput&) = delete;

    // Creates the temporary file at once, so that an unwritable location is reported
    // before anything is rendered. On failure nothing is left on disk. A file whose
    // `expectedFrames` would not fit a WAV header is written as RF64.
    bool open(const std::string& path, int sampleRate, SampleFormat format,
              std::uint64_t expectedFrames, std::string& error);
    // `frames` interleaved left/right pairs, full scale at +-1. PCM output clips.
    bool write(const double* interleaved, std::size_t frames, std::string& error);
    // Finishes the file and renames it over the target.
    bool commit(std::string& error);
    // Closes and removes the temporary file; safe to call at any time, also twice.
    void discard() noexcept;

    const std::string& temporaryPath() const noexcept { return tempPath; }

private:
    bool closeFile(std::string& error);

    std::string targetPath;
    std::string tempPath;
    sf_private_tag* file = nullptr;
    int fd = -1;
};

}  // namespace velk
