// The program's choices that need neither JACK nor a display: when to read the
// ALSA sequencer, and what it saves while no JACK server runs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "host/hosted_plugin.h"
#include "standalone/standalone_app.h"
#include "standalone/state_file.h"

namespace velk::standalone {
namespace {

TEST(ReadSequencerInstead, OnlyWhereJackHasNoHardwareMidiAndNobodyChose) {
    Options plain;
    Options chosen;
    chosen.midiPorts = {"a:b"};
    Options unwired;
    unwired.connect = false;
    struct Row {
        const Options* options;
        int hardware;
        bool sequencer;
        bool want;
    };
    const Row rows[] = {
        {&plain, 0, true, true},    {&plain, 1, true, false},  // PipeWire shows the devices: never both
        {&plain, 0, false, false},  {&chosen, 0, true, false}, {&unwired, 0, true, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.hardware << r.sequencer);
        EXPECT_EQ(readSequencerInstead(*r.options, r.hardware, r.sequencer), r.want);
    }
}

// The program with no JACK server at all: the editor's edits still reach the
// processor, and the state file follows them half a second after the last.
class AppWithoutServer : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("JACK_DEFAULT_SERVER", ("orvane-nobody-" + std::to_string(::getpid())).c_str(), 1);
        dir = std::filesystem::temp_directory_path() / ("orvane-app-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        options.gui = false;
        options.pluginPath = testhost::builtBundleDir();
        path = (dir / "standalone.state").string();
        app = std::make_unique<StandaloneApp>(options, loop, path);
        std::string error;
        ASSERT_TRUE(app->start(error)) << error;
    }
    void TearDown() override {
        app.reset();
        std::filesystem::remove_all(dir);
    }
    void runFor(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) loop.runOnce(std::chrono::milliseconds(5));
    }
    // When the file first held `value` for `id` (at most a few seconds on).
    std::chrono::steady_clock::time_point untilSaved(int id, double value) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (saved(id) != value && std::chrono::steady_clock::now() < limit) loop.runOnce(std::chrono::milliseconds(5));
        EXPECT_DOUBLE_EQ(saved(id), value);
        return std::chrono::steady_clock::now();
    }
    double saved(int id) {
        SavedStates states;
        std::string error;
        if (readStateFile(path, states, error) != LoadResult::loaded)
            return -1;
        double v = 0;
        std::memcpy(&v, states.processor.data() + 12 + 8 * static_cast<std::size_t>(id), 8);
        return v;
    }

    Options options;
    RunLoop loop;
    std::filesystem::path dir;
    std::string path;
    std::unique_ptr<StandaloneApp> app;
};

TEST_F(AppWithoutServer, AnEditIsSavedHalfASecondAfterTheLastChange) {
    EXPECT_EQ(app->status().jack, Status::Jack::absent);
    Steinberg::Vst::IComponentHandler* handler = app->componentHandler();
    handler->beginEdit(3);
    handler->performEdit(3, 0.9);
    handler->endEdit(3);
    auto changed = std::chrono::steady_clock::now();
    EXPECT_GE(untilSaved(3, 0.9), changed + std::chrono::milliseconds(500));

    // setDirty alone counts as a change too, and each change restarts the wait.
    handler->performEdit(4, 0.1);
    runFor(300);
    Steinberg::FUnknownPtr<Steinberg::Vst::IComponentHandler2>(handler)->setDirty(true);
    changed = std::chrono::steady_clock::now();
    EXPECT_GE(untilSaved(4, 0.1), changed + std::chrono::milliseconds(500));
}

TEST_F(AppWithoutServer, QuitSavesWhatWasNotSavedYet) {
    app->componentHandler()->performEdit(3, 0.33);
    runFor(50);
    app->stop();
    EXPECT_DOUBLE_EQ(saved(3), 0.33);
}

}  // namespace
}  // namespace velk::standalone
