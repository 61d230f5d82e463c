/*
 * Writes stereo audio through libsndfile into a temporary file that takes the target's name only
 * at the end. The calls run open, then write for each block, then commit, which closes, syncs and
 * renames. A failed write or commit discards the temporary file, as does destruction before a
 * commit. An empty tempPath means there is nothing to commit or remove.
 */
#include "tools/render/wav_output.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

namespace velk {
namespace {

std::string cannotWrite(const std::string& path, const char* reason) {
    return "Cannot write the output file \"" + path + "\": " + reason + ".";
}

int formatCode(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::pcm16: return SF_FORMAT_PCM_16;
        case SampleFormat::pcm24: return SF_FORMAT_PCM_24;
        case SampleFormat::float32: return SF_FORMAT_FLOAT;
    }
    // Reached only by a value outside the enumerators; open's frame size falls back to float for
    // it as well.
    return SF_FORMAT_FLOAT;
}

}  // namespace

const char* sampleFormatName(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::pcm16: return "pcm16";
        case SampleFormat::pcm24: return "pcm24";
        case SampleFormat::float32: return "float";
    }
    return "float";
}

WavOutput::~WavOutput() { discard(); }

bool WavOutput::open(const std::string& path, int sampleRate, SampleFormat format,
                     std::uint64_t expectedFrames, std::string& error) {
    // Drops an unfinished earlier output, so one object can be opened again.
    discard();
    error.clear();
    if (path.empty()) {
        error = "The output file name is empty.";
        return false;
    }
    struct stat existing {};
    // Caught here because otherwise only the rename would fail, after the whole render.
    if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        error = cannotWrite(path, "it is a folder");
        return false;
    }
    // Beside the target, so that the final rename stays within one file system.
    for (unsigned attempt = 0; attempt < 64; ++attempt) {
        std::string candidate = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                                std::to_string(attempt);
        // O_EXCL makes creation fail on a name already in use, so no existing file is overwritten
        // and the next attempt number is tried.
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            tempPath = std::move(candidate);
            break;
        }
        if (errno != EEXIST) {
            error = cannotWrite(path, std::strerror(errno));
            return false;
        }
    }
    if (fd < 0) {
        error = cannotWrite(path, "no temporary file could be created beside it");
        return false;
    }
    targetPath = path;

    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    // Plain WAV as long as its 32-bit chunk sizes hold the data, RF64 beyond (a long
    // render at a high rate); the size is known before the first sample.
    const std::uint64_t bytesPerFrame = format == SampleFormat::pcm16   ? 4
                                        : format == SampleFormat::pcm24 ? 6
                                                                        : 8;
    // With pcm24 at 6 bytes a frame, 715827199 frames still fit plain WAV and one more switches to
    // RF64.
    const bool large = expectedFrames * bytesPerFrame > kMaxWavDataBytes;
    info.format = (large ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | formatCode(format);
    // SF_FALSE leaves the descriptor ours after sf_close, which closeFile needs in order to sync
    // it.
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        error = cannotWrite(path, sf_strerror(nullptr));
        discard();
        return false;
    }
    // No PEAK chunk: it carries a time stamp, and equal renders must give equal bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Without clipping, samples beyond full scale could wrap around in the integer formats.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

bool WavOutput::write(const double* interleaved, std::size_t frames, std::string& error) {
    if (file == nullptr) {
        error = "The output file is not open.";
        return false;
    }
    const auto count = static_cast<sf_count_t>(frames);
    if (sf_writef_double(file, interleaved, count) != count) {
        // The message is built before discard, which closes the handle it is read from.
        error = cannotWrite(targetPath, sf_strerror(file));
        discard();
        return false;
    }
    return true;
}

// Closes in a fixed order: sf_close completes the header and data, fsync pushes them to disk,
// close releases the descriptor. A failure doesn't stop the later releases, and the first error is
// the one kept. With nothing open it succeeds, so discard can call it freely.
bool WavOutput::closeFile(std::string& error) {
    bool ok = true;
    if (file != nullptr) {
        if (sf_close(file) != 0) {
            error = cannotWrite(targetPath, "the file could not be finished");
            ok = false;
        }
        file = nullptr;
    }
    if (fd >= 0) {
        if (ok && ::fsync(fd) != 0) {
            error = cannotWrite(targetPath, std::strerror(errno));
            ok = false;
        }
        // close comes first in the condition so that it runs even after an earlier failure.
        if (::close(fd) != 0 && ok) {
            error = cannotWrite(targetPath, std::strerror(errno));
            ok = false;
        }
        fd = -1;
    }
    return ok;
}

bool WavOutput::commit(std::string& error) {
    error.clear();
    if (tempPath.empty()) {
        error = "The output file is not open.";
        return false;
    }
    if (!closeFile(error)) {
        discard();
        return false;
    }
    // rename replaces an existing target in one step, so its old content stays until the new file
    // is complete.
    if (std::rename(tempPath.c_str(), targetPath.c_str()) != 0) {
        error = cannotWrite(targetPath, std::strerror(errno));
        discard();
        return false;
    }
    // The temporary name is gone now; clearing it leaves a later discard nothing to unlink.
    tempPath.clear();
    return true;
}

void WavOutput::discard() noexcept {
    std::string ignored;
    closeFile(ignored);
    if (!tempPath.empty()) {
        ::unlink(tempPath.c_str());
        tempPath.clear();
    }
}

}  // namespace velk
