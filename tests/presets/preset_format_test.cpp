/*
 * Pins the byte layout of a preset file from both sides: what encodePreset writes, and what
 * decodePreset accepts or refuses and with which message. A file is an 8-byte magic, three 32-bit
 * fields (version, name length, entry count), the name, 12-byte entries of id and double, and a
 * CRC-32 over all bytes before it. The tests assemble and read files with their own little-endian
 * helpers and checksum, so a mistake shared by encoder and decoder cannot cancel itself out.
 * Refused calls must also leave their output argument as it was.
 */
#include "presets/preset_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace velk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bitwise reflected CRC-32 (polynomial 0xEDB88320), independent of the table-driven
// zlib routine the code uses.
std::uint32_t referenceCrc(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The term 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// Reads four bytes, lowest first; the caller must make sure that at + 3 is inside the vector. The
// casts come before the shifts because a byte would otherwise be promoted to a signed int, and a
// shift by 24 could reach its sign bit.
std::uint32_t u32At(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Appends the lowest byte first: 80 becomes 50 00 00 00 in hex.
void putU32(Bytes& b, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void putF64(Bytes& b, double v) {
    // Copies the exact bit pattern, so -0.0, NaN and infinity reach the file unchanged.
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (int s = 0; s < 64; s += 8) b.push_back(static_cast<std::uint8_t>(bits >> s));
}

struct Entry {
    std::uint32_t id;
    double value;
};

// A hand-assembled file: lets a test state every field, including wrong ones.
Bytes assemble(const std::string& name, const std::vector<Entry>& entries, std::uint32_t version = 1) {
    Bytes b{'O', 'R', 'V', 'P', 'R', 'E', 'S', 'T'};
    putU32(b, version);
    // Both counts come from the arguments, so the total is 24 + name length + 12 per entry: "A"
    // with one entry gives 24 + 1 + 12 = 37 bytes. Tests that need a false count patch the bytes
    // afterwards.
    putU32(b, static_cast<std::uint32_t>(name.size()));
    putU32(b, static_cast<std::uint32_t>(entries.size()));
    b.insert(b.end(), name.begin(), name.end());
    for (const Entry& e : entries) {
        putU32(b, e.id);
        putF64(b, e.value);
    }
    putU32(b, referenceCrc(b.data(), b.size()));
    return b;
}

// Swaps the last four bytes for a checksum of the altered content, so that a patched file is not
// refused for its checksum. The vector must hold at least those four bytes.
void refreshCrc(Bytes& b) {
    b.resize(b.size() - 4);
    putU32(b, referenceCrc(b.data(), b.size()));
}

UserPreset named(std::string name) {
    UserPreset p;
    p.name = std::move(name);
    return p;
}

TEST(PresetFormat, ReferenceCrcMatchesTheCheckValue) {
    const char* check = "123456789";  // the CRC-32 check value of this string is 0xCBF43926
    EXPECT_EQ(referenceCrc(reinterpret_cast<const std::uint8_t*>(check), 9), 0xCBF43926u);
}

TEST(PresetFormat, PresetNamedAIsNineHundredEightyFiveBytes) {
    UserPreset p = named("A");
    p.sound[kCutoff] = 1.0;
    // Equals 0.0 under ==, so only the comparison of bit patterns below shows whether the sign was
    // stored.
    p.sound[kTranspose] = -0.0;
    p.sound[kBypass] = std::numeric_limits<double>::quiet_NaN();  // never stored, never checked
    // Old content that encodePreset has to replace, not append to; otherwise the size would come
    // out as 988.
    Bytes bytes{1, 2, 3};
    std::string error = "stale";
    ASSERT_TRUE(encodePreset(p, bytes, error));
    EXPECT_EQ(error, "");
    ASSERT_EQ(bytes.size(), 985u);  // 24 + L(1) + 12 * 80
    // After the magic come version 1, name length 1, entry count 0x50 = 80, and the letter A as
    // 0x41.
    const Bytes head{'O', 'R', 'V', 'P', 'R', 'E', 'S', 'T', 1, 0, 0, 0, 1, 0, 0, 0, 0x50, 0, 0, 0, 0x41};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 21), head);
    std::size_t at = 21;
    for (int id = 0; id < kParamCount; ++id) {
        // The ids without an entry are written out here instead of asking isSoundParam, so a
        // change to that function shows up as a mismatch.
        if (id >= 26 && id <= 30) continue;
        SCOPED_TRACE(id);
        EXPECT_EQ(u32At(bytes, at), static_cast<std::uint32_t>(id));
        double value;
        const std::uint64_t bits = static_cast<std::uint64_t>(u32At(bytes, at + 4)) |
                                   static_cast<std::uint64_t>(u32At(bytes, at + 8)) << 32;
        std::memcpy(&value, &bits, sizeof value);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(p.sound[id]));
        // Four bytes of id and eight of value.
        at += 12;
    }
    // 21 + 80 * 12 = 981, which is where the checksum starts.
    EXPECT_EQ(at, 981u);
    EXPECT_EQ(u32At(bytes, 981), referenceCrc(bytes.data(), 981));
}

TEST(PresetFormat, RoundTripsNameAndSoundExactly) {
    UserPreset p = named("Night Bass \xC3\xA9");
    // Gives each id its own value in [0, 1), for example 0.37 for id 10, so entries stored under
    // the wrong id would be noticed.
    for (int id = 0; id < kParamCount; ++id) p.sound[id] = std::fmod(id * 0.137, 1.0);
    Bytes bytes;
    std::string error;
    ASSERT_TRUE(encodePreset(p, bytes, error));
    // The length counts bytes: the accented letter takes two, so the name has 13 and the file 997.
    EXPECT_EQ(bytes.size(), 984u + p.name.size());
    UserPreset back = named("old");
    // Fills the target with a foreign value, so a slot the decoder skipped would stand out,
    // including those without an entry.
    back.sound.fill(0.25);
    ASSERT_TRUE(decodePreset(bytes, back, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(back.name, p.name);
    const Sound defaults = defaultNormalizedSound();
    for (int id = 0; id < kParamCount; ++id) {
        SCOPED_TRACE(id);
        // Ids 26..30 are not stored; a decoded preset has their defaults.
        EXPECT_EQ(back.sound[id], isSoundParam(id) ? p.sound[id] : defaults[id]);
    }
}

TEST(PresetFormat, EncodeRefusesBadNamesAndValues) {
    const char* nameMessage = "Use a non-empty name (up to 512 UTF-8 bytes), without control characters.";
    const char* valueMessage = "Invalid sound setting. The preset was not saved.";
    struct Row { std::string name; int id; double value; const char* message; };
    const double inf = std::numeric_limits<double>::infinity();
    // The accepted range is exactly 0 to 1 with no tolerance: the smallest step above 1 and
    // -1e-300 are both refused.
    const Row rows[] = {
        {"", kCutoff, 0.5, nameMessage},
        {" ", kCutoff, 0.5, nameMessage},
        {"Tab\there", kCutoff, 0.5, nameMessage},
        {"A", kCutoff, std::numeric_limits<double>::quiet_NaN(), valueMessage},
        {"A", kGatorPattern, inf, valueMessage},
        {"A", kWaveform, -inf, valueMessage},
        {"A", kOutput, -1e-300, valueMessage},
        {"A", kDelayLongSync, std::nextafter(1.0, 2.0), valueMessage},
        {"", kCutoff, std::numeric_limits<double>::quiet_NaN(), nameMessage},  // the name is checked first
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name + " " + std::to_string(r.id));
        UserPreset p = named(r.name);
        p.sound[r.id] = r.value;
        // Stands for the caller's earlier data, which a refused encode must not touch.
        Bytes bytes{9, 9};
        std::string error;
        EXPECT_FALSE(encodePreset(p, bytes, error));
        EXPECT_EQ(error, r.message);
        EXPECT_EQ(bytes, (Bytes{9, 9}));
    }
}

// The limit counts bytes, not characters, and the text must be strict UTF-8, so many rows come in
// pairs from either side of a boundary. Spaces around a name are fine, but a name of spaces alone
// is not. 0x7F is refused as a control character, while U+0080 passes.
TEST(PresetFormat, NameRule) {
    struct Row { std::string name; bool valid; };
    const std::string e2 = "\xC3\xA9";  // U+00E9
    std::string e512;
    // 256 characters of two bytes reach exactly 512 bytes; one more letter makes 513 bytes but
    // only 257 characters.
    for (int i = 0; i < 256; ++i) e512 += e2;
    // The row with an embedded NUL passes its length, since a plain literal would end at the NUL
    // and leave the valid name "a".
    const Row rows[] = {
        {"A", true},
        {" A ", true},
        {"Bass 2", true},
        {e512, true},                         // 512 bytes
        {std::string(512, 'x'), true},
        {std::string(513, 'x'), false},
        {e512 + "x", false},                  // 513 bytes
        {"", false},
        {" ", false},
        {"   ", false},
        {"a\tb", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {"a\x7F", false},
        {"\x1F", false},
        {"\xC0\x80", false},                  // overlong NUL
        {"\xC0", false},
        {"\xC1\xBF", false},
        {"\xC2\x80", true},                   // U+0080, smallest two-byte
        {"\xC2", false},                      // ends inside a sequence
        {"\xC3\x28", false},                  // bad continuation
        {"\x80", false},                      // continuation at a character start
        {"\xE0\x9F\xBF", false},              // overlong three-byte
        {"\xE0\xA0\x80", true},               // U+0800
        {"\xED\xA0\x80", false},              // encoded surrogate U+D800
        {"\xED\xBF\xBF", false},              // U+DFFF
        {"\xED\x9F\xBF", true},               // U+D7FF
        {"\xEF\xBF\xBF", true},               // U+FFFF
        {"\xF0\x8F\xBF\xBF", false},          // overlong four-byte
        {"\xF0\x9F\x8E\xB9", true},           // U+1F3B9
        {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
        {"\xF4\x90\x80\x80", false},          // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xE2\x82", false},                  // truncated
    };
    for (const Row& r : rows) {
        // Prints control characters as escapes, which keeps the trace readable for names that hold
        // a tab, a newline or a NUL.
        SCOPED_TRACE(testing::PrintToString(r.name));
        EXPECT_EQ(isValidPresetName(r.name), r.valid);
    }
}

// One valid entry for each of the 80 stored ids, in ascending order.
std::vector<Entry> allEntries() {
    std::vector<Entry> entries;
    for (int id = 0; id < kParamCount; ++id)
        if (isSoundParam(id)) entries.push_back({static_cast<std::uint32_t>(id), defaultNormalized(id)});
    return entries;
}

// Rows are grouped by message, from size and magic through version, declared sizes and checksum to
// the name and the entries. Each file breaks a chosen rule, and the expected text shows which
// check has to notice it.
TEST(PresetFormat, DecodeChecksInOrderWithTheirMessages) {
    const char* notPreset = "This is not an Orvane .velkpreset file.";
    const char* version = "This preset uses an unsupported format version.";
    const char* incomplete = "The preset is incomplete or invalid.";
    const char* damaged = "The preset is damaged (checksum mismatch).";
    const char* badName = "The preset name is invalid.";
    const char* unknown = "The preset contains unknown or duplicate settings.";
    const char* badValue = "The preset contains an invalid sound setting.";
    const double above1 = std::nextafter(1.0, 2.0);

    struct Row { const char* what; Bytes bytes; const char* message; };
    std::vector<Row> rows;
    rows.push_back({"empty", {}, notPreset});
    // Header and checksum alone take 8 + 12 + 4 = 24 bytes, so 23 cannot hold a file.
    rows.push_back({"23 bytes", Bytes(23, 0), notPreset});
    {
        Bytes big = assemble("A", {{3, 1.0}});
        // One byte over 64 KiB. The magic is still right, so the size alone has to bring about
        // this message.
        big.resize(65537, 0);
        rows.push_back({"65537 bytes", big, notPreset});
    }
    {
        Bytes b = assemble("A", {{3, 1.0}});
        b[0] = 'o';
        rows.push_back({"wrong magic", b, notPreset});
    }
    rows.push_back({"version 2", assemble("A", {{3, 1.0}}, 2), version});
    rows.push_back({"version 0", assemble("A", {{3, 1.0}}, 0), version});
    rows.push_back({"no entries", assemble("A", {}), incomplete});
    {
        // 80 stored ids, the five that are never stored and one repeat make 86, one more than
        // there are ids at all. The list also holds bad and duplicate ids, yet the count is what
        // gets reported, so it is checked before the entries are read.
        std::vector<Entry> many = allEntries();
        for (std::uint32_t id = 26; id <= 30; ++id) many.push_back({id, 0.0});
        many.push_back({3, 0.5});  // 86 entries
        rows.push_back({"86 entries", assemble("A", many), incomplete});
    }
    rows.push_back({"513-byte name", assemble(std::string(513, 'x'), {{3, 1.0}}), incomplete});
    {
        Bytes b = assemble("A", {{3, 1.0}});
        b.insert(b.end() - 4, 0);  // one stray byte before the checksum
        refreshCrc(b);
        rows.push_back({"size one too large", b, incomplete});
    }
    {
        // Three entries would need 24 + 1 + 36 = 61 bytes, but the file has 49. Byte 16 is the
        // lowest byte of the count.
        Bytes b = assemble("A", {{3, 1.0}, {4, 1.0}});
        b[16] = 3;  // says three entries, holds two
        refreshCrc(b);
        rows.push_back({"count above content", b, incomplete});
    }
    {
        // In 32-bit arithmetic 24 + 0xFFFFFFFF + 12 comes out as 35, so the size has to be worked
        // out in a wider type or checked against the limit first.
        Bytes b = assemble("A", {{3, 1.0}});
        b[12] = 0xFF, b[13] = 0xFF, b[14] = 0xFF, b[15] = 0xFF;  // a length that would wrap 32 bits
        refreshCrc(b);
        rows.push_back({"huge name length", b, incomplete});
    }
    {
        Bytes b = assemble("A", {{3, 1.0}});
        // Only the stored checksum changes; everything it covers stays valid.
        b.back() ^= 0x01;
        rows.push_back({"wrong checksum", b, damaged});
    }
    rows.push_back({"zero-length name", assemble("", {{3, 1.0}}), badName});
    rows.push_back({"space name", assemble(" ", {{3, 1.0}}), badName});
    rows.push_back({"surrogate name", assemble("\xED\xA0\x80", {{3, 1.0}}), badName});
    rows.push_back({"id 30", assemble("A", {{30, 0.0}}), unknown});
    rows.push_back({"id 26", assemble("A", {{26, 0.5}}), unknown});
    rows.push_back({"id 85", assemble("A", {{85, 0.0}}), unknown});
    rows.push_back({"id 2^32-1", assemble("A", {{0xFFFFFFFFu, 0.0}}), unknown});
    // The repeated id is refused even though both entries carry the same value.
    rows.push_back({"duplicate", assemble("A", {{3, 0.1}, {4, 0.2}, {3, 0.1}}), unknown});
    rows.push_back({"above 1", assemble("A", {{3, above1}}), badValue});
    rows.push_back({"negative", assemble("A", {{3, -1e-300}}), badValue});
    rows.push_back({"NaN", assemble("A", {{3, std::numeric_limits<double>::quiet_NaN()}}), badValue});
    rows.push_back({"infinity", assemble("A", {{3, std::numeric_limits<double>::infinity()}}), badValue});
    // The first offending entry decides between the last two messages.
    rows.push_back({"bad value before bad id", assemble("A", {{3, 2.0}, {30, 0.0}}), badValue});
    rows.push_back({"bad id before bad value", assemble("A", {{30, 0.0}, {3, 2.0}}), unknown});

    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A refused file must change neither name nor sound, even when good entries precede the
        // bad one, as in the duplicate row, where two are read before the third fails.
        UserPreset out = named("kept");
        out.sound.fill(0.25);
        std::string error;
        EXPECT_FALSE(decodePreset(r.bytes, out, error));
        EXPECT_EQ(error, r.message);
        EXPECT_EQ(out.name, "kept");
        for (double v : out.sound) EXPECT_EQ(v, 0.25);
    }
}

// A file need not list every setting or keep its ids in order: what it leaves out takes the
// default, and the first and last ids, 0 and 84, are both accepted.
TEST(PresetFormat, DecodesPartialFilesOverTheDefaults) {
    struct Row { const char* what; std::string name; std::vector<Entry> entries; };
    std::string e512;
    for (int i = 0; i < 256; ++i) e512 += "\xC3\xA9";
    const Row rows[] = {
        {"one entry", "A", {{3, 1.0}}},
        {"negative zero", "Zero", {{kOutput, -0.0}, {kCutoff, 1.0}}},
        {"descending ids", e512, {{84, 1.0}, {0, 1.0}, {3, 1.0}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        UserPreset out;
        std::string error = "stale";
        ASSERT_TRUE(decodePreset(assemble(r.name, r.entries), out, error));
        EXPECT_EQ(error, "");
        EXPECT_EQ(out.name, r.name);
        Sound want = defaultNormalizedSound();
        for (const Entry& e : r.entries) want[e.id] = e.value;
        // Uses ==, under which -0.0 equals 0.0, so that row shows the value is accepted and says
        // nothing about its sign.
        for (int id = 0; id < kParamCount; ++id) EXPECT_EQ(out.sound[id], want[id]) << id;
    }
}

TEST(PresetFormat, EverySingleByteChangeIsCaught) {
    Bytes good;
    std::string error;
    ASSERT_TRUE(encodePreset(named("Acid"), good, error));
    for (std::size_t at = 0; at < good.size(); ++at) {
        // Flips the lowest bit, the highest bit and then the whole byte at each position, the
        // checksum's own four bytes included.
        for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
            SCOPED_TRACE(testing::Message() << "byte " << at << " xor " << int(flip));
            Bytes bad = good;
            bad[at] ^= flip;
            UserPreset out = named("kept");
            EXPECT_FALSE(decodePreset(bad, out, error));
            EXPECT_EQ(out.name, "kept");
            // The offset decides the message. A change to the version or the two counts also
            // breaks the checksum, yet it is reported as its own error, so those fields are
            // checked first. From byte 20 on, in name, entries or checksum, the mismatch is what
            // gets reported, even if the name is no longer valid UTF-8.
            const char* want = at < 8    ? "This is not an Orvane .velkpreset file."
                               : at < 12 ? "This preset uses an unsupported format version."
                               : at < 20 ? "The preset is incomplete or invalid."
                                         : "The preset is damaged (checksum mismatch).";
            EXPECT_EQ(error, want);
        }
    }
}

}  // namespace
}  // namespace velk
