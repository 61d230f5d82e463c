/*
 * Answers a host's questions about the plug-in's classes and creates instances of them. Each
 * registerClass overload builds an entry holding an 8-bit and a 16-bit description and hands it to
 * addEntry. The info queries copy one of those forms out by index through entryAt, while
 * createInstance searches the entries by class id and calls the stored function. Nothing locks the
 * list, so registering or removing classes must not overlap with queries from another thread. The
 * object is reference counted and deletes itself when the last reference goes.
 */
#include "public.sdk/source/main/pluginfactory.h"

#include <cstring>

namespace Steinberg {

// A plain pointer that adds no reference. The constructor leaves it alone, so the code that
// creates the factory assigns it.
CPluginFactory* gPluginFactory = nullptr;

namespace {

// UTF-16 (with surrogate pairs) to UTF-8, cut to `size` bytes including the zero and
// never in the middle of a sequence.
void utf16ToUtf8(const char16* in, char8* out, int32 size) {
    // Bytes written so far. It stays at or below size - 1 to leave room for the zero, so size must
    // be at least 1: the zero is written even for an empty string.
    int32 n = 0;
    for (int32 i = 0; in[i] != 0;) {
        uint32 cp = static_cast<uint16>(in[i++]);
        // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. Looking at in[i] is in bounds even after the last unit, because the terminating
        // zero is there and fails the range test.
        if (cp >= 0xD800 && cp < 0xDC00 && in[i] >= 0xDC00 && in[i] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint16>(in[i++]) - 0xDC00);
        else if (cp >= 0xD800 && cp < 0xE000)
            cp = 0xFFFD;  // a lone surrogate
        char8 bytes[4];
        int32 len;
        if (cp < 0x80) {
            bytes[0] = static_cast<char8>(cp);
            len = 1;
        } else if (cp < 0x800) {
            // For example 0xE9 becomes C3 A9: the upper bits, 3, go into the lead byte and the
            // lower six, 0x29, into the second.
            bytes[0] = static_cast<char8>(0xC0 | (cp >> 6));
            bytes[1] = static_cast<char8>(0x80 | (cp & 0x3F));
            len = 2;
        } else if (cp < 0x10000) {
            bytes[0] = static_cast<char8>(0xE0 | (cp >> 12));
            bytes[1] = static_cast<char8>(0x80 | ((cp >> 6) & 0x3F));
            bytes[2] = static_cast<char8>(0x80 | (cp & 0x3F));
            len = 3;
        } else {
            bytes[0] = static_cast<char8>(0xF0 | (cp >> 18));
            bytes[1] = static_cast<char8>(0x80 | ((cp >> 12) & 0x3F));
            bytes[2] = static_cast<char8>(0x80 | ((cp >> 6) & 0x3F));
            bytes[3] = static_cast<char8>(0x80 | (cp & 0x3F));
            len = 4;
        }
        // With size 64 and 62 bytes written, a one-byte character still fits and the zero lands at
        // 63. A two-byte one would reach 64, so the text ends at 62 instead.
        if (n + len >= size)
            break;
        std::memcpy(out + n, bytes, static_cast<size_t>(len));
        n += len;
    }
    out[n] = 0;
}

// Derives the 8-bit description from the wide one. Category and subcategories are 8-bit in both
// structs and are copied as they are; the other strings are converted and may lose their tail, as
// one UTF-16 unit can need three bytes.
PClassInfo2 narrowed(const PClassInfoW& w) {
    PClassInfo2 info;
    std::memcpy(info.cid, w.cid, sizeof(TUID));
    info.cardinality = w.cardinality;
    strncpy8(info.category, w.category, PClassInfo::kCategorySize);
    utf16ToUtf8(w.name, info.name, PClassInfo::kNameSize);
    info.classFlags = w.classFlags;
    strncpy8(info.subCategories, w.subCategories, PClassInfo2::kSubCategoriesSize);
    utf16ToUtf8(w.vendor, info.vendor, PClassInfo2::kVendorSize);
    utf16ToUtf8(w.version, info.version, PClassInfo2::kVersionSize);
    utf16ToUtf8(w.sdkVersion, info.sdkVersion, PClassInfo2::kVersionSize);
    return info;
}

}  // namespace

CPluginFactory::CPluginFactory(const PFactoryInfo& info) : factoryInfo(info) {}

// The comparison keeps a factory that was never published, or was replaced, from clearing a
// pointer to another one.
CPluginFactory::~CPluginFactory() {
    if (gPluginFactory == this)
        gPluginFactory = nullptr;
    if (hostContext)
        hostContext->release();
}

// The shared last step of the overloads, and the place where a null create function is refused.
// Ids are not compared here, so a class registered twice is listed twice and createInstance uses
// the earlier entry.
bool CPluginFactory::addEntry(const ClassEntry& entry) {
    if (!entry.createFunc)
        return false;
    classes.push_back(entry);
    return true;
}

// The result points into the vector, so it is valid only until the next registration or
// removeAllClasses.
const CPluginFactory::ClassEntry* CPluginFactory::entryAt(int32 index) const {
    if (index < 0 || index >= static_cast<int32>(classes.size()))
        return nullptr;
    return &classes[static_cast<size_t>(index)];
}

bool CPluginFactory::registerClass(const PClassInfo* info, CreateFunction createFunc, void* context) {
    if (!info)
        return false;
    ClassEntry entry;
    // PClassInfo has no flags, subcategories, vendor or versions, hence the zero and the nulls.
    // The wide form is then widened from this struct.
    entry.info8 = PClassInfo2(info->cid, info->cardinality, info->category, info->name, 0, nullptr,
                              nullptr, nullptr, nullptr);
    entry.info16.fromAscii(entry.info8);
    entry.createFunc = createFunc;
    entry.context = context;
    return addEntry(entry);
}

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateFunction createFunc, void* context) {
    if (!info)
        return false;
    ClassEntry entry;
    entry.info8 = *info;
    entry.info16.fromAscii(*info);
    entry.createFunc = createFunc;
    entry.context = context;
    return addEntry(entry);
}

bool CPluginFactory::registerClass(const PClassInfoW* info, CreateFunction createFunc, void* context) {
    if (!info)
        return false;
    ClassEntry entry;
    entry.info8 = narrowed(*info);
    // The wide form is kept as given and not rebuilt from the narrowed one, which may have been
    // cut.
    entry.info16 = *info;
    entry.createFunc = createFunc;
    entry.context = context;
    return addEntry(entry);
}

// Looking at the 8-bit form is enough, since both forms of an entry carry the same id.
bool CPluginFactory::isClassRegistered(const FUID& cid) const {
    for (const ClassEntry& entry : classes)
        if (FUnknownPrivate::iidEqual(entry.info8.cid, cid.toTUID()))
            return true;
    return false;
}

void CPluginFactory::removeAllClasses() { classes.clear(); }

tresult PLUGIN_API CPluginFactory::queryInterface(const TUID iid, void** obj) {
    if (!obj)
        return kInvalidArgument;
    // Each match adds a reference before returning. FUnknown is answered through IPluginFactory,
    // the base of the later factory interfaces.
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IPluginFactory)
    QUERY_INTERFACE(iid, obj, IPluginFactory::iid, IPluginFactory)
    QUERY_INTERFACE(iid, obj, IPluginFactory2::iid, IPluginFactory2)
    QUERY_INTERFACE(iid, obj, IPluginFactory3::iid, IPluginFactory3)
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API CPluginFactory::addRef() {
    return static_cast<uint32>(FUnknownPrivate::atomicAdd(refCount, 1));
}

// Works from the value the atomic step returns and does not read refCount again, as another thread
// may have changed it by then. The count starts at 1 for the creator, so the creator's own release
// can be the one that deletes.
uint32 PLUGIN_API CPluginFactory::release() {
    int32 left = FUnknownPrivate::atomicAdd(refCount, -1);
    if (left == 0) {
        delete this;
        return 0;
    }
    return static_cast<uint32>(left);
}

tresult PLUGIN_API CPluginFactory::getFactoryInfo(PFactoryInfo* info) {
    if (!info)
        return kInvalidArgument;
    *info = factoryInfo;
    return kResultOk;
}

int32 PLUGIN_API CPluginFactory::countClasses() { return static_cast<int32>(classes.size()); }

// A null info gives kInvalidArgument whatever the index; a bad index with a usable info gives
// kResultFalse. The two larger queries below follow the same rule.
tresult PLUGIN_API CPluginFactory::getClassInfo(int32 index, PClassInfo* info) {
    const ClassEntry* entry = entryAt(index);
    if (!info || !entry)
        return info ? kResultFalse : kInvalidArgument;
    *info = PClassInfo(entry->info8.cid, entry->info8.cardinality, entry->info8.category,
                       entry->info8.name);
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
    const ClassEntry* entry = entryAt(index);
    if (!info || !entry)
        return info ? kResultFalse : kInvalidArgument;
    *info = entry->info8;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
    const ClassEntry* entry = entryAt(index);
    if (!info || !entry)
        return info ? kResultFalse : kInvalidArgument;
    *info = entry->info16;
    return kResultOk;
}

tresult PLUGIN_API CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid)
        return kInvalidArgument;
    for (const ClassEntry& entry : classes) {
        // Both ids are compared as raw 16-byte values; cid is not a text string despite its type.
        if (!FUnknownPrivate::iidEqual(entry.info8.cid, cid))
            continue;
        // A create function that throws (out of memory, most likely) must not unwind
        // into the host, which knows nothing of C++ exceptions.
        FUnknown* instance = nullptr;
        try {
            instance = entry.createFunc(entry.context);
        } catch (...) {
            return kOutOfMemory;
        }
        if (!instance)
            return kOutOfMemory;
        // The query adds the reference the caller keeps; ours goes away with release.
        tresult result = instance->queryInterface(iid, obj);
        // Released before the result is checked, so an instance that lacks the requested interface
        // is dropped here on the failure path too.
        instance->release();
        if (result != kResultOk) {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    return kNoInterface;
}

// The new context is referenced before the old one is released, so passing the same object again
// cannot drop its last reference in between. Null clears the stored context.
tresult PLUGIN_API CPluginFactory::setHostContext(FUnknown* context) {
    if (context)
        context->addRef();
    if (hostContext)
        hostContext->release();
    hostContext = context;
    return kResultOk;
}

}  // namespace Steinberg
