// The plug-in factory class on its own, with create functions that misbehave the way
// a real one can (no memory, an interface it lacks), which the module never shows.

#include "public.sdk/source/main/pluginfactory.h"

#include <gtest/gtest.h>

#include <new>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

namespace velk {
namespace {

using namespace Steinberg;

// A bare FUnknown that counts its live instances, so a test sees every release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Counted : public FUnknown {
public:
    static inline int alive = 0;
    Counted() { ++alive; }
    virtual ~Counted() { --alive; }
    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override {
        QUERY_INTERFACE(queried, obj, FUnknown::iid, FUnknown)
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(++refs); }
    uint32 PLUGIN_API release() override {
        if (--refs == 0) {
            delete this;
            return 0;
        }
        return static_cast<uint32>(refs);
    }

private:
    int refs = 1;
};
#pragma GCC diagnostic pop

FUnknown* throwingCreate(void*) { throw std::bad_alloc(); }
FUnknown* countedCreate(void*) { return new Counted; }

const TUID kCid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct FactoryFixture : ::testing::Test {
    PFactoryInfo info{"Brennick", "", "", PFactoryInfo::kUnicode};
    CPluginFactory* factory = new CPluginFactory(info);
    void TearDown() override { EXPECT_EQ(factory->release(), 0u); }
    void add(CPluginFactory::CreateFunction create) {
        const PClassInfo2 classInfo(kCid, PClassInfo::kManyInstances, "Test Class", "Test", 0, "", nullptr,
                                    "1.0.0", "VST 3.7.2");
        ASSERT_TRUE(factory->registerClass(&classInfo, create));
    }
};

// An exception from a create function must not unwind through createInstance into
// the host: it comes back as a failure code with a null object.
TEST_F(FactoryFixture, ACreateFunctionThatThrowsIsAFailureCode) {
    add(throwingCreate);
    void* obj = reinterpret_cast<void*>(1);
    tresult result = kResultOk;
    EXPECT_NO_THROW(result = factory->createInstance(kCid, FUnknown::iid, &obj));
    EXPECT_EQ(result, kOutOfMemory);
    EXPECT_EQ(obj, nullptr);
}

// An object that lacks the asked-for interface is released, not leaked; one that has
// it reaches the caller with exactly the caller's reference.
TEST_F(FactoryFixture, CreatedObjectsCarryOnlyTheCallersReference) {
    add(countedCreate);
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(kCid, Vst::IComponent::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(Counted::alive, 0);

    ASSERT_EQ(factory->createInstance(kCid, FUnknown::iid, &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u);
    EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
}  // namespace velk
