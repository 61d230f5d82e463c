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
        // Stays -1, which is no valid slot, when a message carries no index, so a comparison with
        // the expected slot fails.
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
        // The pointer refers to memory held by the message's attribute list, so the bytes are
        // copied out before notify returns. Without the attribute, bytes stays empty.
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
    // The peer is a plain member of the fixture, so counting references has no effect and a
    // release never deletes it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};
#pragma GCC diagnostic pop

// Gives each test a fresh controller that is initialized, has a recording handler and is connected
// to the recording peer. Tests then read peer.received for what went to the processor and
// handler.calls for what the host was told.
class ControllerPatterns : public testing::Test {
protected:
    void SetUp() override {
        controller = new Controller;
        ASSERT_EQ(controller->initialize(&host), kResultOk);
        ASSERT_EQ(controller->setComponentHandler(&handler), kResultOk);
        ASSERT_EQ(controller->connect(&peer), kResultOk);
    }
    // Undoes SetUp in reverse. The host, handler and peer are members, so they outlive the
    // controller's last release, which gives up the reference that new created.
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

// Checks four things after each edit: one new message arrived, its bytes decode to the pattern
// that was set, the controller's own bank holds it, and the host got one "dirty" call.
TEST_F(ControllerPatterns, EveryEditGoesToTheProcessorAndMarksTheProjectChanged) {
    EXPECT_EQ(controller->patternBank(), factoryBank());
    Pattern edited = factoryBank()[2];
    struct Row { int index; Pattern pattern; };
    // Slot 2 comes twice, so a repeated edit of one slot must send again. Slots 15 and 0 are the
    // two ends of the bank, and slot 0 takes a pattern built from slot 7.
    const Row edits[] = {{2, shiftLeft(edited)}, {2, transposePattern(edited, 3)}, {15, clearPattern()},
                         {0, reversePattern(factoryBank()[7])}};
    std::size_t n = 0;
    for (const Row& r : edits) {
        SCOPED_TRACE(r.index);
        ASSERT_TRUE(controller->setPattern(r.index, r.pattern));
        ++n;
        // The running count n catches a message that is missing as well as one sent twice; the
        // handler's calls are held to the same count below.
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
    // One step with key 13 is enough for the whole pattern to be refused.
    bad.steps[3].key = 13;
    EXPECT_FALSE(controller->setPattern(1, bad));
    // 16 and -1 lie just outside the slots 0 to 15. The pattern itself is valid here, so only the
    // index can be the reason for the refusal.
    EXPECT_FALSE(controller->setPattern(16, factoryBank()[0]));
    EXPECT_FALSE(controller->setPattern(-1, factoryBank()[0]));
    EXPECT_TRUE(peer.received.empty());
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_EQ(controller->patternBank(), factoryBank());
}

// A wrapper without a message peer gives the controller its own road: every edit
// takes it, and no message goes out.
TEST_F(ControllerPatterns, AnInstalledSenderTakesTheEditsInPlaceOfTheMessage) {
    std::vector<std::pair<int, Pattern>> sent;
    // The sender captures a local by reference and stays installed after the test body ends, so
    // TearDown must not make an edit.
    controller->setPatternSender([&sent](int index, const Pattern& p) { sent.emplace_back(index, p); });
    const Pattern edited = transposePattern(factoryBank()[4], 2);
    ASSERT_TRUE(controller->setPattern(4, edited));
    // A bad index is refused before the sender is reached: sent still holds a single entry below,
    // and the host hears of one change only.
    EXPECT_FALSE(controller->setPattern(16, edited));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 4);
    EXPECT_EQ(sent[0].second, edited);
    EXPECT_TRUE(peer.received.empty());
    ASSERT_EQ(handler.calls.size(), 1u);
    EXPECT_EQ(handler.calls.back().what, "dirty");
}

// The block alone, as an LV2 DSP sends it, is taken as the one in a processor
// state: bank and settings; a damaged one changes nothing.
TEST_F(ControllerPatterns, TakesTheSequencerBlockAsTheProcessorHoldsIt) {
    SeqState state;
    // The settings are normalized values in a fixed order. The second is the pattern number, here
    // 5, which is read back below as settings[1].
    state.settings = {toNormalized(kSeqMode, 2.0), toNormalized(kSeqPattern, 5.0), 0.0, 0.25, 0.5};
    state.bank = factoryBank();
    // Slot 5 is made to differ from the factory bank, so that a load that did nothing would show
    // in the comparison.
    state.bank[5] = reversePattern(factoryBank()[5]);
    std::vector<std::uint8_t> block = encodeSeqBlock(state);
    std::vector<std::uint8_t> damaged = block;
    // Flips a single bit and keeps the length, so the refusal must come from the content; the next
    // call passes good bytes with a length one short.
    damaged[20] ^= 1;
    EXPECT_FALSE(controller->setSequencerBlock(damaged.data(), damaged.size()));
    EXPECT_FALSE(controller->setSequencerBlock(block.data(), block.size() - 1));
    // Looks at the bank between the refused blocks and the good one, because the later load would
    // hide a partial change.
    EXPECT_EQ(controller->patternBank(), factoryBank());
    ASSERT_TRUE(controller->setSequencerBlock(block.data(), block.size()));
    EXPECT_EQ(controller->patternBank(), state.bank);
    EXPECT_DOUBLE_EQ(controller->getParamNormalized(kSeqPattern), state.settings[1]);
    EXPECT_TRUE(peer.received.empty()) << "what came from the processor does not go back";
}

TEST_F(ControllerPatterns, AnEditWhileDisconnectedIsKeptAndMarkedWithoutAMessage) {
    // A host may disconnect before it ends the editor: the edit stays, the project
    // is still marked changed, and nothing reaches a processor that is gone.
    ASSERT_EQ(controller->disconnect(&peer), kResultOk);
    const Pattern cleared = clearPattern();
    EXPECT_TRUE(controller->setPattern(4, cleared));
    EXPECT_EQ(controller->pattern(4), cleared);
    EXPECT_TRUE(peer.received.empty());
    ASSERT_EQ(handler.calls.size(), 1u);
    EXPECT_EQ(handler.calls.back().what, "dirty");
    // Connected again, edits travel as before.
    ASSERT_EQ(controller->connect(&peer), kResultOk);
    EXPECT_TRUE(controller->setPattern(4, factoryBank()[4]));
    // A count of one after reconnecting shows that connect does not resend the edit made while
    // disconnected; only the new edit travels.
    ASSERT_EQ(peer.received.size(), 1u);
    EXPECT_EQ(peer.received.back().index, 4);
}

}  // namespace
}  // namespace velk
