/*
 * Asks fontconfig which installed family stands for the generic sans-serif and keeps the answer
 * for later calls.
 */
#include "editor/linux/ui_font.h"

#include <fontconfig/fontconfig.h>

namespace velk {

namespace {

std::string lookUpSansFamily() {
    std::string family = "Sans";
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!pattern)
        return family;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* name = nullptr;
        // The name points into the matched pattern's own storage, so it is copied to the string
        // before that pattern is destroyed; an empty name keeps the fallback.
        if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name && *name)
            family = reinterpret_cast<const char*>(name);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return family;
}

}  // namespace

const std::string& uiFontFamily() {
    static const std::string family = lookUpSansFamily();
    return family;
}

}  // namespace velk
