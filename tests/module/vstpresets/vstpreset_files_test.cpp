// The factory presets as .vstpreset files, used the way a host's preset browser uses
// them: written by the build's own tool, read back with the SDK's preset-file reader
// and loaded into the built module through its VST 3 interfaces. The factory table
// and a controller of the test's own judge the result.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/source/fobject.h"
#include "controller/controller.h"
#include "frame/plugin_ids.h"
#include "frame/processor_state.h"
#include "host/hosted_plugin.h"
#include "pattern/pattern_codec.h"
#include "presets/factory_presets.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/vstpresetfile.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Bytes = std::vector<std::uint8_t>;

Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

IPtr<MemoryStream> streamOf(const Bytes& bytes) {
    IPtr<MemoryStream> stream = owned(new MemoryStream);
    stream->write(const_cast<std::uint8_t*>(bytes.data()), static_cast<int32>(bytes.size()), nullptr);
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    return stream;
}

Bytes processorStateOf(const Sound& sound) {
    MemoryStream stream;
    EXPECT_EQ(writeProcessorState(&stream, sound), kResultOk);
    const auto* data = reinterpret_cast<const std::uint8_t*>(stream.getData());
    return {data, data + stream.getSize()};
}

// The 24 files, written once into a folder of the test's own by the tool the build runs.
// The tool's exit status (as waitpid reports it) for one output folder.
int runTool(const fs::path& out) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(ORVANE_VSTPRESET_TOOL, ORVANE_VSTPRESET_TOOL, out.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

class VstPresetFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string tmpl = (fs::temp_directory_path() / "orvane-vstpresets-XXXXXX").string();
        dir = new fs::path(::mkdtemp(tmpl.data()));
        toolStatus = runTool(*dir / "Brennick" / "Orvane");
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir);
        delete dir;
    }
    void SetUp() override { ASSERT_TRUE(WIFEXITED(toolStatus) && WEXITSTATUS(toolStatus) == 0); }

    static fs::path folder() { return *dir / "Brennick" / "Orvane"; }
    // File name by the two-digit number it starts with.
    static std::map<int, std::string> filesByNumber() {
        std::map<int, std::string> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder())) {
            const std::string name = entry.path().filename().string();
            files[std::atoi(name.substr(0, 2).c_str())] = name;
        }
        return files;
    }
    static Bytes fileOf(int index) { return readAll(folder() / filesByNumber().at(index + 1)); }

    static inline fs::path* dir = nullptr;
    static inline int toolStatus = -1;
};

TEST_F(VstPresetFiles, OneFilePerFactoryPresetNamedLikeIt) {
    const std::map<int, std::string> files = filesByNumber();
    ASSERT_EQ(files.size(), presets().size());
    for (const auto& [number, name] : files) {
        SCOPED_TRACE(name);
        ASSERT_GE(number, 1);
        ASSERT_LE(number, 24);
        EXPECT_EQ(name.substr(name.size() - 10), ".vstpreset");
        // The display name with one space after the number: "07  Acid Razor" -> "07 Acid Razor".
        std::string display = presets()[static_cast<std::size_t>(number - 1)].name;
        display.erase(2, 1);
        if (display.find('/') == std::string::npos) {
            EXPECT_EQ(name, display + ".vstpreset");
        }
    }
    // The slash of "06  Init / Dry" would make a folder of "06 Init ".
    EXPECT_EQ(files.at(6), "06 Init - Dry.vstpreset");
    EXPECT_EQ(files.at(1), "01 Liquid Circuit.vstpreset");
    EXPECT_EQ(files.at(14), "14 Three-Quarter Riot.vstpreset");
}

// A folder that cannot be made (a file stands in its path) fails the build step.
TEST_F(VstPresetFiles, ToolFailsWhereItCannotWrite) {
    std::ofstream(*dir / "a-file") << "in the way";
    const int status = runTool(*dir / "a-file" / "Orvane");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_FALSE(fs::exists(*dir / "a-file" / "Orvane"));
}

// The build lays out the same bytes beside the bundle, for `cmake --install` and the packages.
TEST_F(VstPresetFiles, BuildFolderHoldsTheSameFiles) {
    std::size_t count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(ORVANE_VSTPRESET_DIR)) {
        SCOPED_TRACE(entry.path().string());
        ++count;
        ASSERT_TRUE(fs::exists(folder() / entry.path().filename()));
        EXPECT_TRUE(readAll(entry.path()) == readAll(folder() / entry.path().filename()));
    }
    EXPECT_EQ(count, presets().size());
}

TEST_F(VstPresetFiles, ReaderFindsOrvaneAndBothStates) {
    for (std::size_t i = 0; i < presets().size(); ++i) {
        SCOPED_TRACE(presets()[i].name);
        IPtr<MemoryStream> stream = streamOf(fileOf(static_cast<int>(i)));
        PresetFile file(stream);
        ASSERT_TRUE(file.readChunkList());
        EXPECT_TRUE(file.getClassID() == processorID);
        const PresetFile::Entry* component = file.getEntry(kComponentState);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->size, 692);
        // No user preset is remembered: magic, version and an empty payload.
        const PresetFile::Entry* controller = file.getEntry(kControllerState);
        ASSERT_NE(controller, nullptr);
        EXPECT_EQ(controller->size, 12);
        EXPECT_FALSE(file.contains(kProgramData));
    }
}

// Loaded as a host loads a preset (processor setState with the component state, then
// controller setComponentState and setState), each file gives exactly its row's
// sound. Row 0 is the initial sound, so it comes last, after a different one.
TEST_F(VstPresetFiles, EachLoadsThroughTheModuleAsItsFactorySound) {
    testhost::HostedPlugin plugin;
    ASSERT_EQ(plugin.start(), kResultOk);
    std::vector<std::size_t> order;
    for (std::size_t i = 1; i < presets().size(); ++i) order.push_back(i);
    order.push_back(0);
    for (std::size_t i : order) {
        SCOPED_TRACE(presets()[i].name);
        IPtr<MemoryStream> stream = streamOf(fileOf(static_cast<int>(i)));
        ASSERT_TRUE(PresetFile::loadPreset(stream, processorID, plugin.component(), plugin.controller()));
        const Bytes state = plugin.processorState();
        // The sound's 692 bytes, then the sequencer's block, which the preset leaves alone.
        ASSERT_EQ(state.size(), 692u + 1096u);
        EXPECT_TRUE(Bytes(state.begin(), state.begin() + 692) == processorStateOf(presets()[i].sound));
        for (int id = 0; id < kParamCount; ++id) {
            SCOPED_TRACE(id);
            EXPECT_EQ(plugin.controller()->getParamNormalized(static_cast<ParamID>(id)),
                      presets()[i].sound[static_cast<std::size_t>(id)]);
        }
        plugin.render(256);  // the audio thread takes the restored state over
    }
}

// A .vstpreset holds the sound alone: loaded while the sequencer plays, the
// patterns and the sequencer's settings stay and the line goes on.
TEST_F(VstPresetFiles, LoadedWhileTheSequencerPlaysKeepsItsPatternsAndSettings) {
    testhost::HostedPlugin plugin;
    ASSERT_EQ(plugin.start(), kResultOk);
    SeqState mine;
    mine.bank = factoryBank();
    mine.bank[3] = reversePattern(factoryBank()[12]);
    mine.settings = {0.5, 3.0 / 15.0, 0.0, 0.4, 0.25};  // HOST, pattern 4, 1/16, 60 %, -6 st
    Bytes state = plugin.processorState();
    state.resize(692);
    const auto block = encodeSeqBlock(mine);
    state.insert(state.end(), block.begin(), block.end());
    ASSERT_EQ(plugin.setProcessorState(state), kResultOk);
    ASSERT_EQ(plugin.setControllerComponentState(state), kResultOk);

    ProcessContext context{};
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
    context.tempo = 130.0;
    context.sampleRate = 48000.0;
    for (int i : {5, 17, 0}) {
        SCOPED_TRACE(i);
        plugin.render(24000, {}, {}, &context);
        context.projectTimeMusic += 24000 * 130.0 / 60.0 / 48000.0;
        IPtr<MemoryStream> stream = streamOf(fileOf(i));
        ASSERT_TRUE(PresetFile::loadPreset(stream, processorID, plugin.component(), plugin.controller()));
        plugin.render(24000, {}, {}, &context);
        context.projectTimeMusic += 24000 * 130.0 / 60.0 / 48000.0;
        int ons = 0;
        for (const Event& e : plugin.renderedEvents()) ons += e.type == Event::kNoteOnEvent;
        EXPECT_GT(ons, 2);  // still playing after the load
        const Bytes now = plugin.processorState();
        ASSERT_EQ(now.size(), state.size());
        EXPECT_TRUE(Bytes(now.begin() + 692, now.end()) == Bytes(block.begin(), block.end()));
        EXPECT_TRUE(Bytes(now.begin(), now.begin() + 692) == processorStateOf(presets()[static_cast<std::size_t>(i)].sound));
        EXPECT_EQ(plugin.controller()->getParamNormalized(kSeqPattern), 3.0 / 15.0);
    }
}

// After the host load the preset bar names the factory preset, even when the
// controller remembered a user preset before; the editor's size and tab stay.
TEST_F(VstPresetFiles, PresetTitleIsTheFactoryNameAfterTheLoad) {
    for (std::size_t i = 0; i < presets().size(); ++i) {
        SCOPED_TRACE(presets()[i].name);
        IPtr<Controller> controller = owned(new Controller);
        ASSERT_EQ(controller->initialize(nullptr), kResultOk);
        controller->rememberUserPreset(UserPreset{"Night Bass", presets()[(i + 3) % 24].sound});
        controller->editorMemory = {1560, 1170, 2};
        IPtr<MemoryStream> stream = streamOf(fileOf(static_cast<int>(i)));
        PresetFile file(stream);
        ASSERT_TRUE(file.readChunkList());
        ASSERT_TRUE(file.restoreComponentState(static_cast<IEditController*>(controller.get())));
        ASSERT_TRUE(file.restoreControllerState(controller.get()));
        EXPECT_EQ(controller->presetTitle(), presets()[i].name);
        EXPECT_TRUE(controller->rememberedUserPreset().name.empty());
        EXPECT_EQ(controller->editorMemory, (EditorMemory{1560, 1170, 2}));
        controller->terminate();
    }
}

// A damaged file is refused before anything reaches the plug-in: the processor state
// and every controller value stay those of the preset loaded before, and the plug-in
// still plays.
TEST_F(VstPresetFiles, DamagedFileIsRefusedAndTheSoundStays) {
    const Bytes good = fileOf(6);  // "07  Acid Razor"
    auto replaced = [&](const char* from, const char* to) {
        Bytes bytes = good;
        const auto at = std::search(bytes.begin() + 48, bytes.end(), from, from + 4);
        EXPECT_NE(at, bytes.end()) << from;
        if (at != bytes.end()) std::copy(to, to + 4, at);
        return bytes;
    };
    auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + static_cast<long>(size)); };
    Bytes otherClass = good;
    otherClass[8] = otherClass[8] == 'F' ? 'E' : 'F';  // first digit of the ASCII class id
    Bytes badStateMagic = good;
    badStateMagic[48 + 12] ^= 0xFF;  // header (48 bytes), controller state (12), component state

    struct Row { const char* what; Bytes bytes; };
    const std::vector<Row> rows{
        {"empty", {}},
        {"cut inside the header", cut(20)},
        {"cut after the header", cut(48)},
        {"cut inside the controller state", cut(54)},
        {"cut inside the component state", cut(400)},
        {"cut before the chunk list", cut(48 + 12 + 692)},
        {"cut inside the chunk list", cut(good.size() - 10)},
        {"one byte short", cut(good.size() - 1)},
        {"wrong file id", [&] { Bytes b = good; b[3] = '2'; return b; }()},
        {"wrong chunk id of the component state", replaced("Comp", "Cmop")},
        {"wrong chunk list id", replaced("List", "Lits")},
        {"another plug-in's class id", otherClass},
        {"damaged component state", badStateMagic},
    };
    ASSERT_GT(good.size(), 48u + 692u + 12u);

    testhost::HostedPlugin plugin;
    ASSERT_EQ(plugin.start(), kResultOk);
    IPtr<MemoryStream> before = streamOf(fileOf(1));  // "02  Warehouse Teeth"
    ASSERT_TRUE(PresetFile::loadPreset(before, processorID, plugin.component(), plugin.controller()));
    const Bytes state = plugin.processorState();
    std::vector<double> values;
    for (int id = 0; id < kParamCount; ++id)
        values.push_back(plugin.controller()->getParamNormalized(static_cast<ParamID>(id)));

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        IPtr<MemoryStream> stream = streamOf(row.bytes);
        EXPECT_FALSE(PresetFile::loadPreset(stream, processorID, plugin.component(), plugin.controller()));
        EXPECT_TRUE(plugin.processorState() == state);
        for (int id = 0; id < kParamCount; ++id)
            EXPECT_EQ(plugin.controller()->getParamNormalized(static_cast<ParamID>(id)),
                      values[static_cast<std::size_t>(id)])
                << "id " << id;
        const testhost::StereoBuffer out = plugin.render(512, {testhost::noteOn(0, 45), testhost::noteOff(400, 45)});
        double peak = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i]));
            peak = std::max(peak, std::fabs(out.left[i]));
        }
        EXPECT_GT(peak, 1e-3);
    }
}

}  // namespace
}  // namespace velk
