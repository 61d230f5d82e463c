// Writes the bundle's Turtle files from the parameter table, the port table and
// the factory presets: manifest.ttl, Orvane.ttl and presets/NN-title.ttl. Run at
// build time, so the description can never drift from the code.
//
//   orvane-lv2-ttl <bundle dir> <version, e.g. 1.6.0>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "controller/value_text.h"
#include "frame/params.h"
#include "lv2/ports.h"
#include "presets/factory_presets.h"

namespace {

using namespace velk;
namespace fs = std::filesystem;

// Opens each generated file, because a Turtle file knows only the prefixes it declares itself. The
// rdf prefix is not here: pluginTtl adds it for the rdf:value of the scale points.
const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// A Turtle decimal (never an exponent, always a point), exact to a float's digits.
std::string decimal(double v) {
    char text[64];
    // Nine significant digits are enough to bring any float back unchanged.
    std::snprintf(text, sizeof text, "%.9g", v);
    // %g turns to an exponent for very small and very large values: 0.00005 comes out as 5e-05 and
    // is printed again as 0.000050000000.
    if (std::strchr(text, 'e') || std::strchr(text, 'E')) std::snprintf(text, sizeof text, "%.12f", v);
    std::string s = text;
    // 440 becomes 440.0, since Turtle would read a number without a point as an integer.
    if (s.find('.') == std::string::npos) s += ".0";
    // Negative zero prints as -0, gets its point above and loses its sign here.
    if (s == "-0.0") s = "0.0";
    return s;
}

// Escapes just the quote and the backslash. A line break would pass through and break the Turtle
// string, so the text must be a single line.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// The text goes in unescaped. A relative one, such as Orvane.ttl, is resolved against the file
// that holds it.
std::string uri(const std::string& text) { return "<" + text + ">"; }

// "01  Liquid Circuit": the number and the title, as menus show it.
std::string presetLabel(const char* name) {
    std::string label = name;
    const auto gap = label.find("  ");
    // One of the two spaces goes, which gives "01 Liquid Circuit". A name without a double space
    // stays as it is.
    if (gap != std::string::npos) label.erase(gap, 1);
    return label;
}
// Reads exactly two characters, so a preset's name must start with its two-digit number. The
// preset's URI and its file name are both built on it.
std::string presetNumber(const char* name) { return std::string(name, 2); }
std::string presetFile(const char* name) {
    // The title starts after the number, and symbolFromTitle drops the spaces in front: "01
    // Liquid Circuit" gives presets/01-liquid_circuit.ttl. The manifest's link and the file
    // written by main both come from here, so they match.
    return "presets/" + presetNumber(name) + "-" + lv2::symbolFromTitle(name + 2) + ".ttl";
}

// Units the LV2 units vocabulary has, else one of our own.
std::string unitOf(const std::string& units, bool stepped) {
    struct Row {
        const char* ours;
        const char* lv2;
    };
    for (Row r : {Row{"Hz", "units:hz"}, Row{"ms", "units:ms"}, Row{"s", "units:s"},
                  Row{"dB", "units:db"}, Row{"%", "units:pc"}, Row{"st", "units:semitone12TET"},
                  Row{"oct", "units:oct"}})
        if (units == r.ours) return r.lv2;
    // The render text is a printf format that the host fills with the value, without decimals for
    // stepped parameters.
    const std::string number = stepped ? "%.0f" : "%.2f";
    // A ratio is written without a space, so 4 shows as 4.00:1, while other units stand one space
    // after the number.
    const std::string render = units == ":1" ? number + ":1" : number + " " + units;
    return "[ a units:Unit ; rdfs:label " + quoted(units) + " ; units:symbol " + quoted(units) +
           " ; units:render " + quoted(render) + " ]";
}

// Steps without a unit are named choices; steps with a unit are whole numbers of that unit and get
// no list of names.
bool isChoice(const ParamSpec& p) { return p.stepCount > 0 && p.units[0] == '\0'; }

// Builds one port's node. The index and the id must belong together, as paramOfPort pairs them:
// the symbol is found by index, the rest by id.
std::string controlPort(std::uint32_t index, int id) {
    // The pointer is used unchecked, so the id must be one the parameter table knows.
    const ParamSpec& p = *paramSpec(id);
    const bool output = lv2::isOutputParam(id);
    std::string t = output ? "  [\n    a lv2:OutputPort , lv2:ControlPort ;\n"
                           : "  [\n    a lv2:InputPort , lv2:ControlPort ;\n";
    t += "    lv2:index " + std::to_string(index) + " ;\n";
    t += "    lv2:symbol " + quoted(lv2::paramPorts[index - lv2::kFirstParamPort].symbol) + " ;\n";
    t += "    lv2:name " + quoted(p.title) + " ;\n";
    if (id == kBypass) {
        // lv2:enabled plays at 1 and bypasses at 0.
        t += "    lv2:designation lv2:enabled ;\n    lv2:portProperty lv2:toggled , lv2:integer ;\n";
        // This branch returns before the trim at the end, so its text already closes without a
        // semicolon.
        t += "    lv2:default 1 ;\n    lv2:minimum 0 ;\n    lv2:maximum 1 ;\n  ]";
        return t;
    }
    const bool stepped = p.stepCount > 0;
    // Stepped values are written without a point to agree with lv2:integer; the cast would drop a
    // fraction.
    auto number = [&](double v) { return stepped ? std::to_string(static_cast<long>(v)) : decimal(v); };
    // A default is what a host sets an input to, so the output port gets none.
    if (!output) t += "    lv2:default " + number(p.defaultPlain) + " ;\n";
    t += "    lv2:minimum " + number(p.minPlain) + " ;\n";
    t += "    lv2:maximum " + number(p.maxPlain) + " ;\n";
    // Collected first so that commas fall only between entries, and so that a port with no
    // property gets no line at all.
    std::vector<std::string> props;
    if (stepped) props.push_back("lv2:integer");
    if (isChoice(p) && !output) props.push_back("lv2:enumeration");
    if (p.logarithmic) props.push_back("pprops:logarithmic");
    if (!props.empty()) {
        t += "    lv2:portProperty ";
        for (std::size_t i = 0; i < props.size(); ++i) t += (i ? " , " : "") + props[i];
        t += " ;\n";
    }
    // A choice has no unit by definition, so an output choice takes neither branch and gets no
    // labels.
    if (isChoice(p) && !output) {
        t += "    lv2:scalePoint ";
        for (int k = 0; k <= p.stepCount; ++k) {
            // With a stepCount of 3 the four points lie at 0, 1/3, 2/3 and 1, both ends included.
            // The value written is k itself, which fits a choice whose plain range starts at 0.
            const double normalized = static_cast<double>(k) / p.stepCount;
            t += std::string(k ? " ,\n                   " : "") + "[ rdfs:label " +
                 quoted(valueText(id, normalized)) + " ; rdf:value " + std::to_string(k) + " ]";
        }
        t += " ;\n";
    } else if (p.units[0] != '\0') {
        t += "    units:unit " + unitOf(p.units, stepped) + " ;\n";
    }
    // Cuts two characters, the semicolon and the line break, so whatever is added last above must
    // end in those two.
    t.resize(t.size() - 2);  // the last " ;"
    return t + "\n  ]";
}

std::string pluginTtl(const std::string& version) {
    // The version must have three parts. For 1.6.0 the dots are at 1 and 3, which gives minor 6
    // and micro 0; the major part is not written, as LV2 has no property for it.
    const auto dot1 = version.find('.');
    const auto dot2 = version.find('.', dot1 + 1);
    const std::string minor = version.substr(dot1 + 1, dot2 - dot1 - 1);
    const std::string micro = version.substr(dot2 + 1);

    std::string t = kPrefixes;
    t += "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n\n";
    t += uri(lv2::kPluginUri) + "\n  a lv2:Plugin , lv2:InstrumentPlugin , doap:Project ;\n";
    t += "  doap:name \"Orvane\" ;\n";
    t += "  doap:license <http://opensource.org/licenses/gpl-3.0> ;\n";
    t += "  doap:maintainer [ foaf:name \"Brennick\" ] ;\n";
    t += "  rdfs:comment \"A monophonic acid bass synthesizer with a chain of effects.\" ;\n";
    t += "  lv2:minorVersion " + minor + " ;\n  lv2:microVersion " + micro + " ;\n";
    // The DSP's instantiate returns null without either of these, so the two places must change
    // together.
    t += "  lv2:requiredFeature urid:map , work:schedule ;\n";
    // Both are promises to the host: run keeps to real-time rules, and restore may be called while
    // audio is running. A change to the Dsp must keep them true.
    t += "  lv2:optionalFeature lv2:hardRTCapable , state:threadSafeRestore ;\n";
    t += "  lv2:extensionData state:interface , work:interface ;\n";
    t += "  ui:ui " + uri(lv2::kUiUri) + " ;\n";
    t += "  pg:mainOutput <" + std::string(lv2::kPluginUri) + "#out> ;\n";
    t += "  lv2:port\n";
    // The four fixed ports are written by hand, so their indices must stay equal to the FixedPort
    // values in ports.h.
    t += "  [\n    a lv2:InputPort , atom:AtomPort ;\n    atom:bufferType atom:Sequence ;\n"
         "    atom:supports midi:MidiEvent , time:Position , atom:Object ;\n    lv2:designation lv2:control ;\n"
         "    lv2:index 0 ;\n    lv2:symbol \"control\" ;\n    lv2:name \"Control\"\n  ] ,\n";
    // The minimum size asks the host for a buffer of at least 8192 bytes; a whole bank message has
    // to fit in it beside the MIDI.
    t += "  [\n    a lv2:OutputPort , atom:AtomPort ;\n    atom:bufferType atom:Sequence ;\n"
         "    atom:supports midi:MidiEvent , atom:Object ;\n    lv2:designation lv2:control ;\n"
         "    rsz:minimumSize 8192 ;\n"
         "    lv2:index 1 ;\n    lv2:symbol \"notify\" ;\n    lv2:name \"Notify\"\n  ] ,\n";
    t += "  [\n    a lv2:OutputPort , lv2:AudioPort ;\n    lv2:index 2 ;\n"
         "    lv2:symbol \"out_left\" ;\n    lv2:name \"Left\" ;\n"
         "    pg:group <" + std::string(lv2::kPluginUri) + "#out> ;\n    lv2:designation pg:left\n  ] ,\n";
    t += "  [\n    a lv2:OutputPort , lv2:AudioPort ;\n    lv2:index 3 ;\n"
         "    lv2:symbol \"out_right\" ;\n    lv2:name \"Right\" ;\n"
         "    pg:group <" + std::string(lv2::kPluginUri) + "#out> ;\n    lv2:designation pg:right\n  ]";
    // Each control port brings its own comma in front, which is why the right channel above ends
    // without one. Going up by index keeps the ports in the table's order.
    for (std::uint32_t index = lv2::kFirstParamPort; index < lv2::kPortCount; ++index)
        t += " ,\n" + controlPort(index, lv2::paramOfPort(index));
    t += " .\n\n";

    // The stereo output, so hosts name and pair the two channels.
    t += "<" + std::string(lv2::kPluginUri) + "#out>\n  a pg:OutputGroup , pg:StereoGroup ;\n"
         "  lv2:symbol \"out\" ;\n  rdfs:label \"Stereo Out\" .\n\n";
    t += uri(lv2::kUiUri) + "\n  a ui:X11UI ;\n";
    t += "  ui:binary " + uri(lv2::kUiBinaryName) + " ;\n";
    // The UI's instantiate gives up without the parent or the map, and the idle calls are what
    // turn its run loop.
    t += "  lv2:requiredFeature ui:idleInterface , ui:parent , urid:map ;\n";
    t += "  lv2:optionalFeature ui:resize , ui:touch , opts:options ;\n";
    t += "  opts:supportedOption ui:scaleFactor ;\n";
    // The bank and the playing step come back from the DSP as events on its notify port.
    t += "  ui:portNotification [\n    ui:plugin " + uri(lv2::kPluginUri) +
         " ;\n    lv2:symbol \"notify\" ;\n    ui:protocol atom:eventTransfer\n  ] ;\n";
    t += "  lv2:extensionData ui:idleInterface , ui:resize .\n";
    return t;
}

// Hosts read the manifest first to find what the bundle holds, so it names just types, binaries
// and labels and points to the other files for the rest.
std::string manifestTtl() {
    std::string t = kPrefixes;
    t += uri(lv2::kPluginUri) + "\n  a lv2:Plugin , lv2:InstrumentPlugin ;\n";
    t += "  lv2:binary " + uri(lv2::kBinaryName) + " ;\n  rdfs:seeAlso <Orvane.ttl> .\n\n";
    t += uri(lv2::kUiUri) + "\n  a ui:X11UI ;\n";
    t += "  ui:binary " + uri(lv2::kUiBinaryName) + " ;\n  rdfs:seeAlso <Orvane.ttl> .\n";
    for (const FactoryPreset& preset : presets()) {
        // The URI must be built exactly as in presetTtl, or the data in the preset's file would
        // belong to another subject.
        t += "\n" + uri(std::string(lv2::kPresetUriPrefix) + presetNumber(preset.name)) + "\n";
        t += "  a pset:Preset ;\n  lv2:appliesTo " + uri(lv2::kPluginUri) + " ;\n";
        t += "  rdfs:label " + quoted(presetLabel(preset.name)) + " ;\n";
        t += "  rdfs:seeAlso " + uri(presetFile(preset.name)) + " .\n";
    }
    return t;
}

// The preset's sound parameters as plain port values; Bypass is no part of a sound.
std::string presetTtl(const FactoryPreset& preset) {
    std::string t = kPrefixes;
    t += uri(std::string(lv2::kPresetUriPrefix) + presetNumber(preset.name)) + "\n";
    t += "  a pset:Preset ;\n  lv2:appliesTo " + uri(lv2::kPluginUri) + " ;\n";
    t += "  rdfs:label " + quoted(presetLabel(preset.name)) + " ;\n  lv2:port";
    bool first = true;
    for (const lv2::PortSymbol& port : lv2::paramPorts) {
        if (!isSoundParam(port.id)) continue;  // the sequencer's settings are no part of it either
        // The sound array is indexed by parameter id, not by table row, and the filter above keeps
        // other ids away from it. The normalized value becomes the plain one the port carries.
        const double value = lv2::portValue(port.id, preset.sound[static_cast<std::size_t>(port.id)]);
        t += std::string(first ? "\n" : " ,\n") + "  [ lv2:symbol " + quoted(port.symbol) +
             " ; pset:value " + decimal(value) + " ]";
        // Cleared only after a port is written, so skipped rows leave no stray comma.
        first = false;
    }
    return t + " .\n";
}

void write(const fs::path& path, const std::string& text) {
    // Binary mode keeps the line ends as written on every platform, and an older file is replaced
    // whole.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk shows up in the check below and not silently
    // after it.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// Returns 2 for wrong arguments and 1 for a failure, so a build can stop on either. Files written
// before a failure stay in place.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: orvane-lv2-ttl <bundle dir> <version>\n";
        return 2;
    }
    try {
        const fs::path bundle = argv[1];
        // Also creates the bundle directory itself, and is content if both exist already.
        fs::create_directories(bundle / "presets");
        write(bundle / "manifest.ttl", manifestTtl());
        write(bundle / "Orvane.ttl", pluginTtl(argv[2]));
        for (const FactoryPreset& preset : presets()) write(bundle / presetFile(preset.name), presetTtl(preset));
    } catch (const std::exception& e) {
        std::cerr << "orvane-lv2-ttl: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
