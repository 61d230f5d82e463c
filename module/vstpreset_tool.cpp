// Writes the 24 factory presets as standard VST 3 preset files, so that a host's own
// preset browser can list them beside the plug-in's built-in table. Each file holds
// the processor state of the preset's sound and the state of a controller that
// remembers no user preset, so loading it through the host gives exactly that sound
// and the preset bar names the factory preset.
//
// usage: orvane-vstpresets <output folder>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/source/fobject.h"
#include "controller/controller.h"
#include "frame/plugin_ids.h"
#include "frame/processor_state.h"
#include "presets/factory_presets.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/vstpresetfile.h"

using namespace Steinberg;

namespace {

// "06  Init / Dry" -> "06 Init - Dry.vstpreset": one space where the display name
// has two, and no character that a file system or a file browser would read as a
// folder or a pattern.
std::string fileNameOf(const char* presetName) {
    std::string out;
    for (const char* c = presetName; *c != 0; ++c) {
        char ch = *c;
        if (std::strchr("/\\:*?\"<>|", ch) != nullptr) ch = '-';
        if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
        out += ch;
    }
    return out + ".vstpreset";
}

// The SDK's reader takes whatever complete entries a cut chunk list still holds, so
// the component state is written last: its entry ends the list, and a file cut
// anywhere loses it and is refused before any state reaches the plug-in, instead of
// loading the sound without the controller state.
bool writePresetFile(IBStream* file, IBStream* componentState, IBStream* controllerState) {
    Vst::PresetFile preset(file);
    preset.setClassID(velk::processorID);
    return preset.writeHeader() && preset.storeControllerState(controllerState) &&
           preset.storeComponentState(componentState) && preset.writeChunkList();
}

bool writeBytes(const std::filesystem::path& path, const MemoryStream& stream) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(stream.getData(), static_cast<std::streamsize>(stream.getSize()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvane-vstpresets <output folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        std::fprintf(stderr, "orvane-vstpresets: cannot create %s: %s\n", folder.c_str(),
                     made.message().c_str());
        return 1;
    }

    // A fresh controller remembers no user preset; its state is the same for every file.
    IPtr<velk::Controller> controller = owned(new velk::Controller);
    IPtr<MemoryStream> controllerState = owned(new MemoryStream);
    if (controller->writeState(controllerState, false) != kResultOk) {
        std::fprintf(stderr, "orvane-vstpresets: the controller state could not be written\n");
        return 1;
    }

    for (const velk::FactoryPreset& preset : velk::presets()) {
        IPtr<MemoryStream> componentState = owned(new MemoryStream);
        IPtr<MemoryStream> file = owned(new MemoryStream);
        controllerState->seek(0, IBStream::kIBSeekSet, nullptr);
        const std::filesystem::path path = folder / fileNameOf(preset.name);
        if (velk::writeProcessorState(componentState, preset.sound) != kResultOk ||
            componentState->seek(0, IBStream::kIBSeekSet, nullptr) != kResultOk ||
            !writePresetFile(file, componentState, controllerState)) {
            std::fprintf(stderr, "orvane-vstpresets: the preset file of \"%s\" could not be made\n",
                         preset.name);
            return 1;
        }
        if (!writeBytes(path, *file)) {
            std::fprintf(stderr, "orvane-vstpresets: cannot write %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
