/*
 * Pins down how typed text is matched to a preset or a parameter: the result is a zero-based index
 * into the given list, or -1 when nothing matches. Whole names are required, not prefixes.
 */
#include "tools/render/name_match.h"

#include <gtest/gtest.h>

#include "frame/params.h"

namespace velk {
namespace {

TEST(NameMatch, PresetsByNumberOrNameInAnyCase) {
    const std::vector<std::string> names{"01  Liquid Circuit", "06  Init / Dry", "07  Acid Razor"};
    struct Row { const char* text; int want; };
    // Numbers count from 1, so "3" gives index 2. A number in front of a name must belong to that
    // name: "01  Acid Razor" fits neither entry.
    for (Row r : {Row{"1", 0}, Row{"3", 2}, Row{" 2 ", 1}, Row{"07  Acid Razor", 2},
                  Row{"07 acid razor", 2}, Row{"ACID RAZOR", 2}, Row{"init / dry", 1},
                  Row{"Init/Dry", -1}, Row{"0", -1}, Row{"4", -1}, Row{"-1", -1},
                  Row{"Acid", -1}, Row{"01  Acid Razor", -1}, Row{"", -1}}) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(findPresetByName(r.text, names), r.want);
    }
}

TEST(NameMatch, ParametersByTitleInAnyCase) {
    std::vector<std::string> titles;
    for (const ParamSpec& row : soundParams) {
        titles.emplace_back(row.title);
    }
    struct Row { const char* text; int want; };
    // The indices are row positions in soundParams, so inserting or moving a row there changes
    // them.
    for (Row r : {Row{"Cutoff", 3}, Row{"cutoff", 3}, Row{"  Distortion   dry/wet ", 17},
                  Row{"MORPH", 57}, Row{"Gator pattern", 84}, Row{"Cut off", -1},
                  Row{"Cutof", -1}, Row{"", -1}}) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(findByTitle(r.text, titles), r.want);
    }
}

}  // namespace
}  // namespace velk
