// The controller's side of the sequencer: its bank, the pattern message it sends
// the processor through IConnectionPoint, and the host told of every edit.

#include <gtest/gtest.h>

#include <vector>

#include "controller/controller.h"
#include "frame/plugin_ids.h"
#include "pattern/pattern_codec.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "recording_handler.h"

namespace velk {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Stands in for the processor's connection point: keeps what each message carried.
class RecordingPeer : public IConnectionPoint {
public:
    struct Received {
        std::string id;
        int64 index = -1;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Received> received;

    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override {
        Received r;
        r.id = message->getMessageID();
        IAttributeList* a = message->getAttributes();
        a->getInt(kPatternIndexAttribute, r.index);
        const void* data = nullptr;
        uint32 size = 0;
        if (a->getBinary(kPatternDataAttribute, data, size) == kResultOk) {
            const auto* p = static_cast<const std::uint8_t*>(data);
            r.bytes.assign(p, p + size);
        }
        received.push_back(r);
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override {
        QUERY_INTERFACE(queried, obj, FUnknown::iid, IConnectionPoint)
        QUERY_INTERFACE(queried, obj, IConnectionPoint::iid, IConnectionPoint)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};
#pragma GCC diagnostic pop

class ControllerPatterns : public testing::Test {
protected:
    void SetUp() override {
        controller = new Controller;
        ASSERT_EQ(controller->initialize(&host), kResultOk);
        ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
        ASSERT_EQ(controller->connect(&peer), kResultOk);
    }
    void TearDown() override {
        controller->disconnect(&peer);
        controller->terminate();
        controller->release();
    }

    Steinberg::Vst::HostApplication host;
    RecordingHandler handler;
    RecordingPeer peer;
    Controller* controller = nullptr;
};

TEST_F(ControllerPatterns, EveryEditGoesToTheProcessorAndMarksTheProjectChanged) {
    EXPECT_EQ(controller->patternBank(), factoryBank());
    Pattern edited = factoryBank()[2];
    struct Row { int index; Pattern pattern; };
    const Row edits[] = {{2, shiftLeft(edited)}, {2, transposePattern(edited, 3)}, {15, clearPattern()},
                         {0, reversePattern(factoryBank()[7])}};
    std::size_t n = 0;
    for (const Row& r : edits) {
        SCOPED_TRACE(r.index);
        ASSERT_TRUE(controller->setPattern(r.index, r.pattern));
        ++n;
        ASSERT_EQ(peer.received.size(), n);
        const auto& m = peer.received.back();
        EXPECT_EQ(m.id, kPatternMessageId);
        EXPECT_EQ(m.index, r.index);
        Pattern sent;
        ASSERT_TRUE(decodePattern(m.bytes.data(), m.bytes.size(), sent));
        EXPECT_EQ(sent, r.pattern);
        EXPECT_EQ(controller->pattern(r.index), r.pattern);
        ASSERT_EQ(handler.calls.size(), n);
        EXPECT_EQ(handler.calls.back().what, "dirty");
    }
}

TEST_F(ControllerPatterns, ABadEditIsRefusedWithoutAMessageOrAChange) {
    Pattern bad = factoryBank()[1];
    bad.steps[3].key = 13;
    EXPECT_FALSE(controller->setPattern(1, bad));
    EXPECT_FALSE(controller->setPattern(16, factoryBank()[0]));
    EXPECT_FALSE(controller->setPattern(-1, factoryBank()[0]));
    EXPECT_TRUE(peer.received.empty());
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_EQ(controller->patternBank(), factoryBank());
}

}  // namespace
}  // namespace velk
