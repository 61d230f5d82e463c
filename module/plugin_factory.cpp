// The module's exported factory: one audio processor class and one edit controller
// class, described once per module lifetime.

#include "controller/controller.h"
#include "frame/plugin_ids.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/vsttypes.h"
#include "processor/processor.h"
#include "public.sdk/source/main/pluginfactory.h"

#ifndef ORVANE_VERSION_STRING
#error "ORVANE_VERSION_STRING comes from the project version"
#endif

// Nothing to set up or tear down beyond what the factory does itself.
bool InitModule() { return true; }
bool DeinitModule() { return true; }

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
    using namespace Steinberg;
    if (gPluginFactory) {
        gPluginFactory->addRef();
        return gPluginFactory;
    }

    static const PFactoryInfo factoryInfo("Brennick", "", "", PFactoryInfo::kUnicode);
    static const PClassInfo2 processorClass(velk::processorID, PClassInfo::kManyInstances,
                                            kVstAudioEffectClass, "Orvane", Vst::kDistributable,
                                            "Instrument|Synth", nullptr, ORVANE_VERSION_STRING,
                                            kVstVersionString);
    static const PClassInfo2 controllerClass(velk::controllerID, PClassInfo::kManyInstances,
                                             kVstComponentControllerClass, "Orvane Controller", 0, "",
                                             nullptr, ORVANE_VERSION_STRING, kVstVersionString);

    // Nothing may unwind into the host: without memory for the factory it gets none.
    CPluginFactory* factory = nullptr;
    try {
        factory = new CPluginFactory(factoryInfo);
        factory->registerClass(&processorClass, velk::Processor::createInstance);
        factory->registerClass(&controllerClass, velk::Controller::createInstance);
    } catch (...) {
        if (factory)
            factory->release();
        return nullptr;
    }
    gPluginFactory = factory;
    return gPluginFactory;
}
