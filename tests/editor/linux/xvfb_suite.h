#pragma once
// One Xvfb of our own for a whole suite of editor tests. Without one a test skips,
// except on CI, where a missing Xvfb is a failure: the editor must be tested there.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/x11_host.h"

namespace velk::testing_support {

inline bool onCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

template <class Base = ::testing::Test>
class XvfbSuite : public Base {
protected:
    static void SetUpTestSuite() { xvfb = new testhost::Xvfb; }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }

    // Derived fixtures call this first and stop when it skipped or failed.
    void SetUp() override {
        if (!xvfb->running()) {
            if (onCi())
                FAIL() << "no Xvfb on CI: " << xvfb->why();
            GTEST_SKIP() << "needs Xvfb (" << xvfb->why() << ")";
        }
        Base::SetUp();
    }
    bool stopped() const { return ::testing::Test::IsSkipped() || ::testing::Test::HasFailure(); }

    inline static testhost::Xvfb* xvfb = nullptr;
};

}  // namespace velk::testing_support
