// The built Orvane_ui.so as an LV2 host embeds it: dlopen, lv2ui_descriptor, a
// parent window of an Xvfb of our own, idle calls for its only run loop, XTest
// input, and a recording write_function and ui:touch.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/params.h"
#include "host/x11_host.h"
#include "lv2/ports.h"
#include "pattern/pattern.h"
#include "pattern/pattern_codec.h"
#include "tests/lv2/hosted/lilv_host.h"
#include "tests/editor/linux/xvfb_suite.h"

namespace velk {
namespace {

using testhost::X11Host;

constexpr int kEditorWidthForTest = 1040;  // the panel in points
constexpr int kEditorHeightForTest = 780;

// What the UI told the host, in order: a port write or a touch.
struct HostCall {
    enum class Kind { write, touchOn, touchOff } kind;
    std::uint32_t port;
    float value = 0;
};

class Lv2Ui : public testing_support::XvfbSuite<> {
protected:
    void SetUp() override {
        XvfbSuite::SetUp();
        if (stopped()) return;
        library = dlopen((std::string(ORVANE_LV2_BUNDLE_DIR) + "/" + lv2::kUiBinaryName).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(std::uint32_t)>(dlsym(library, "lv2ui_descriptor"));
        ASSERT_NE(entry, nullptr);
        descriptor = entry(0);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_STREQ(descriptor->URI, lv2::kUiUri);
        EXPECT_EQ(entry(1), nullptr);
        idle = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
        ASSERT_NE(idle, nullptr);
        host = std::make_unique<X11Host>(2100, 1600);
    }
    void TearDown() override {
        close();
        host.reset();
        if (library) dlclose(library);
    }

    void open(float scale = 1.f, int settleMs = 60) {
        if (!sharedMap) {
            map.handle = this;
            map.map = [](LV2_URID_Map_Handle h, const char* uri) {
                auto& ids = static_cast<Lv2Ui*>(h)->urids;
                return ids.emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
            };
        } else {
            map = *sharedMap;
        }
        touch.handle = this;
        touch.touch = [](LV2UI_Feature_Handle h, std::uint32_t port, bool grabbed) {
            static_cast<Lv2Ui*>(h)->calls.push_back({grabbed ? HostCall::Kind::touchOn : HostCall::Kind::touchOff, port});
        };
        resize.handle = this;
        resize.ui_resize = [](LV2UI_Feature_Handle h, int w, int height) {
            static_cast<Lv2Ui*>(h)->asked = {w, height};
            return 0;
        };
        scaleValue = scale;
        options[0] = {LV2_OPTIONS_INSTANCE, 0, id(LV2_UI__scaleFactor), sizeof(float),
                      id("http://lv2plug.in/ns/ext/atom#Float"), &scaleValue};
        options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        features = {{LV2_UI__parent, host->parentHandle()}, {LV2_URID__map, &map}, {LV2_UI__touch, &touch},
                    {LV2_UI__resize, &resize}, {LV2_OPTIONS__options, options}};
        std::vector<const LV2_Feature*> list;
        for (const LV2_Feature& f : features) list.push_back(&f);
        list.push_back(nullptr);
        auto write = [](LV2UI_Controller c, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                        const void* buffer) {
            auto* self = static_cast<Lv2Ui*>(c);
            if (format == self->id(LV2_ATOM__eventTransfer)) {
                ASSERT_EQ(port, lv2::kControlPort);
                const auto* bytes = static_cast<const std::uint8_t*>(buffer);
                ASSERT_GE(size, sizeof(LV2_Atom));
                ASSERT_EQ(size, sizeof(LV2_Atom) + static_cast<const LV2_Atom*>(buffer)->size);
                self->atoms.emplace_back(bytes, bytes + size);
                return;
            }
            ASSERT_EQ(size, sizeof(float));
            ASSERT_EQ(format, 0u);
            static_cast<Lv2Ui*>(c)->calls.push_back({HostCall::Kind::write, port, *static_cast<const float*>(buffer)});
        };
        ui = descriptor->instantiate(descriptor, lv2::kPluginUri, ORVANE_LV2_BUNDLE_DIR, write, this, &widget,
                                     list.data());
        ASSERT_NE(ui, nullptr);
        settle(settleMs);
    }
    void close() {
        if (ui) descriptor->cleanup(ui);
        ui = nullptr;
    }

    // Host idle calls for a while, as a host's UI loop makes them.
    void settle(int ms = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            ASSERT_EQ(idle->idle(ui), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void portEvent(int id, float value) {
        descriptor->port_event(ui, static_cast<std::uint32_t>(lv2::portOfParam(id)), sizeof value, 0, &value);
    }

    LV2_URID id(const char* uri) { return map.map(map.handle, uri); }

    // The host's map when the test joins a DSP to the UI; else one of the test's own.
    LV2_URID_Map* sharedMap = nullptr;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    std::unique_ptr<X11Host> host;
    LV2UI_Handle ui = nullptr;
    LV2UI_Widget widget = nullptr;
    std::map<std::string, LV2_URID> urids;
    LV2_URID_Map map{};
    LV2UI_Touch touch{};
    LV2UI_Resize resize{};
    float scaleValue = 1;
    LV2_Options_Option options[2]{};
    std::vector<LV2_Feature> features;
    std::vector<HostCall> calls;
    std::vector<std::vector<std::uint8_t>> atoms;  // what the UI wrote to the control port
    std::pair<int, int> asked{0, 0};
};

TEST_F(Lv2Ui, OpensInTheParentAtItsSizeAndCloses) {
    if (stopped()) return;
    open();
    const auto window = static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(widget));
    EXPECT_EQ(host->children(), std::vector<xcb_window_t>{window});
    EXPECT_EQ(asked, std::make_pair(kEditorWidthForTest, kEditorHeightForTest));
    EXPECT_EQ(host->sizeOf(window), asked);
    close();
    // The window goes on the UI's own connection; the server may take it in a moment later.
    for (int i = 0; i < 100 && !host->children().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(host->children().empty());
}

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Hosts open and close a UI many times in a session: each close gives back its
// connection and its window.
TEST_F(Lv2Ui, ManyOpensAndClosesLeaveNothingBehind) {
    if (stopped()) return;
    open();
    close();
    const int before = openDescriptors();
    for (int i = 0; i < 100; ++i) {
        open(1.f, 5);
        close();
    }
    EXPECT_EQ(openDescriptors(), before);
    for (int i = 0; i < 100 && !host->children().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(host->children().empty());
}

TEST_F(Lv2Ui, TakesTheHostsScaleFactor) {
    if (stopped()) return;
    open(2.f);
    EXPECT_EQ(asked, std::make_pair(2 * kEditorWidthForTest, 2 * kEditorHeightForTest));
}

TEST_F(Lv2Ui, TakesTheSizeTheHostGivesThroughUiResize) {
    if (stopped()) return;
    open();
    const auto* resizing = static_cast<const LV2UI_Resize*>(descriptor->extension_data(LV2_UI__resize));
    ASSERT_NE(resizing, nullptr);
    EXPECT_EQ(resizing->ui_resize(ui, 520, 390), 0);
    settle();
    const auto window = static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(widget));
    EXPECT_EQ(host->sizeOf(window), std::make_pair(520, 390));
    EXPECT_NE(resizing->ui_resize(ui, 0, 390), 0);
}

TEST_F(Lv2Ui, DragOnCutoffWritesItsPortBetweenTouches) {
    if (stopped()) return;
    open();
    const auto port = static_cast<std::uint32_t>(lv2::portOfParam(kCutoff));
    const double start = 0.2;
    portEvent(kCutoff, static_cast<float>(lv2::portValue(kCutoff, start)));
    settle();
    calls.clear();
    host->moveTo(416, 200);
    host->pressButton();
    settle(30);
    for (int step = 1; step <= 5; ++step) {
        host->moveTo(416, 200 - 125 * step / 5);
        settle(30);
    }
    host->releaseButton();
    settle(30);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().kind, HostCall::Kind::touchOn);
    EXPECT_EQ(calls.back().kind, HostCall::Kind::touchOff);
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, HostCall::Kind::write);
        EXPECT_EQ(calls[i].port, port);
    }
    for (const HostCall& c : calls) EXPECT_EQ(c.port, port);
    // 125 points up at 0.004 a point: half the range, in the port's plain Hz.
    EXPECT_NEAR(calls[calls.size() - 2].value, lv2::portValue(kCutoff, start + 0.5), 0.01);
}

TEST_F(Lv2Ui, FollowsAPortChange) {
    if (stopped()) return;
    open();
    portEvent(kCutoff, 100.f);
    settle();
    const testhost::Image before = host->capture(370, 150, 92, 110);
    portEvent(kCutoff, 9000.f);
    settle();
    EXPECT_NE(host->capture(370, 150, 92, 110).pixels, before.pixels);
    EXPECT_TRUE(calls.empty()) << "a port change from the host is not written back";
}

// An atom's bytes, aligned as the atom headers need.
std::vector<std::uint64_t> aligned(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint64_t> words((bytes.size() + 7) / 8);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

// The atom:Object's type, or 0 for another atom.
LV2_URID objectType(lv2test::UridMap& u, const std::vector<std::uint8_t>& bytes) {
    const auto words = aligned(bytes);
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(words.data());
    return object->atom.type == u.map(LV2_ATOM__Object) ? object->body.otype : 0;
}

// The pattern a pattern message carries.
bool patternIn(lv2test::UridMap& u, const std::vector<std::uint8_t>& bytes, int& index, Pattern& pattern) {
    const auto words = aligned(bytes);
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(words.data());
    const LV2_Atom *i = nullptr, *data = nullptr;
    lv2_atom_object_get(object, u.map(lv2::kPatternIndexKey), &i, u.map(lv2::kPatternDataKey), &data, 0);
    if (!i || !data || i->type != u.map(LV2_ATOM__Int) || data->type != u.map(LV2_ATOM__Chunk)) return false;
    index = reinterpret_cast<const LV2_Atom_Int*>(i)->body;
    return decodePattern(static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(data)), data->size, pattern);
}

// The UI and the DSP of one session, joined as an LV2 host joins them: what the UI
// writes goes to the DSP's control port, what the DSP sends on its notify port
// comes to the UI's port_event. The DSP's map is the UI's: one host, one map.
class Lv2UiWithDsp : public Lv2Ui {
protected:
    void forwardToDsp() {
        for (const auto& atom : atoms) {
            const auto words = aligned(atom);
            dsp->post(reinterpret_cast<const LV2_Atom*>(words.data()));
        }
        atoms.clear();
    }
    void runDsp() {
        dsp->notified.clear();
        dsp->render(2048);
        for (const auto& atom : dsp->notified)
            descriptor->port_event(ui, lv2::kNotifyPort, static_cast<std::uint32_t>(atom.size()),
                                   id(LV2_ATOM__eventTransfer), atom.data());
    }
    // The DSP's bank, as it answers a request.
    Bank dspBank() {
        dsp->postBankRequest();
        dsp->notified.clear();
        dsp->render(2048);
        const auto blocks = dsp->banksSent();
        SeqState state;
        EXPECT_EQ(blocks.size(), 1u);
        if (!blocks.empty()) EXPECT_EQ(decodeSeqBlock(blocks[0].data(), blocks[0].size(), state), SeqBlockRead::ok);
        return state.bank;
    }

    lv2test::World world;
    std::unique_ptr<lv2test::Instance> dsp;
};

// The page shows the session's bank, not the factory's, and a step set by a click
// on it reaches the DSP.
TEST_F(Lv2UiWithDsp, ShowsTheSessionsBankAndItsStepEditsReachTheDsp) {
    if (stopped()) return;
    lv2test::UridMap& u = world.urids();
    dsp = std::make_unique<lv2test::Instance>(world, 48000.0, 512);
    dsp->activate();
    // The session's first pattern differs from the factory's in its accents.
    Pattern session = factoryBank()[0];
    for (std::size_t i = 0; i < session.steps.size(); ++i)
        if (i != 1) session.steps[i].accent = !session.steps[i].accent;
    ASSERT_EQ(session.steps[1].gate, StepGate::rest);
    const PatternBytes bytes = encodePattern(session);
    dsp->postPattern(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    dsp->render(2048);

    sharedMap = u.mapFeature();
    open();
    ASSERT_EQ(atoms.size(), 1u);
    EXPECT_EQ(objectType(u, atoms[0]), u.map(lv2::kBankRequestUri));
    host->click(388, 58);  // SEQUENCER
    settle();
    const testhost::Image factory = host->capture(38, 590, 960, 80);
    forwardToDsp();
    runDsp();
    settle();
    EXPECT_NE(host->capture(38, 590, 960, 80).pixels, factory.pixels) << "the session's accents show";

    const auto column = [](int step) { return 38 + 60 * step + 28; };
    host->click(column(1), 603);  // step 2's REST becomes a NOTE
    settle();
    Pattern want = session;
    want.steps[1].gate = StepGate::note;
    ASSERT_EQ(atoms.size(), 1u);
    int index = -1;
    Pattern sent;
    ASSERT_TRUE(patternIn(u, atoms[0], index, sent));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(sent, want);
    forwardToDsp();
    dsp->render(2048);
    EXPECT_EQ(dspBank()[0], want);
}

}  // namespace
}  // namespace velk
