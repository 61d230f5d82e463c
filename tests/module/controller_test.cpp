// The edit controller as a host sees it through the loaded bundle: its parameters
// and units, the MIDI mapping, text conversion at the boundary, and both states.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/params.h"  // the table only (header data), to compare the registration against
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "host/hosted_plugin.h"

namespace velk::testhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using Bytes = std::vector<std::uint8_t>;

std::u16string text16(const char16* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }
std::u16string widened(const char* s) {
    std::u16string out;
    // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended where
    // char is signed: 0xB0 becomes U+00B0, not U+FFB0.
    for (; *s; ++s)
        out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

// Closed forms of the table's mapping, written out here rather than taken from the plug-in.
double expectedDefault(const ParamSpec& p) {
    // A logarithmic range needs a minimum above zero. For 30 to 14000 a default of about 648, the
    // geometric mean, gives ln(21.6) / ln(466.7) = 0.5. A linear range of -24 to 24 with a default
    // of 0 gives 24 / 48 = 0.5 too.
    return p.logarithmic ? std::log(p.defaultPlain / p.minPlain) / std::log(p.maxPlain / p.minPlain)
                         : (p.defaultPlain - p.minPlain) / (p.maxPlain - p.minPlain);
}

// Lowest byte first, whatever the byte order of the machine: 0x4F525643 comes out as 43 56 52 4F,
// the first four bytes of kEmptyControllerState.
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// CRC-32 (reflected 0xEDB88320, init and final xor 0xFFFFFFFF), bit by bit.
std::uint32_t crc32(const Bytes& b) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : b) {
        crc ^= byte;
        // Zero minus the lowest bit is all ones when that bit is set and zero otherwise, so the
        // polynomial is xored in exactly when a one is shifted out, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A preset record as this program writes one: 80 entries, ids ascending.
Bytes presetPayload(const std::string& name) {
    // Eight bytes of magic, then version, name length and entry count at four bytes apiece, the
    // name without a terminator, 80 entries of 12 bytes and a checksum. With the nine characters
    // of "Acid Test" that is 8 + 12 + 9 + 960 + 4 = 993 bytes.
    Bytes b = {'O', 'R', 'V', 'P', 'R', 'E', 'S', 'T'};
    put32(b, 1);
    put32(b, static_cast<std::uint32_t>(name.size()));
    put32(b, 80);
    b.insert(b.end(), name.begin(), name.end());
    // Ids 0 to 84 without 26 to 30 leave the 80 entries announced above: the four hidden
    // performance controls and Bypass are no part of a preset.
    for (std::uint32_t id = 0; id < 85; ++id) {
        if (id >= 26 && id <= 30)
            continue;
        put32(b, id);
        const double value = 0.125 + id / 128.0 * 0.5;  // exact binary fractions, all in 0..1
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        put32(b, static_cast<std::uint32_t>(bits));
        put32(b, static_cast<std::uint32_t>(bits >> 32));
    }
    // The argument is worked out before put32 appends anything, so the checksum covers all bytes
    // before it, magic and name included, and not itself.
    put32(b, crc32(b));
    return b;
}

// The length is a parameter of its own, not payload.size(), so a test can announce more bytes than
// follow, as the row with 65537 and no payload does.
Bytes controllerState(std::uint32_t magic, std::uint32_t version, std::uint32_t length, const Bytes& payload = {}) {
    Bytes b;
    put32(b, magic);
    put32(b, version);
    put32(b, length);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// All values are the same number and no sequencer block follows, so a state has 12 + 8 * count
// bytes. A count below 85 makes a short but valid state; 86 makes one that is refused.
Bytes processorState(std::uint32_t count, double value) {
    Bytes b;
    put32(b, 0x4F52564E);
    put32(b, 1);
    put32(b, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        put32(b, static_cast<std::uint32_t>(bits));
        put32(b, static_cast<std::uint32_t>(bits >> 32));
    }
    return b;
}

const Bytes kEmptyControllerState = {0x43, 0x56, 0x52, 0x4F, 1, 0, 0, 0, 0, 0, 0, 0};

// A state followed by the editor's memory: "ORVE", width and height in points, tab,
// page (1: the SEQUENCER page).
Bytes withEditor(Bytes state, std::uint32_t width = 1040, std::uint32_t height = 780, std::uint32_t tab = 4,
                 std::uint32_t page = 0) {
    // Twenty bytes in all; the first word comes out as 4F 52 56 45, the letters "ORVE". The
    // default arguments are what a new controller reports.
    for (std::uint32_t v : {0x4556524Fu, width, height, tab, page}) put32(state, v);
    return state;
}

// The memory as the build before the page wrote it: no page.
Bytes withEditorNoPage(Bytes state, std::uint32_t width, std::uint32_t height, std::uint32_t tab) {
    Bytes out = withEditor(std::move(state), width, height, tab);
    out.resize(out.size() - 4);
    return out;
}

class ControllerTest : public ::testing::Test {
protected:
    HostedPlugin plugin;
    // Members are initialised in the order they are declared, so this must stay below plugin. The
    // fixture does not release the pointer, unlike those that query() returns.
    IEditController* controller = plugin.controller();

    // Asks the controller for another of its interfaces. A successful queryInterface adds a
    // reference, which the caller gives back with release(). A failed one is recorded by
    // EXPECT_EQ, since ASSERT_EQ cannot be used in a function that returns a value; callers then
    // stop at their own ASSERT_NE against null.
    template <class I>
    I* query() {
        void* obj = nullptr;
        EXPECT_EQ(controller->queryInterface(I::iid, &obj), kResultOk);
        return static_cast<I*>(obj);
    }
};

// The index i serves as the id as well, so the test also pins that ids run from 0 without gaps and
// in table order.
TEST_F(ControllerTest, RegistersEveryParameterOfBothTables) {
    ASSERT_EQ(controller->getParameterCount(), kAllParamCount);
    for (int32 i = 0; i < kAllParamCount; ++i) {
        SCOPED_TRACE(i);
        const ParamSpec& spec = *paramSpec(i);
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), kResultOk);
        EXPECT_EQ(info.id, static_cast<ParamID>(i));
        EXPECT_EQ(text16(info.title), widened(spec.title));
        EXPECT_EQ(text16(info.shortTitle), u"");
        EXPECT_EQ(text16(info.units), widened(spec.units));
        EXPECT_EQ(info.stepCount, spec.stepCount);
        EXPECT_EQ(info.unitId, spec.unitId);
        EXPECT_NEAR(info.defaultNormalizedValue, expectedDefault(spec), 1e-12);
        EXPECT_NEAR(controller->getParamNormalized(static_cast<ParamID>(i)), expectedDefault(spec), 1e-12);

        // Each special case replaces the flags instead of adding to them, and the comparison is
        // exact: a hidden control that could also be automated would fail.
        int32 flags = ParameterInfo::kCanAutomate;
        if (i >= 26 && i <= 29)
            flags = ParameterInfo::kIsHidden;  // performance controls: hidden, not automatable
        if (i == 30)
            flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;  // 0x10001
        if (i == kSeqPosition)
            flags = ParameterInfo::kIsReadOnly;  // the processor's output
        EXPECT_EQ(info.flags, flags);
    }
}

TEST_F(ControllerTest, GroupsParametersInFifteenUnitsWithoutProgramLists) {
    IUnitInfo* units = query<IUnitInfo>();
    ASSERT_NE(units, nullptr);
    ASSERT_EQ(units->getUnitCount(), kUnitCount);
    for (int32 i = 0; i < kUnitCount; ++i) {
        SCOPED_TRACE(i);
        UnitInfo info{};
        ASSERT_EQ(units->getUnitInfo(i, info), kResultOk);
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(info.parentUnitId, i == 0 ? kNoParentUnitId : kRootUnitId);
        EXPECT_EQ(info.programListId, kNoProgramListId);
        EXPECT_EQ(text16(info.name), widened(unitNames[static_cast<std::size_t>(i)]));
    }
    EXPECT_EQ(units->getProgramListCount(), 0);
    units->release();
}

// A host asking past the end gets kResultFalse, not an exception through the interface.
TEST_F(ControllerTest, RefusesOutOfRangeIndexes) {
    IUnitInfo* units = query<IUnitInfo>();
    ASSERT_NE(units, nullptr);
    for (int32 index : {-1, 91, 1000, -100000}) {
        SCOPED_TRACE(index);
        ParameterInfo info{};
        EXPECT_EQ(controller->getParameterInfo(index, info), kResultFalse);
    }
    for (int32 index : {-1, 15, 1000}) {
        SCOPED_TRACE(index);
        UnitInfo info{};
        EXPECT_EQ(units->getUnitInfo(index, info), kResultFalse);
    }
    for (int32 index : {-1, 0, 1}) {
        SCOPED_TRACE(index);
        ProgramListInfo info{};
        EXPECT_EQ(units->getProgramListInfo(index, info), kResultFalse);
    }
    units->release();
}

// The rows vary one thing at a time: controller 74 is mapped on channel 0 and refused on channel
// 1, the modulation wheel mapped on bus 0 and refused on bus 1, while controller 7 and aftertouch
// have no mapping even on bus 0, channel 0. All Sounds Off and All Notes Off share parameter 29.
TEST_F(ControllerTest, MapsMidiControllersOnBusZeroChannelZero) {
    IMidiMapping* mapping = query<IMidiMapping>();
    ASSERT_NE(mapping, nullptr);
    struct Row {
        int32 bus;
        int16 channel;
        CtrlNumber number;
        tresult result;
        ParamID id;  // 999: left untouched
    };
    const Row rows[] = {
        {0, 0, kCtrlModWheel, kResultTrue, 27},     {0, 0, kCtrlSustainOnOff, kResultTrue, 28},
        {0, 0, 71, kResultTrue, 4},                 {0, 0, 74, kResultTrue, 3},
        {0, 0, kCtrlAllSoundsOff, kResultTrue, 29}, {0, 0, kCtrlAllNotesOff, kResultTrue, 29},
        {0, 0, Vst::kPitchBend, kResultTrue, 26},   {0, 1, 74, kResultFalse, 999},
        {1, 0, kCtrlModWheel, kResultFalse, 999},   {0, 0, 7, kResultFalse, 999},
        {0, 0, kAfterTouch, kResultFalse, 999},     {0, 15, Vst::kPitchBend, kResultFalse, 999},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.bus << "/" << r.channel << "/" << r.number);
        ParamID id = 999;
        EXPECT_EQ(mapping->getMidiControllerAssignment(r.bus, r.channel, r.number, id), r.result);
        EXPECT_EQ(id, r.id);
    }
    mapping->release();
}

TEST_F(ControllerTest, ConvertsThroughTheTableAndPassesUnknownIdsThrough) {
    EXPECT_NEAR(controller->normalizedParamToPlain(3, 0.0), 30.0, 1e-9);
    EXPECT_NEAR(controller->normalizedParamToPlain(3, 1.0), 14000.0, 1e-6);
    EXPECT_EQ(controller->normalizedParamToPlain(1, 0.51), 0.0);    // 0.48 st rounds to 0
    EXPECT_EQ(controller->plainParamToNormalized(1, 12.0), 0.75);   // (12 + 24) / 48
    EXPECT_EQ(controller->plainParamToNormalized(3, 5.0), 0.0);     // clamped to 30 Hz
    EXPECT_EQ(controller->normalizedParamToPlain(kSeqPattern, 1.0), 16.0);  // the second table
    EXPECT_EQ(controller->plainParamToNormalized(kSeqSwing, 75.0), 1.0);
    // Passed through means unclamped too: 7.5 and -3 lie outside 0..1 and still come back as they
    // went in.
    EXPECT_EQ(controller->normalizedParamToPlain(91, 7.5), 7.5);  // an id of neither table
    EXPECT_EQ(controller->plainParamToNormalized(1000, -3.0), -3.0);
}

// Two rules: a value that is not finite becomes 0, even plus infinity, while a finite one outside
// 0..1 goes to the nearer end, so 1.5 gives 1.
TEST_F(ControllerTest, SetParamNormalizedMakesTheValueSafe) {
    struct Row { double in, want; };
    for (Row r : {Row{std::nan(""), 0.0}, Row{INFINITY, 0.0}, Row{-INFINITY, 0.0}, Row{1.5, 1.0},
                  Row{-0.5, 0.0}, Row{0.25, 0.25}}) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(controller->setParamNormalized(3, r.in), kResultOk);
        EXPECT_EQ(controller->getParamNormalized(3), r.want);
    }
}

// Both text and value hold marks that no call here may overwrite: a refusal has to leave the
// caller's data alone as well as return kResultFalse. The unknown id 91 is tried in both
// directions, a null text with the known id 3.
TEST_F(ControllerTest, TextOperationsRefuseUnknownIdsAndNullText) {
    String128 text;
    text[0] = u'x';
    text[1] = 0;
    EXPECT_EQ(controller->getParamStringByValue(91, 0.5, text), kResultFalse);
    EXPECT_EQ(text16(text), u"x");  // untouched
    ParamValue value = 0.25;
    TChar number[] = {u'1', 0};
    EXPECT_EQ(controller->getParamValueByString(91, number, value), kResultFalse);
    EXPECT_EQ(controller->getParamValueByString(3, nullptr, value), kResultFalse);
    TChar dotlessI[] = {u'\u0131', 0};  // its low byte is the digit 1
    EXPECT_EQ(controller->getParamValueByString(2, dotlessI, value), kResultFalse);
    EXPECT_EQ(value, 0.25);
}

TEST_F(ControllerTest, TextCrossesTheBoundaryOneByteAUnit) {
    String128 text;
    ASSERT_EQ(controller->getParamStringByValue(0, 0.0, text), kResultOk);
    EXPECT_EQ(text16(text), u"SAW UP");
    ASSERT_EQ(controller->getParamStringByValue(3, 1.0, text), kResultOk);
    EXPECT_EQ(text16(text), u"14.00 kHz");

    // One unit is one byte: '2' is "PLATE" (normalized 1); U+0132, whose low byte
    // is '2', does not fit a byte and is refused rather than misread.
    TChar two[] = {u'2', 0};
    ParamValue value = -1.0;
    ASSERT_EQ(controller->getParamValueByString(42, two, value), kResultOk);
    EXPECT_EQ(value, 1.0);
    TChar wide[] = {0x0132, 0};
    value = -1.0;
    EXPECT_EQ(controller->getParamValueByString(42, wide, value), kResultFalse);
    EXPECT_EQ(value, -1.0);
    // Part of a name is enough here: "SAW" is read as "SAW UP", whose normalized value is 0. The
    // variable still holds -1 from above, so the 0 was written by this call.
    TChar saw[] = {u'S', u'A', u'W', 0};
    ASSERT_EQ(controller->getParamValueByString(0, saw, value), kResultOk);
    EXPECT_EQ(value, 0.0);
}

// The recorded calls are cleared first, so the check for an empty list concerns the state alone.
// An edit reported to the host at this point would look like the user turning a knob.
TEST_F(ControllerTest, ComponentStateSetsValuesWithoutEditGestures) {
    plugin.handler().clear();
    // Three values of 0.75 for ids 0..2, the rest at their defaults.
    ASSERT_EQ(plugin.setControllerComponentState(processorState(3, 0.75)), kResultOk);
    for (ParamID id : {0u, 1u, 2u})
        EXPECT_EQ(controller->getParamNormalized(id), 0.75);
    EXPECT_NEAR(controller->getParamNormalized(3), expectedDefault(soundParams[3]), 1e-12);
    EXPECT_TRUE(plugin.handler().calls.empty());

    // All 85 at 1: the performance controls come back at their defaults, Bypass does not.
    ASSERT_EQ(plugin.setControllerComponentState(processorState(85, 1.0)), kResultOk);
    EXPECT_EQ(controller->getParamNormalized(26), 0.5);
    for (ParamID id : {27u, 28u, 29u})
        EXPECT_EQ(controller->getParamNormalized(id), 0.0);
    EXPECT_EQ(controller->getParamNormalized(30), 1.0);
    EXPECT_EQ(controller->getParamNormalized(84), 1.0);

    // A refused state changes nothing.
    Bytes badMagic = processorState(85, 0.0);
    // Turns the first byte from 0x4E into 0x4F. This state and the one with 86 values both carry
    // zeros, so parameter 84 still at 1 shows that nothing of them was applied before the refusal.
    badMagic[0] ^= 1;
    EXPECT_EQ(plugin.setControllerComponentState(badMagic), kResultFalse);
    EXPECT_EQ(plugin.setControllerComponentState(processorState(86, 0.0)), kResultFalse);
    EXPECT_EQ(controller->setComponentState(nullptr), kResultFalse);
    EXPECT_EQ(controller->getParamNormalized(84), 1.0);
}

TEST_F(ControllerTest, StateWithoutUserPresetIsTwelveBytesAndTheEditorsMemory) {
    EXPECT_EQ(plugin.controllerState(), withEditor(kEmptyControllerState)) << "100 % on tab 4";
    EXPECT_EQ(controller->getState(nullptr), kInvalidArgument);
    EXPECT_EQ(controller->setState(nullptr), kInvalidArgument);
}

TEST_F(ControllerTest, StateTable) {
    const Bytes preset = presetPayload("Acid Test");
    ASSERT_EQ(preset.size(), 984u + 9u);
    const Bytes withPreset = controllerState(0x4F525643, 1, static_cast<std::uint32_t>(preset.size()), preset);
    Bytes damaged = withPreset;
    // Past the 12-byte header, the payload has 20 bytes of its own header and 9 of name, so its
    // entries begin at 29 and byte 30 is the second byte of the first id.
    damaged[12 + 30] ^= 0x01;  // inside the entries: the checksum no longer matches

    struct Row {
        const char* what;
        Bytes state;
        tresult result;
        bool presetAfter;  // is a user preset remembered afterwards
    };
    // Two rows are accepted without a payload, the empty stream and the bare header, and both
    // clear the remembered preset. The refused rows must keep it, whatever is wrong with them: a
    // short header, the magic, the version, the announced length, missing bytes, the checksum or
    // the content.
    const Row rows[] = {
        {"empty stream", {}, kResultOk, false},
        {"five bytes", {0x43, 0x56, 0x52, 0x4F, 1}, kResultFalse, true},
        {"eleven bytes", Bytes(kEmptyControllerState.begin(), kEmptyControllerState.end() - 1), kResultFalse, true},
        {"no payload", kEmptyControllerState, kResultOk, false},
        {"version 2", controllerState(0x4F525643, 2, 0), kResultFalse, true},
        {"version 0", controllerState(0x4F525643, 0, 0), kResultFalse, true},
        {"foreign magic", controllerState(0x4F52564E, 1, 0), kResultFalse, true},
        {"65537 bytes announced", controllerState(0x4F525643, 1, 65537), kResultFalse, true},
        {"huge length", controllerState(0x4F525643, 1, 0xFFFFFFFFu), kResultFalse, true},
        {"payload cut short", Bytes(withPreset.begin(), withPreset.end() - 1), kResultFalse, true},
        {"damaged payload", damaged, kResultFalse, true},
        {"payload not a preset", controllerState(0x4F525643, 1, 4, {1, 2, 3, 4}), kResultFalse, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Start each row with the preset remembered, so a refusal must keep it.
        ASSERT_EQ(plugin.setControllerState(withPreset), kResultOk);
        EXPECT_EQ(plugin.setControllerState(r.state), r.result);
        EXPECT_EQ(plugin.controllerState(), withEditor(r.presetAfter ? withPreset : kEmptyControllerState));
    }
}

TEST_F(ControllerTest, RemembersAUserPresetByteForByte) {
    const Bytes preset = presetPayload("Acid Test");
    const Bytes state = controllerState(0x4F525643, 1, static_cast<std::uint32_t>(preset.size()), preset);
    // The preset holds about 0.137 for parameter 3 (0.125 + 3 / 256), yet the parameter is still
    // at its default below: loading this state remembers the bytes and does not play them.
    ASSERT_EQ(plugin.setControllerState(state), kResultOk);
    EXPECT_EQ(plugin.controllerState(), withEditor(state));
    // The sound itself is not touched by the controller state.
    EXPECT_NEAR(controller->getParamNormalized(3), expectedDefault(soundParams[3]), 1e-12);

    // Bytes after the payload that are not the editor's memory are passed over.
    Bytes trailing = state;
    trailing.push_back(0xAB);
    ASSERT_EQ(plugin.setControllerState(trailing), kResultOk);
    EXPECT_EQ(plugin.controllerState(), withEditor(state));

    // Restoring the processor state forgets the remembered preset.
    ASSERT_EQ(plugin.setControllerComponentState(processorState(0, 0.0)), kResultOk);
    EXPECT_EQ(plugin.controllerState(), withEditor(kEmptyControllerState));
}

TEST_F(ControllerTest, KeepsTheEditorsSizeAndTabAfterThePayload) {
    const Bytes preset = presetPayload("Acid Test");
    const Bytes withPreset = controllerState(0x4F525643, 1, static_cast<std::uint32_t>(preset.size()), preset);
    for (const Bytes& payload : {kEmptyControllerState, withPreset}) {
        // The record follows the payload, so its place depends on the announced length: byte 12
        // without a preset, byte 1005 with one (12 + 993).
        const Bytes kept = withEditor(payload, 1560, 1170, 2);
        ASSERT_EQ(plugin.setControllerState(kept), kResultOk);
        EXPECT_EQ(plugin.controllerState(), kept);
    }
    // Without it (an older project, a preset file), or with one out of its range or
    // cut short, the size and the tab stay as they are, and the preset still loads.
    Bytes shortened = withEditorNoPage(kEmptyControllerState, 800, 600, 1);
    shortened.pop_back();
    // One bad field rejects the record as a whole: with a width of 0, the usable height of 600 and
    // tab 1 are not taken over either.
    for (const Bytes& other : {kEmptyControllerState, withPreset, withEditor(kEmptyControllerState, 0, 600, 1),
                               withEditor(kEmptyControllerState, 800, 600, 8), shortened}) {
        ASSERT_EQ(plugin.setControllerState(other), kResultOk);
        // A header and a full editor record make 32 bytes, so a longer state in this list can only
        // be withPreset, with 1005.
        const Bytes& payload = other.size() > kEmptyControllerState.size() + 20 ? withPreset : kEmptyControllerState;
        EXPECT_EQ(plugin.controllerState(), withEditor(payload, 1560, 1170, 2));
    }
}

TEST_F(ControllerTest, KeepsTheSequencerPageAfterTheTab) {
    Bytes cutShort = withEditor(kEmptyControllerState, 800, 600, 3, 1);
    cutShort.pop_back();
    struct Row {
        const char* what;
        Bytes state;
        Bytes after;
    };
    // The page follows a rule of its own. Missing, cut short or unknown, it becomes 0, while the
    // size and tab before it are still taken. With the tab out of range, the size and tab set
    // beforehand stay.
    const Row rows[] = {
        {"the SEQUENCER page", withEditor(kEmptyControllerState, 800, 600, 3, 1),
         withEditor(kEmptyControllerState, 800, 600, 3, 1)},
        {"the tab's page", withEditor(kEmptyControllerState, 800, 600, 3, 0),
         withEditor(kEmptyControllerState, 800, 600, 3, 0)},
        {"no page (the build before)", withEditorNoPage(kEmptyControllerState, 800, 600, 3),
         withEditor(kEmptyControllerState, 800, 600, 3, 0)},
        {"a page cut short", cutShort, withEditor(kEmptyControllerState, 800, 600, 3, 0)},
        {"a page of a later build", withEditor(kEmptyControllerState, 800, 600, 3, 2),
         withEditor(kEmptyControllerState, 800, 600, 3, 0)},
        {"the tab out of range", withEditor(kEmptyControllerState, 800, 600, 8, 1),
         withEditor(kEmptyControllerState, 1560, 1170, 2, 1)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Page 1 is set beforehand, so a row that ends with page 0 shows a reset and not a value
        // left alone.
        ASSERT_EQ(plugin.setControllerState(withEditor(kEmptyControllerState, 1560, 1170, 2, 1)), kResultOk);
        ASSERT_EQ(plugin.setControllerState(r.state), kResultOk);
        EXPECT_EQ(plugin.controllerState(), r.after);
    }
    // What builds that know no page read: the record up to the tab, which is always
    // an effect tab, and nothing after it.
    ASSERT_EQ(plugin.setControllerState(withEditor(kEmptyControllerState, 800, 600, 3, 1)), kResultOk);
    const Bytes state = plugin.controllerState();
    const Bytes older(state.begin(), state.end() - 4);
    EXPECT_EQ(older, withEditorNoPage(kEmptyControllerState, 800, 600, 3));
}

}  // namespace
}  // namespace velk::testhost
