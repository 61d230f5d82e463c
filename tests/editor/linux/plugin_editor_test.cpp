#include "editor/linux/plugin_editor.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "controller/controller.h"
#include "editor/menus.h"
#include "tests/editor/editor_fixture.h"

namespace velk {
namespace {

using namespace Steinberg;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A frame that notes what it is asked for, and follows or declines.
class AskedFrame final : public IPlugFrame {
public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    // The count stays at 1 because the fixture holds the frame as a plain member, so release must
    // not delete it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* r) override {
        asked.emplace_back(r->getWidth(), r->getHeight());
        // Declining returns before onSize, so the editor never hears of a new size.
        if (!follow) return kResultFalse;
        return view->onSize(r) == kResultOk ? kResultTrue : kResultFalse;
    }
    std::vector<std::pair<int, int>> asked;
    bool follow = true;
};
#pragma GCC diagnostic pop

class PluginEditorSize : public testing_support::EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        editor = new PluginEditor(*controller);
        editor->setFrame(&frame);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the editor uses the frame and the controller, so it lets go of
        // both before the base fixture is torn down.
        editor->setFrame(nullptr);
        editor->release();
        EditorFixture::TearDown();
    }
    AskedFrame frame;
    PluginEditor* editor = nullptr;
};

TEST_F(PluginEditorSize, ASizeChoiceAsksTheHostAndIsKept) {
    for (int percent : kViewSizes) {
        SCOPED_TRACE(percent);
        frame.asked.clear();
        ASSERT_TRUE(editor->requestScalePercent(percent));
        // 1040 by 780 is the size at 100 percent; 150 percent gives 1560 by 1170.
        const std::pair<int, int> want{1040 * percent / 100, 780 * percent / 100};
        ASSERT_EQ(frame.asked.size(), 1u);
        EXPECT_EQ(frame.asked[0], want);
        EXPECT_EQ(std::make_pair(controller->editorMemory.width, controller->editorMemory.height), want);
    }
    // The content scale multiplies the choice; the size is kept in points.
    ASSERT_EQ(editor->setContentScaleFactor(2), kResultTrue);
    // Drops any request made by the scale change itself, so only the choice below is counted.
    frame.asked.clear();
    ASSERT_TRUE(editor->requestScalePercent(150));
    // 1040 * 1.5 * 2 = 3120 pixels are requested, while 1560 points are kept.
    EXPECT_EQ(frame.asked, (std::vector<std::pair<int, int>>{{3120, 2340}}));
    EXPECT_EQ(controller->editorMemory, (EditorMemory{1560, 1170, 4}));

    frame.asked.clear();
    // Out-of-range choices are refused before the host is asked.
    EXPECT_FALSE(editor->requestScalePercent(40));
    EXPECT_FALSE(editor->requestScalePercent(301));
    EXPECT_TRUE(frame.asked.empty());
    frame.follow = false;
    EXPECT_FALSE(editor->requestScalePercent(100));
    EXPECT_EQ(controller->editorMemory.width, 1560) << "a host that declines keeps the size";
}

TEST_F(PluginEditorSize, AKeptSizeOpensWithinTheSizesOnOffer) {
    // onSize keeps whatever a host gives, and a project may hold any side up to 32767.
    const struct {
        // Each side is limited on its own, width to 520..3120 and height to 390..2340, so 100 by
        // 3000 opens as 520 by 2340.
        EditorMemory kept;
        int width, height;
    } cases[] = {
        {{1, 1, 4}, 520, 390},
        {{32767, 32767, 4}, 3120, 2340},
        {{1560, 450, 4}, 1560, 450},  // a shape the host chose stays
        {{100, 3000, 4}, 520, 2340},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kept.width << "x" << c.kept.height);
        controller->editorMemory = c.kept;
        // The kept size is read by a new editor, since the fixture's own was built before
        // editorMemory was changed.
        auto* opened = new PluginEditor(*controller);
        ViewRect r;
        ASSERT_EQ(opened->getSize(&r), kResultTrue);
        EXPECT_EQ(r.getWidth(), c.width);
        EXPECT_EQ(r.getHeight(), c.height);
        opened->release();
    }
}

}  // namespace
}  // namespace velk
