// orvane-editor-png: draws the editor panel into a PNG file, with no display.
//
//   orvane-editor-png --tab 2 --preset "Acid Razor" --size 1040x780
//   orvane-editor-png --set "Cutoff=1.2 kHz" -o editor.png
//   orvane-editor-png --hover 6 --rest -o value-label.png
//   orvane-editor-png --menu 6 -o context-menu.png
//
// The panel is painted by the editor's own painter on Cairo, for a real controller
// in this process; values given with --set are read by the controller's own text
// parser, as a host's text entry would be.

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "controller/controller.h"
#include "editor/editor_model.h"
#include "editor/linux/cairo_canvas.h"
#include "editor/view_dispatch.h"
#include "presets/factory_presets.h"
#include "tools/render/name_match.h"

namespace {

using namespace velk;

// Exit status for a command line or value that cannot be used; other failures leave through fail's
// default of 1, so a calling script can tell the two apart.
constexpr int kExitUsage = 2;
// Upper bound for each side given to --size. The --size error text spells out 8192, so the two
// change together.
constexpr int kMaxSide = 8192;

// What the command line asked for, filled by parseOptions and only read afterwards. The defaults
// double as "not given" marks, so each lies outside the range its option accepts, except tab,
// width and height, whose defaults are real values repeated in the usage text.
struct Options {
    int tab = 4;
    int width = 1040;
    int height = 780;
    // Empty leaves the controller with the sound it has after initialize; --preset "" therefore
    // acts like no --preset.
    std::string preset;
    // Kept in command-line order, which is the order applySettings applies them in.
    std::vector<std::pair<std::string, std::string>> settings;  // title, value text
    std::string output;
    // -1 is handed to the model's hoverTo unchanged when --hover is absent.
    int hoverRow = -1;
    bool rest = false;
    int menuRow = -2;   // -2 none, -1 beside the controls, else the control's row
    int fieldRow = -1;
    int sequencer = 0;  // 1..16: the SEQUENCER page with that pattern selected
    int playing = 0;    // 1..16: the step the sequencer plays
    bool generator = false;
};

// The overlays need somewhere to start dialogs; an image starts none.
struct NoDialogs final : velk::PresetServices {
    // Refuses at once with a message in error, so a request that reaches it ends as a failed start
    // and no dialog is left pending. That is also why cancelFileDialog has nothing to do.
    bool startFileDialog(const velk::FileDialogRequest&, std::string& error) override {
        error = "No dialogs in an image.";
        return false;
    }
    void cancelFileDialog() override {}
    bool openFolder(const std::string&, std::string& error) override {
        error = "No folders in an image.";
        return false;
    }
};

// The ranges here are literal text, while parseOptions checks against kControlCount, kBankPatterns
// and kPatternSteps; when one of those constants changes, this text and the error messages have to
// follow by hand.
void usage(std::FILE* to) {
    std::fputs(
        "Usage: orvane-editor-png [options] -o FILE.png\n"
        "Draws the Orvane editor panel into a PNG image, without a display.\n"
        "\n"
        "  -o, --output FILE      the PNG file to write (required)\n"
        "  --tab N                effect tab 0..7 (default 4):\n"
        "                         0 AMP ENVELOPE, 1 CRUSH / DIST, 2 DELAY / ECHO, 3 REVERB,\n"
        "                         4 SPATIALIZER, 5 PHASER / FLANGER, 6 COMPRESSOR, 7 GATOR\n"
        "  --preset N|NAME        factory preset 1..24 or its name (\"Acid Razor\")\n"
        "  --set \"Title=value\"    set one parameter by title, the value as the plug-in\n"
        "                         displays it (\"Cutoff=1.2 kHz\"); may be repeated\n"
        "  --size WxH             image size in pixels (default 1040x780); the panel\n"
        "                         keeps its shape, centred, as in a resized view\n"
        "  --hover ROW            draw control ROW (0..78) as hovered\n"
        "  --rest                 with --hover: the pointer has rested there, so the\n"
        "                         value label shows\n"
        "  --menu ROW|panel       the right-click menu of control ROW, or of the\n"
        "                         panel beside the controls\n"
        "  --enter ROW            the \"Enter value…\" field of control ROW, open\n"
        "  --sequencer PATTERN    the SEQUENCER page, pattern 1..16 selected\n"
        "  --playing STEP         with --sequencer: step 1..16 plays (lit)\n"
        "  --generator            with --sequencer: the GENERATE panel, open\n"
        "  -h, --help             this text\n",
        to);
}

// Accepts plain decimal digits only, so a sign, a space or a trailing unit is refused, and leaves
// out untouched on failure. "78" builds up as 7, then 7 * 10 + 8 = 78, and is then held against
// low and high, both inclusive.
bool parseInt(std::string_view text, int low, int high, int& out) {
    // Nine digits give at most 999999999, which fits a 32-bit int, so the multiplication below
    // cannot overflow.
    if (text.empty() || text.size() > 9)
        return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high)
        return false;
    out = v;
    return true;
}

// Turns argv into Options and stops at the first problem, with the message in error and false
// returned. Options read before that point stay changed, which does no harm because main exits on
// false. Values are checked for form and range here; titles and preset names wait until a
// controller exists.
bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    // Starts at 1000 so that no long option's code can equal a character code such as 'o', 'h' or
    // the '?' that getopt_long returns for an error.
    enum { kTab = 1000, kPreset, kSet, kSize, kHover, kRest, kMenu, kEnter, kSequencer, kPlaying, kGenerator };
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'}, {"tab", required_argument, nullptr, kTab},
        {"preset", required_argument, nullptr, kPreset}, {"set", required_argument, nullptr, kSet},
        {"size", required_argument, nullptr, kSize}, {"hover", required_argument, nullptr, kHover},
        {"rest", no_argument, nullptr, kRest}, {"menu", required_argument, nullptr, kMenu},
        {"enter", required_argument, nullptr, kEnter}, {"sequencer", required_argument, nullptr, kSequencer},
        {"playing", required_argument, nullptr, kPlaying}, {"generator", no_argument, nullptr, kGenerator},
        {"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0},
    };
    // Silences getopt's own messages; the default branch below builds the text, and main prints it
    // in this tool's format.
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, "o:h", longOptions, nullptr);
        if (c == -1)
            break;
        // optarg is null for options without an argument, and a string_view must not be built from
        // a null pointer.
        const std::string_view arg = optarg ? optarg : "";
        switch (c) {
            case 'o': options.output = arg; break;
            // Leaves at once, so help works without -o; a bad option standing before it is still
            // reported first.
            case 'h': usage(stdout); std::exit(0);
            case kTab:
                if (!parseInt(arg, 0, 7, options.tab)) {
                    error = "--tab takes a tab number from 0 to 7, not \"" + std::string(arg) + "\".";
                    return false;
                }
                break;
            case kPreset: options.preset = arg; break;
            case kSet: {
                // Splits at the first '=', so a later one stays in the value: "Cutoff=1.2 kHz"
                // gives "Cutoff" and "1.2 kHz". An empty title is refused here, an empty value is
                // left to the controller's parser.
                const auto equals = arg.find('=');
                if (equals == std::string_view::npos || equals == 0) {
                    error = "--set takes \"Title=value\", for example --set \"Cutoff=1.2 kHz\".";
                    return false;
                }
                options.settings.emplace_back(std::string(arg.substr(0, equals)), std::string(arg.substr(equals + 1)));
                break;
            }
            case kSize: {
                // For "1040x780" x is 4: the width is the first four characters and the height all
                // that follows position 4. A second 'x' ends up in the height and fails its digit
                // check.
                const auto x = arg.find('x');
                if (x == std::string_view::npos || !parseInt(arg.substr(0, x), 1, kMaxSide, options.width) ||
                    !parseInt(arg.substr(x + 1), 1, kMaxSide, options.height)) {
                    error = "--size takes WIDTHxHEIGHT in pixels, each 1 to 8192, for example 1040x780.";
                    return false;
                }
                break;
            }
            case kHover:
                if (!parseInt(arg, 0, kControlCount - 1, options.hoverRow)) {
                    error = "--hover takes a control row from 0 to 78.";
                    return false;
                }
                break;
            case kRest: options.rest = true; break;
            case kMenu:
                if (arg == "panel") {
                    // Only the word "panel" can produce -1, since parseInt takes no minus sign;
                    // the row and the panel cases cannot be confused.
                    options.menuRow = -1;
                } else if (!parseInt(arg, 0, kControlCount - 1, options.menuRow)) {
                    error = "--menu takes a control row from 0 to 78, or \"panel\".";
                    return false;
                }
                break;
            case kEnter:
                if (!parseInt(arg, 0, kControlCount - 1, options.fieldRow)) {
                    error = "--enter takes a control row from 0 to 78.";
                    return false;
                }
                break;
            case kSequencer:
                if (!parseInt(arg, 1, kBankPatterns, options.sequencer)) {
                    error = "--sequencer takes a pattern number from 1 to 16.";
                    return false;
                }
                break;
            case kPlaying:
                if (!parseInt(arg, 1, kPatternSteps, options.playing)) {
                    error = "--playing takes a step number from 1 to 16.";
                    return false;
                }
                break;
            case kGenerator: options.generator = true; break;
            default:
                error = std::string("Unknown or incomplete option \"") + argv[optind - 1] + "\"; see --help.";
                return false;
        }
    }
    // Arguments that belong to no option remain from optind on; the tool takes none, so a
    // forgotten quote as in --preset Acid Razor is caught here.
    if (optind < argc) {
        error = std::string("Unexpected argument \"") + argv[optind] + "\"; see --help.";
        return false;
    }
    if (options.output.empty()) {
        error = "Give the PNG file to write with -o FILE.png; see --help.";
        return false;
    }
    return true;
}

// Returns the code it is given so that main can report and leave in one statement.
int fail(const std::string& message, int code = 1) {
    std::fprintf(stderr, "orvane-editor-png: %s\n", message.c_str());
    return code;
}

// Sets each --set value through the controller's own text parser.
bool applySettings(Controller& controller, const Options& options, std::string& error) {
    // A title's index in this list is used below as its parameter ID, so the list has to follow ID
    // order without gaps.
    std::vector<std::string> titles;
    for (const ParamSpec& p : soundParams) titles.emplace_back(p.title);
    // The sequencer's, in id order after them; its position is set with --playing.
    for (int i = 0; i + 1 < kSeqParamCount; ++i) titles.emplace_back(seqParams[static_cast<std::size_t>(i)].title);
    // Applied one by one, so the later of two values for the same title wins. A failure leaves the
    // earlier ones set, but main then exits without drawing.
    for (const auto& [title, valueText] : options.settings) {
        const int id = findByTitle(title, titles);
        if (id < 0) {
            error = "--set: no parameter is titled \"" + title + "\" (for example \"Cutoff\" or \"Delay sync\").";
            return false;
        }
        // Each byte widened to one UTF-16 code unit, as the controller narrows it back.
        std::vector<Steinberg::Vst::TChar> text;
        // The step through unsigned char matters where char is signed: byte 0xC2 would otherwise
        // be sign-extended to 0xFFC2 instead of becoming 0x00C2.
        for (char c : valueText) text.push_back(static_cast<Steinberg::Vst::TChar>(static_cast<unsigned char>(c)));
        // The parser receives a bare pointer without a length, so the text needs its terminating
        // zero.
        text.push_back(0);
        Steinberg::Vst::ParamValue normalized = 0;
        const auto tag = static_cast<Steinberg::Vst::ParamID>(id);
        if (controller.getParamValueByString(tag, text.data(), normalized) != Steinberg::kResultOk) {
            error = "--set: \"" + valueText + "\" is not a value of " + titles[static_cast<std::size_t>(id)] + ".";
            return false;
        }
        controller.setParamNormalized(tag, normalized);
    }
    return true;
}

}  // namespace

// Order matters here: the controller is initialized, the preset loaded, the --set values applied,
// and only then is the model set up and painted.
int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error))
        return fail(error, kExitUsage);

    // Reference counted, so it is given up through release() and not deleted. The guard declared
    // next does this on every later return, including the one for a failed initialize.
    auto* controller = new Controller;
    struct Release {
        Controller* c;
        ~Release() {
            c->terminate();
            c->release();
        }
    } releaseLater{controller};
    if (controller->initialize(nullptr) != Steinberg::kResultOk)
        return fail("The controller did not initialize.");

    // Loaded before applySettings, so --set values go on top of the preset wherever the two stand
    // on the command line.
    if (!options.preset.empty()) {
        std::vector<std::string> names;
        for (const FactoryPreset& p : presets()) names.emplace_back(p.name);
        const int index = findPresetByName(options.preset, names);
        if (index < 0)
            return fail("--preset: there is no factory preset \"" + options.preset + "\" (1 to 24 or a name).",
                        kExitUsage);
        controller->loadPreset(index);
    }
    if (!applySettings(*controller, options, error))
        return fail(error, kExitUsage);

    // Declared outside the block so that the result outlives the model and overlays, which are
    // destroyed before the controller is released.
    bool written = false;
    {
        EditorModel model(*controller);
        model.page = options.tab;
        model.hoverTo(options.hoverRow);
        // The sequencer page takes the place of the effect tab chosen above. --playing and
        // --generator are used only inside this branch and have no effect without --sequencer.
        if (options.sequencer > 0) {
            model.page = kSequencerPage;
            // The page counts patterns from 0 and the parameter from 1: --sequencer 12 selects
            // index 11 here and passes 12 to toNormalized below, replacing a pattern chosen with
            // --set.
            model.seqPage.selected = options.sequencer - 1;
            model.seqPage.generatorOpen = options.generator;
            controller->setParamNormalized(kSeqPattern, toNormalized(kSeqPattern, options.sequencer));
            // Without --playing this passes 0, which lies below the first step, 1.
            controller->setParamNormalized(kSeqPosition, toNormalized(kSeqPosition, options.playing));
        }
        // No event loop runs here, so this single poll comes after the last parameter change.
        model.poll();
        // No time passes in this process, so the resting count is filled in directly, after
        // hoverTo and poll, so that neither can alter it afterwards.
        if (options.rest)
            model.restTicks = EditorModel::kRestTicks;
        NoDialogs dialogs;
        ViewDispatch overlays(model, dialogs);
        if (options.menuRow >= 0) {
            // Pressed where the musician would: on the knob's body or inside the box.
            const ControlSpec& c = model.controls[static_cast<std::size_t>(options.menuRow)];
            // A knob's x and y serve as the point itself, a box's as its corner: a box at 100, 200
            // with size 60 and height 20 is pressed at 130, 210.
            const Point at = c.kind == kKnob ? Point{c.x, c.y} : Point{c.x + c.size / 2, c.y + c.height / 2};
            overlays.contextPressed({at, 1, false});
        } else if (options.menuRow == -1) {
            // A fixed point in the same coordinates as the controls, so --size does not move it.
            // The default menuRow of -2 matches neither branch.
            overlays.contextPressed({{1000, 300}, 1, false});
        }
        if (options.fieldRow >= 0)
            overlays.perform({MenuAction::enterValue, options.fieldRow, {}});
        // Painted while the overlays are still alive, since an open menu or field is drawn from
        // them; on failure error holds the reason that main prints.
        written = writePanelPng(model, options.width, options.height, options.output.c_str(), error, &overlays);
    }
    if (!written)
        return fail(error);
    std::printf("Wrote %s (%dx%d, tab %d, %s)\n", options.output.c_str(), options.width, options.height, options.tab,
                controller->presetTitle().c_str());
    return 0;
}
