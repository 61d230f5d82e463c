// Writes the module description (moduleinfo.json) that newer VST 3 hosts read
// instead of loading the module: it loads the built module the way a host does and
// reports what its factory says.
//
// usage: orvane-moduleinfo <module.so> <module name> <module version> <output.json>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"

using namespace Steinberg;

namespace {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Where plain char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the <
        // 0x20 test; the unsigned value keeps it out of the escape branch.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Converts null-terminated UTF-16 to UTF-8, one code point per turn. U+00E9 takes the two-byte
// branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
std::string utf8(const char16* text) {
    std::string out;
    for (int i = 0; text[i] != 0; ++i) {
        std::uint32_t cp = static_cast<std::uint16_t>(text[i]);
        // Looking one unit ahead reads at most the terminator, because text[i] is not zero here.
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra ++i
        // skips its second half.
        if (cp >= 0xD800 && cp < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint16_t>(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Going through FUID leaves the byte order of the id to the SDK. Four values of eight hex digits
// make 32 characters, which fit the buffer with their terminator.
std::string cidText(const TUID cid) {
    FUID id = FUID::fromTUID(cid);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", id.getLong1(), id.getLong2(), id.getLong3(),
                  id.getLong4());
    return buf;
}

// Common form for the three class info structures of the SDK. main fills it by position, so the
// member order must match those brace lists: two swapped strings would still compile and end up
// under the wrong keys.
struct ClassDescription {
    std::string cid, category, name, vendor, version, sdkVersion, subCategories;
    uint32 classFlags = 0;
    int32 cardinality = 0;
};

// Splits on '|' and drops empty parts: "Instrument|Synth" becomes ["Instrument", "Synth"], and an
// empty text becomes [].
std::string subCategoryList(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, '|'))
        if (!part.empty())
            parts.push_back(part);
    std::string out = "[";
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? ", " : "") + jsonString(parts[i]);
    return out + "]";
}

// Returns the exit code, so that a caller can report and leave in one statement, or keep the code
// and clean up first.
int fail(const std::string& message) {
    std::fprintf(stderr, "orvane-moduleinfo: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return fail("usage: orvane-moduleinfo <module.so> <name> <version> <output.json>");

    // RTLD_NOW makes an unresolved symbol fail here, with a message from dlerror, instead of in
    // the middle of a later call.
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return fail(std::string("cannot load the module: ") + dlerror());
    using EntryFunc = bool (*)(void*);
    using ExitFunc = bool (*)();
    using FactoryFunc = IPluginFactory* (*)();
    auto moduleEntry = reinterpret_cast<EntryFunc>(dlsym(library, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<ExitFunc>(dlsym(library, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFunc>(dlsym(library, "GetPluginFactory"));
    if (!moduleEntry || !moduleExit || !getFactory)
        return fail("the module lacks ModuleEntry, ModuleExit or GetPluginFactory");
    // The module's own setup has to succeed before its factory is requested.
    if (!moduleEntry(library))
        return fail("ModuleEntry failed");

    int status = 0;
    // Declared outside the block because it is written after the module is gone; it holds copied
    // text and no pointer into the module.
    std::string json;
    {
        IPluginFactory* factory = getFactory();
        if (!factory)
            return fail("GetPluginFactory returned null");
        PFactoryInfo factoryInfo;
        factory->getFactoryInfo(&factoryInfo);
        IPluginFactory2* factory2 = nullptr;
        IPluginFactory3* factory3 = nullptr;
        // The pointers, not the results, tell what the factory supports: one that stays null is
        // skipped below. A successful query adds a reference, which the matching release gives
        // back.
        factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2));
        factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3));

        std::vector<ClassDescription> classes;
        for (int32 i = 0; i < factory->countClasses(); ++i) {
            ClassDescription d;
            PClassInfoW infoW;
            PClassInfo2 info2;
            PClassInfo info;
            // The richest description is tried first, and a failed call falls through to the next
            // older interface. Only the four UTF-16 fields need utf8; category and subcategories
            // are narrow strings here too.
            if (factory3 && factory3->getClassInfoUnicode(i, &infoW) == kResultOk) {
                d = {cidText(infoW.cid), infoW.category, utf8(infoW.name), utf8(infoW.vendor),
                     utf8(infoW.version), utf8(infoW.sdkVersion), infoW.subCategories,
                     infoW.classFlags, infoW.cardinality};
            } else if (factory2 && factory2->getClassInfo2(i, &info2) == kResultOk) {
                d = {cidText(info2.cid), info2.category, info2.name, info2.vendor, info2.version,
                     info2.sdkVersion, info2.subCategories, info2.classFlags, info2.cardinality};
            } else if (factory->getClassInfo(i, &info) == kResultOk) {
                // The oldest structure has no vendor, version, SDK version, subcategories or
                // flags, so these stay empty or 0; the vendor is filled in below.
                d.cid = cidText(info.cid);
                d.category = info.category;
                d.name = info.name;
                d.cardinality = info.cardinality;
            } else {
                // Leaves the loop without returning, so that the releases, ModuleExit and dlclose
                // still run. The text built from the partial list is then dropped, as status stops
                // main before the output file is opened.
                status = fail("a class description cannot be read");
                break;
            }
            if (d.vendor.empty())  // the factory's vendor stands for every class
                d.vendor = factoryInfo.vendor;
            classes.push_back(d);
        }

        const int32 flags = factoryInfo.flags;
        // Gives the bare JSON words; passing them through jsonString would turn the booleans into
        // strings.
        auto flag = [&](int32 bit) { return (flags & bit) ? "true" : "false"; };
        std::ostringstream out;
        out << "{\n"
            << "  \"Name\": " << jsonString(argv[2]) << ",\n"
            << "  \"Version\": " << jsonString(argv[3]) << ",\n"
            << "  \"Factory Info\": {\n"
            << "    \"Vendor\": " << jsonString(factoryInfo.vendor) << ",\n"
            << "    \"URL\": " << jsonString(factoryInfo.url) << ",\n"
            << "    \"E-Mail\": " << jsonString(factoryInfo.email) << ",\n"
            << "    \"Flags\": {\n"
            << "      \"Unicode\": " << flag(PFactoryInfo::kUnicode) << ",\n"
            << "      \"Classes Discardable\": " << flag(PFactoryInfo::kClassesDiscardable) << ",\n"
            << "      \"Component Non Discardable\": " << flag(PFactoryInfo::kComponentNonDiscardable)
            << "\n"
            << "    }\n"
            << "  },\n"
            << "  \"Compatibility\": [],\n"
            << "  \"Classes\": [";
        for (std::size_t i = 0; i < classes.size(); ++i) {
            const ClassDescription& d = classes[i];
            // The comma goes before each entry except the first, since JSON allows none after the
            // last.
            out << (i ? ",\n" : "\n") << "    {\n"
                << "      \"CID\": " << jsonString(d.cid) << ",\n"
                << "      \"Category\": " << jsonString(d.category) << ",\n"
                << "      \"Name\": " << jsonString(d.name) << ",\n"
                << "      \"Vendor\": " << jsonString(d.vendor) << ",\n"
                << "      \"Version\": " << jsonString(d.version) << ",\n"
                << "      \"SDK Version\": " << jsonString(d.sdkVersion) << ",\n"
                << "      \"Sub Categories\": " << subCategoryList(d.subCategories) << ",\n"
                << "      \"Class Flags\": " << d.classFlags << ",\n"
                << "      \"Cardinality\": " << d.cardinality << ",\n"
                << "      \"Snapshots\": []\n"
                << "    }";
        }
        // With no classes the bracket closes at once, giving "Classes": [].
        out << (classes.empty() ? "]\n" : "\n  ]\n") << "}\n";
        json = out.str();

        // All references go back before ModuleExit and dlclose, because the code that release runs
        // lives in the module.
        if (factory3)
            factory3->release();
        if (factory2)
            factory2->release();
        factory->release();
    }
    moduleExit();
    dlclose(library);
    if (status != 0)
        return status;

    // Opened only once everything has been read, so an earlier failure leaves an existing output
    // file as it was.
    std::ofstream file(argv[4], std::ios::binary | std::ios::trunc);
    file << json;
    // Closing flushes the buffer, so the test below also catches a write that fails only at that
    // point, for example on a full disk.
    file.close();
    if (!file)
        return fail(std::string("cannot write ") + argv[4]);
    return 0;
}
