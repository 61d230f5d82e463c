// The test host on an installed bundle, for the package test: loads it as a Linux
// host does, checks that its factory and its moduleinfo.json report the release's
// version, and plays one note. Exit status 0 only when all of that holds.
//
// usage: orvane-bundle-check <Orvane.vst3> <version>

#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "host/hosted_plugin.h"
#include "pluginterfaces/base/ipluginbase.h"

using namespace Steinberg;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "orvane-bundle-check: %s\n", message.c_str());
    return 1;
}

// The version of the factory's processor class ("Audio Module Class").
std::string processorVersion(IPluginFactory* factory) {
    FUnknownPtr<IPluginFactory2> factory2(factory);
    if (!factory2) return {};
    for (int32 i = 0; i < factory->countClasses(); ++i) {
        PClassInfo2 info;
        if (factory2->getClassInfo2(i, &info) == kResultOk && std::string(info.category) == kVstAudioEffectClass)
            return info.version;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: orvane-bundle-check <Orvane.vst3> <version>");
    const std::string bundle = argv[1];
    const std::string version = argv[2];
    try {
        std::ifstream json(bundle + "/Contents/Resources/moduleinfo.json");
        const std::string info{std::istreambuf_iterator<char>(json), std::istreambuf_iterator<char>()};
        if (info.find("\"Version\": \"" + version + "\"") == std::string::npos)
            return fail(bundle + "/Contents/Resources/moduleinfo.json does not name version " + version);

        velk::testhost::HostedPlugin plugin(bundle);
        if (processorVersion(plugin.factory()) != version)
            return fail("the factory reports version \"" + processorVersion(plugin.factory()) + "\", not " + version);
        if (plugin.start() != kResultOk) return fail("the plug-in refused to start processing");
        const velk::testhost::StereoBuffer out =
            plugin.render(48000, {velk::testhost::noteOn(0, 45), velk::testhost::noteOff(24000, 45)});
        double peak = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (!std::isfinite(out.left[i]) || !std::isfinite(out.right[i])) return fail("the output is not finite");
            peak = std::fmax(peak, std::fmax(std::fabs(out.left[i]), std::fabs(out.right[i])));
        }
        if (peak < 1e-3) return fail("the note was not heard");
        std::printf("%s: version %s, one note at peak %.3f\n", bundle.c_str(), version.c_str(), peak);
        return 0;
    } catch (const std::exception& e) {
        return fail(bundle + ": " + e.what());
    }
}
