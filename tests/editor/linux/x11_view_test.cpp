#include "editor/linux/x11_view.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(X11ViewLogicalPoint, StretchesEachAxisApart) {
    struct Row { double x, y; int w, h; double wantX, wantY; };
    for (Row r : {Row{520, 390, 1040, 780, 520, 390},
                  Row{2080, 780, 2080, 780, 1040, 780},  // twice as wide: x halves, y stays
                  Row{260, 195, 520, 390, 520, 390},
                  Row{1040, 780, 2080, 1560, 520, 390},
                  Row{3, 0, 0, 780, 3120, 0}}) {       // no width counts as one pixel
        SCOPED_TRACE(r.w);
        const Point p = X11View::logicalPoint(r.x, r.y, r.w, r.h);
        EXPECT_DOUBLE_EQ(p.x, r.wantX);
        EXPECT_DOUBLE_EQ(p.y, r.wantY);
    }
}

}  // namespace
}  // namespace velk
