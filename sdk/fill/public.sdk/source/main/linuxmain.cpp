// The Linux module entry and exit. A host calls ModuleEntry once after dlopen and
// ModuleExit once before dlclose; hosts that open a module several times nest the
// pairs, and only the outermost pair runs the module's own set-up and tear-down.

#include "pluginterfaces/base/fplatform.h"

// Set by the module entry for code that needs the library's handle; null while unloaded.
void* moduleHandle = nullptr;

// The module's own set-up and tear-down, defined next to its factory.
bool InitModule();
bool DeinitModule();

namespace {
int entryCount = 0;
}

extern "C" {

SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle) {
    if (++entryCount > 1)
        return true;
    moduleHandle = sharedLibraryHandle;
    if (InitModule())
        return true;
    // A failed set-up leaves the module as if it had never been entered.
    moduleHandle = nullptr;
    entryCount = 0;
    return false;
}

SMTG_EXPORT_SYMBOL bool ModuleExit() {
    if (entryCount <= 0)
        return false;  // exit without entry
    if (--entryCount > 0)
        return true;
    moduleHandle = nullptr;
    return DeinitModule();
}

}  // extern "C"
