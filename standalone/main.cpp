// orvane: the standalone program. Loads the Orvane.vst3 bundle as a host does,
// plays it as a JACK client and, unless --no-gui, opens its editor in a window of
// its own under a strip with the JACK state, the tempo and PLAY / STOP.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/hosted_plugin.h"
#include "standalone/app_window.h"
#include "standalone/options.h"
#include "standalone/run_loop.h"
#include "standalone/standalone_app.h"
#include "standalone/state_file.h"

#ifndef ORVANE_VERSION
#define ORVANE_VERSION "unknown"
#endif

namespace {

using namespace velk::standalone;

std::string bundlePath(const Options& options) {
    return options.pluginPath.empty() ? velk::testhost::bundleBesideProgram() : options.pluginPath;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(std::vector<std::string>(argv, argv + argc), options, error)) {
        std::fprintf(stderr, "orvane: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("orvane %s\n", ORVANE_VERSION);
        return 0;
    }
    options.pluginPath = bundlePath(options);

    // Ctrl+C, a terminal closed and a service manager's stop all end the program
    // through the run loop, so the state is saved. Blocked before JACK starts its
    // threads, which inherit the mask.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    sigaddset(&quitSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int signals = ::signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    RunLoop loop;
    StandaloneApp app(options, loop, defaultStatePath());
    if (!app.start(error)) {
        std::fprintf(stderr, "orvane: %s\n", error.c_str());
        return 1;
    }
    loop.watch(signals, [&] {
        signalfd_siginfo info;
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        loop.quit();
    });

    std::unique_ptr<AppWindow> window;
    if (options.gui) {
        window = std::make_unique<AppWindow>(app, loop);
        if (!window->open(error)) {
            std::fprintf(stderr, "orvane: %s (--no-gui runs without a window)\n", error.c_str());
            window.reset();
            app.stop();
            return 1;
        }
        window->onClose = [&] { loop.quit(); };
    }
    loop.run();
    if (window)
        window->close();
    window.reset();
    app.stop();
    ::close(signals);
    return 0;
}
