// The factory and the class descriptions as a host reads them from the built bundle.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vsttypes.h"
#include "host/hosted_plugin.h"

namespace velk::testhost {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The class ids hosts store in their projects: they must never change.
constexpr const char* kProcessorCid = "FCA58D18E9A74DBF8073942EB2742D9F";
// The 32 digits spell the sixteen bytes in memory order, the form cidText produces. The
// processor's getControllerClassId and moduleinfo.json are checked against the same id.
constexpr const char* kControllerCid = "0759263E564E41568ADE3E01ED695E8C";

// Writes two upper-case digits a byte; the buffer holds those and the terminating zero. Without
// the unsigned char cast, a byte such as 0xFC could sign-extend to FFFFFFFC and be cut to "FF" by
// the three-byte buffer.
std::string cidText(const TUID cid) {
    std::string out;
    char buf[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(cid[i]));
        out += buf;
    }
    return out;
}

// The source must be zero-terminated; the cast makes SDK strings comparable with u"" literals.
std::u16string text16(const char16* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

// Loads the built bundle for each test and reads its factory. `module` must stay declared before
// `factory`, which is initialized from it. That pointer is borrowed: the tests release the
// references they obtain themselves, not this one.
class FactoryTest : public ::testing::Test {
protected:
    Module module{builtBundleDir()};
    IPluginFactory* factory = module.factory();
};

TEST_F(FactoryTest, EveryCallReturnsTheSameFactory) {
    IPluginFactory* again = module.getPluginFactory();
    EXPECT_EQ(again, factory);
    // The call handed out a reference of its own although the pointer is the same, so it has to be
    // given back.
    again->release();
}

TEST_F(FactoryTest, DescribesTheVendorInUnicode) {
    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Brennick");
    EXPECT_STREQ(info.url, "");
    EXPECT_STREQ(info.email, "");
    // Compared as a whole, so a further flag set beside kUnicode fails the test too.
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
}

// The order matters beyond this test: others here fetch the processor as index 0 and the
// controller as index 1.
TEST_F(FactoryTest, OffersTheProcessorFirstThenTheController) {
    ASSERT_EQ(factory->countClasses(), 2);
    IPluginFactory2* factory2 = nullptr;
    // A successful query adds a reference, which the release at the end of the test balances.
    ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)), kResultOk);

    struct Row {
        const char* cid;
        const char* category;
        const char* name;
        uint32 flags;
        const char* subCategories;
    };
    const Row rows[] = {
        {kProcessorCid, "Audio Module Class", "Orvane", 1u /* kDistributable */, "Instrument|Synth"},
        {kControllerCid, "Component Controller Class", "Orvane Controller", 0u, ""},
    };
    for (int32 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Row& want = rows[i];
        PClassInfo info;
        ASSERT_EQ(factory->getClassInfo(i, &info), kResultOk);
        EXPECT_EQ(cidText(info.cid), want.cid);
        // kManyInstances is 0x7FFFFFFF, the 2147483647 that moduleinfo.json must show as
        // cardinality.
        EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ(info.category, want.category);
        EXPECT_STREQ(info.name, want.name);

        PClassInfo2 info2;
        ASSERT_EQ(factory2->getClassInfo2(i, &info2), kResultOk);
        EXPECT_EQ(cidText(info2.cid), want.cid);
        EXPECT_EQ(info2.cardinality, PClassInfo::kManyInstances);
        EXPECT_STREQ(info2.category, want.category);
        EXPECT_STREQ(info2.name, want.name);
        EXPECT_EQ(info2.classFlags, want.flags);
        EXPECT_STREQ(info2.subCategories, want.subCategories);
        EXPECT_STREQ(info2.vendor, "");  // the factory's vendor applies
        EXPECT_STREQ(info2.version, "1.6.0");
        // This constant comes from the SDK headers the test is built with, so the check follows
        // the SDK; the Unicode test compares with the literal text instead.
        EXPECT_STREQ(info2.sdkVersion, kVstVersionString);
    }
    factory2->release();
}

// Reads the same two classes through IPluginFactory3. Name, vendor and versions are 16-bit text
// there, while the category fields remain narrow, hence the two kinds of comparison below.
TEST_F(FactoryTest, UnicodeDescriptionsMatchTheNarrowOnes) {
    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)), kResultOk);
    const char16_t* names[] = {u"Orvane", u"Orvane Controller"};
    const char* cids[] = {kProcessorCid, kControllerCid};
    for (int32 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        PClassInfoW info;
        ASSERT_EQ(factory3->getClassInfoUnicode(i, &info), kResultOk);
        EXPECT_EQ(cidText(info.cid), cids[i]);
        EXPECT_EQ(text16(info.name), names[i]);
        EXPECT_EQ(text16(info.vendor), u"");
        EXPECT_EQ(text16(info.version), u"1.6.0");
        EXPECT_EQ(text16(info.sdkVersion), u"VST 3.7.2");
        EXPECT_STREQ(info.subCategories, i == 0 ? "Instrument|Synth" : "");
        EXPECT_EQ(info.classFlags, i == 0 ? 1u : 0u);
    }
    // A null host context is accepted, so a host may clear it.
    EXPECT_EQ(factory3->setHostContext(nullptr), kResultOk);
    factory3->release();
}

TEST_F(FactoryTest, RefusesIndexesAndClassesItDoesNotHave) {
    // IPluginFactory3 extends the two older factory interfaces, so this one pointer reaches all
    // three generations of class description.
    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)), kResultOk);
    // With two classes, 2 is the first index past the end.
    for (int32 index : {-1, 2, 1000}) {
        SCOPED_TRACE(index);
        PClassInfo info;
        PClassInfo2 info2;
        PClassInfoW infoW;
        EXPECT_EQ(factory3->getClassInfo(index, &info), kResultFalse);
        EXPECT_EQ(factory3->getClassInfo2(index, &info2), kResultFalse);
        EXPECT_EQ(factory3->getClassInfoUnicode(index, &infoW), kResultFalse);
    }
    EXPECT_EQ(factory3->getFactoryInfo(nullptr), kInvalidArgument);

    const TUID unknown = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Starts as a non-null dummy, so the null check afterwards proves that the failed call cleared
    // the output. The pointer is not dereferenced.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_NE(factory3->createInstance(unknown, IComponent::iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);

    // The processor does not pretend to be a controller.
    PClassInfo processorInfo;
    ASSERT_EQ(factory3->getClassInfo(0, &processorInfo), kResultOk);
    // Set again, because the failed call above left null here. This time the class exists and the
    // requested interface is what it lacks.
    obj = reinterpret_cast<void*>(1);
    EXPECT_NE(factory3->createInstance(processorInfo.cid, IEditController::iid, &obj), kResultOk);
    EXPECT_EQ(obj, nullptr);
    factory3->release();
}

TEST_F(FactoryTest, CreatedObjectsStartWithOneReferenceAndPairUp) {
    PClassInfo processorInfo;
    PClassInfo controllerInfo;
    ASSERT_EQ(factory->getClassInfo(0, &processorInfo), kResultOk);
    ASSERT_EQ(factory->getClassInfo(1, &controllerInfo), kResultOk);

    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(processorInfo.cid, IComponent::iid, &obj), kResultOk);
    auto* component = static_cast<IComponent*>(obj);
    // addRef returns the new count: 2 means that creation gave exactly one reference. The release
    // after it brings the count back to 1.
    EXPECT_EQ(component->addRef(), 2u);
    EXPECT_EQ(component->release(), 1u);
    // A host finds the matching controller through this id, so it must equal the id under which
    // the factory offers the second class.
    TUID controllerCid;
    ASSERT_EQ(component->getControllerClassId(controllerCid), kResultOk);
    EXPECT_EQ(cidText(controllerCid), kControllerCid);
    // A count of 0 shows that nothing else holds the component, even though it was never
    // initialized or terminated.
    EXPECT_EQ(component->release(), 0u);

    obj = nullptr;
    ASSERT_EQ(factory->createInstance(controllerInfo.cid, IEditController::iid, &obj), kResultOk);
    auto* controller = static_cast<IEditController*>(obj);
    EXPECT_EQ(controller->addRef(), 2u);
    EXPECT_EQ(controller->release(), 1u);
    EXPECT_EQ(controller->release(), 0u);
}

// COM rules a host relies on, for every interface each class claims: the query
// answers it and adds exactly one reference, and asking any of them for FUnknown
// gives the one identity pointer. Interfaces a class lacks are refused with null.
TEST_F(FactoryTest, CreatedObjectsAnswerEveryInterfaceTheyClaim) {
    // TUID is an array type, so the id is held by reference. It refers to the static ids of the
    // SDK interfaces, which outlive the table.
    struct Claim {
        const char* name;
        const TUID& iid;
    };
    struct Row {
        int32 classIndex;
        std::vector<Claim> claims;
        std::vector<Claim> refused;
    };
    const Row rows[] = {
        {0,
         {{"IComponent", IComponent::iid}, {"IAudioProcessor", IAudioProcessor::iid},
          {"IProcessContextRequirements", IProcessContextRequirements::iid},
          {"IConnectionPoint", IConnectionPoint::iid}, {"IPluginBase", IPluginBase::iid}},
         {{"IEditController", IEditController::iid}, {"IMidiMapping", IMidiMapping::iid}}},
        {1,
         {{"IEditController", IEditController::iid}, {"IEditController2", IEditController2::iid},
          {"IUnitInfo", IUnitInfo::iid}, {"IMidiMapping", IMidiMapping::iid},
          {"IConnectionPoint", IConnectionPoint::iid}, {"IPluginBase", IPluginBase::iid}},
         {{"IComponent", IComponent::iid}, {"IAudioProcessor", IAudioProcessor::iid}}},
    };
    for (const Row& r : rows) {
        PClassInfo info;
        ASSERT_EQ(factory->getClassInfo(r.classIndex, &info), kResultOk);
        SCOPED_TRACE(info.name);
        void* obj = nullptr;
        // Asking for FUnknown at creation yields the identity pointer that the queries below are
        // compared with.
        ASSERT_EQ(factory->createInstance(info.cid, FUnknown::iid, &obj), kResultOk);
        auto* identity = static_cast<FUnknown*>(obj);
        for (const Claim& c : r.claims) {
            SCOPED_TRACE(c.name);
            void* asked = nullptr;
            ASSERT_EQ(identity->queryInterface(c.iid, &asked), kResultOk);
            ASSERT_NE(asked, nullptr);
            // The cast from void* is valid because each of these interfaces derives from FUnknown,
            // so its pointer can be used as one.
            auto* face = static_cast<FUnknown*>(asked);
            EXPECT_EQ(face->addRef(), 3u);  // ours, the query's, this one
            EXPECT_EQ(face->release(), 2u);
            void* back = nullptr;
            // The count goes from 2 to 3 here and back to 2 with the release of `back`; the last
            // release in the loop returns the query's own reference and leaves 1 for the next
            // interface.
            ASSERT_EQ(face->queryInterface(FUnknown::iid, &back), kResultOk);
            EXPECT_EQ(back, identity);
            static_cast<FUnknown*>(back)->release();
            EXPECT_EQ(face->release(), 1u);
        }
        for (const Claim& c : r.refused) {
            SCOPED_TRACE(c.name);
            // A non-null start makes it visible that a refused query writes null.
            void* asked = reinterpret_cast<void*>(1);
            EXPECT_EQ(identity->queryInterface(c.iid, &asked), kNoInterface);
            EXPECT_EQ(asked, nullptr);
        }
        // Reaching 0 shows that none of the queries, accepted or refused, left a reference behind.
        EXPECT_EQ(identity->release(), 0u);
    }
}

// A host that releases the factory entirely and asks again gets a new, working one,
// never the freed object (the module stays loaded in between).
TEST(FactoryLifetime, IsRecreatedAfterTheLastReferenceGoes) {
    // Loaded by hand rather than through Module, so the test itself controls the factory
    // references and can bring the count to 0. RTLD_NOW resolves symbols at once, and RTLD_LOCAL
    // keeps them out of later lookups by other libraries.
    void* library = dlopen(Module::binaryPath(builtBundleDir()).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    // dlsym returns an untyped address, so the signatures in these casts must match the exported
    // functions; the compiler cannot check them.
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(library, "ModuleEntry"));
    auto exitFunc = reinterpret_cast<bool (*)()>(dlsym(library, "ModuleExit"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(library, "GetPluginFactory"));
    ASSERT_TRUE(entry && exitFunc && getFactory);
    // The module is entered with its own library handle before the factory is requested, and
    // exited before the library is closed.
    ASSERT_TRUE(entry(library));

    IPluginFactory* first = getFactory();
    ASSERT_NE(first, nullptr);
    // The first factory is gone from here on, and `first` must not be used again. Addresses are
    // not compared, since the new object may be placed at the same one.
    EXPECT_EQ(first->release(), 0u);
    IPluginFactory* fresh = getFactory();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->addRef(), 2u);  // a new object with one reference, not a stale one
    EXPECT_EQ(fresh->release(), 1u);
    EXPECT_EQ(fresh->countClasses(), 2);
    PFactoryInfo info;
    EXPECT_EQ(fresh->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Brennick");
    // The new factory can be released to 0 as well, so it is counted like the first.
    EXPECT_EQ(fresh->release(), 0u);

    EXPECT_TRUE(exitFunc());
    dlclose(library);
}

// Entries are counted: after two of them the first two exits succeed, and the third finds nothing
// left to close and returns false. A host may therefore enter a module that is already in use, as
// long as it pairs each entry with an exit.
TEST(ModuleEntry, NestsAndRefusesAnUnmatchedExit) {
    void* library = dlopen(Module::binaryPath(builtBundleDir()).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(library, "ModuleEntry"));
    auto exitFunc = reinterpret_cast<bool (*)()>(dlsym(library, "ModuleExit"));
    ASSERT_TRUE(entry && exitFunc);
    EXPECT_TRUE(entry(library));
    EXPECT_TRUE(entry(library));
    EXPECT_TRUE(exitFunc());
    EXPECT_TRUE(exitFunc());
    EXPECT_FALSE(exitFunc());
    dlclose(library);
}

TEST(ModuleInfo, DescribesWhatTheFactoryReports) {
    // Reads the file from inside the built bundle, so a build that leaves it out fails at the next
    // line.
    std::ifstream file(builtBundleDir() + "/Contents/Resources/moduleinfo.json");
    ASSERT_TRUE(file.good());
    std::stringstream text;
    text << file.rdbuf();
    const std::string json = text.str();
    // The file is searched as text and not parsed. Spacing after the colons and inside the lists
    // must match exactly, and a string may be found anywhere, so the loop does not check which
    // class an entry belongs to.
    for (const char* expected :
         {"\"Name\": \"Orvane\"", "\"Version\": \"1.6.0\"", "\"Vendor\": \"Brennick\"", "\"URL\": \"\"",
          "\"E-Mail\": \"\"", "\"Unicode\": true", "\"Compatibility\": []",
          "\"CID\": \"FCA58D18E9A74DBF8073942EB2742D9F\"", "\"CID\": \"0759263E564E41568ADE3E01ED695E8C\"",
          "\"Category\": \"Audio Module Class\"", "\"Category\": \"Component Controller Class\"",
          "\"Name\": \"Orvane Controller\"", "\"SDK Version\": \"VST 3.7.2\"",
          "\"Sub Categories\": [\"Instrument\", \"Synth\"]", "\"Sub Categories\": []", "\"Class Flags\": 1",
          "\"Cardinality\": 2147483647", "\"Snapshots\": []"}) {
        EXPECT_NE(json.find(expected), std::string::npos) << expected;
    }
    // The processor is described first.
    EXPECT_LT(json.find(kProcessorCid), json.find(kControllerCid));
}

}  // namespace
}  // namespace velk::testhost
