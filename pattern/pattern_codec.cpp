/*
 * Turns patterns and the sequencer's state into fixed-size byte layouts and back. The block writer
 * lays down a header, the settings and each pattern through the single-pattern encoder, then a
 * checksum over the payload alone. The reader goes the other way, checking the header, size and
 * checksum before it decodes any value. Both decoders fill a local copy and assign it last, so a
 * refusal halfway leaves the caller's data as it was.
 */
#include "pattern/pattern_codec.h"

#include <cmath>
#include <cstring>
#include <zlib.h>

namespace velk {

namespace {

// Shifting fixes the byte order whatever the host's own is.
void putU32(std::uint8_t* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getU32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size) noexcept {
    const uLong start = crc32(0L, Z_NULL, 0);
    return static_cast<std::uint32_t>(crc32(start, data, static_cast<uInt>(size)));
}

}  // namespace

// Nothing is checked here: a field out of range is cast to a byte as it is, and decodePattern may
// then refuse the result.
PatternBytes encodePattern(const Pattern& pattern) noexcept {
    PatternBytes out{};
    out[0] = static_cast<std::uint8_t>(pattern.length);
    for (std::size_t i = 0; i < kPatternSteps; ++i) {
        const Step& s = pattern.steps[i];
        std::uint8_t* p = out.data() + 1 + 4 * i;
        p[0] = static_cast<std::uint8_t>(s.key);
        // Stored as 0..4, so that no negative number is written for a valid octave.
        p[1] = static_cast<std::uint8_t>(s.octave + 2);
        p[2] = static_cast<std::uint8_t>(s.gate);
        p[3] = static_cast<std::uint8_t>((s.accent ? 1 : 0) | (s.slide ? 2 : 0));
    }
    return out;
}

bool decodePattern(const std::uint8_t* data, std::size_t size, Pattern& pattern) noexcept {
    if (!data || size != kPatternBytes) return false;
    Pattern read;
    read.length = data[0];
    for (std::size_t i = 0; i < kPatternSteps; ++i) {
        const std::uint8_t* p = data + 1 + 4 * i;
        // Checked as raw bytes, before the casts: a key byte of 255 would otherwise turn into -1.
        if (p[0] > 12 || p[1] > 4 || p[2] > 2 || p[3] > 3) return false;
        Step& s = read.steps[i];
        s.key = static_cast<std::int8_t>(p[0]);
        s.octave = static_cast<std::int8_t>(p[1] - 2);
        s.gate = static_cast<StepGate>(p[2]);
        s.accent = (p[3] & 1) != 0;
        s.slide = (p[3] & 2) != 0;
    }
    // The length byte has not been checked until here; 0 or 17 is refused.
    if (!validPattern(read)) return false;
    pattern = read;
    return true;
}

std::vector<std::uint8_t> encodeSeqBlock(const SeqState& state) {
    std::vector<std::uint8_t> out(kSeqBlockBytes);
    putU32(out.data(), kSeqBlockMagic);
    putU32(out.data() + 4, kSeqBlockVersion);
    putU32(out.data() + 8, static_cast<std::uint32_t>(kSeqPayloadBytes));
    std::uint8_t* p = out.data() + 12;
    for (double v : state.settings) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        putU32(p, static_cast<std::uint32_t>(bits));
        putU32(p + 4, static_cast<std::uint32_t>(bits >> 32));
        p += 8;
    }
    for (const Pattern& pattern : state.bank) {
        const PatternBytes bytes = encodePattern(pattern);
        std::memcpy(p, bytes.data(), bytes.size());
        p += bytes.size();
    }
    // The loops have moved p by 40 + 16 * 65 = 1080 bytes, which puts it right behind the payload.
    putU32(p, crc32Of(out.data() + 12, kSeqPayloadBytes));
    return out;
}

SeqBlockRead decodeSeqBlock(const std::uint8_t* data, std::size_t size, SeqState& state) noexcept {
    if (!data || size < 4 || getU32(data) != kSeqBlockMagic) return SeqBlockRead::absent;
    // The order matters: 12 bytes must be there before the header fields are read, and the whole
    // block before the checksum is.
    if (size < 12 || getU32(data + 4) != kSeqBlockVersion || getU32(data + 8) != kSeqPayloadBytes ||
        size < kSeqBlockBytes)
        return SeqBlockRead::damaged;
    const std::uint8_t* payload = data + 12;
    if (getU32(payload + kSeqPayloadBytes) != crc32Of(payload, kSeqPayloadBytes)) return SeqBlockRead::damaged;

    SeqState read;
    const std::uint8_t* p = payload;
    for (double& v : read.settings) {
        const std::uint64_t bits = static_cast<std::uint64_t>(getU32(p)) |
                                   (static_cast<std::uint64_t>(getU32(p + 4)) << 32);
        std::memcpy(&v, &bits, 8);
        // A matching checksum does not rule out NaN, since the encoder writes any double, and NaN
        // would pass through the clamp below unchanged.
        if (!std::isfinite(v)) return SeqBlockRead::damaged;
        v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
        p += 8;
    }
    for (Pattern& pattern : read.bank) {
        if (!decodePattern(p, kPatternBytes, pattern)) return SeqBlockRead::damaged;
        p += kPatternBytes;
    }
    state = read;
    return SeqBlockRead::ok;
}

}  // namespace velk
