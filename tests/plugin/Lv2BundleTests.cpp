#include "Artefacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <vector>

/*  The LV2 bundle as lilv, the library most Linux hosts read LV2 through, finds it; and the
    parameters as the bundle's Turtle files state them, read by serd's own tool. */
namespace
{
using namespace qw::test;

const juce::String lv2 = "http://lv2plug.in/ns/lv2core#";

// One port of lv2info's listing: its types, and its other fields by name.
struct Port
{
    juce::StringArray types;
    std::map<juce::String, juce::String> fields;
};

// What lv2info prints for one plug-in: its fields by name (continuation lines joined with a
// newline) and its ports by index. A field sits one tab in, a port's field two; a line that goes
// on with spaces after its tabs continues the field above it.
struct Listing
{
    std::map<juce::String, juce::String> fields;
    std::map<int, Port> ports;
};

Listing readListing (const juce::String& printed)
{
    Listing listing;
    // Points into listing.ports, as last points into one of the field maps; both stay good while
    // entries are added, because a std::map does not move its nodes.
    Port* port = nullptr;
    juce::String* last = nullptr;
    bool inTypes = false;

    for (const auto& line : juce::StringArray::fromLines (printed))
    {
        int tabs = 0;
        while (line[tabs] == '\t')
            ++tabs;
        const auto rest = line.substring (tabs);
        const auto text = rest.trim();
        // The plug-in's URI stands at no tabs and is dropped here. port and last stay as they are,
        // so an empty line does not end the field above it.
        if (tabs == 0 || text.isEmpty())
            continue;

        // Tested on rest, since text has already lost the space that marks a continuation.
        if (rest.startsWithChar (' '))
        {
            // inTypes is true only while a port is open, so port is not null here. A field with
            // nothing on its own line takes its first continuation without a newline in front.
            if (inTypes)
                port->types.add (text);
            else if (last != nullptr)
                *last += (last->isEmpty() ? "" : "\n") + text;
            continue;
        }

        if (tabs == 1 && text.startsWith ("Port ") && text.endsWithChar (':'))
        {
            // "Port 6:" leaves "6:" after its five leading characters, which getIntValue reads as
            // 6. A port without fields still gets its entry and is counted.
            port = &listing.ports[text.substring (5).getIntValue()];
            last = nullptr;
            inTypes = false;
            continue;
        }

        if (tabs == 1)
            port = nullptr;
        // Deeper lines, and two-tab lines outside a port, are not kept. Clearing last drops their
        // continuations too, which would otherwise be added to the field before.
        if (tabs > 2 || (tabs == 2 && port == nullptr))
        {
            last = nullptr;
            inTypes = false;
            continue;
        }

        // Split at the first colon, so a URI in the value keeps its own. A line without a colon
        // becomes a key with an empty value.
        const auto key = text.upToFirstOccurrenceOf (":", false, false);
        const auto value = text.fromFirstOccurrenceOf (":", false, false).trim();
        inTypes = port != nullptr && key == "Type";
        if (inTypes)
        {
            port->types.add (value);
            last = nullptr;
        }
        else
        {
            auto& fields = port != nullptr ? port->fields : listing.fields;
            fields[key] = value;
            last = &fields[key];
        }
    }
    return listing;
}

class Lv2Info : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Beside Debian's LV2 folder, whose specifications (lv2-dev) give lilv the plug-in classes.
        run = runProgram ({ "env", "LV2_PATH=" + lv2Bundle().getParentDirectory().getFullPathName() + ":/usr/lib/lv2",
                            lv2InfoTool().getFullPathName(), lv2Uri() });
        listing = readListing (run.output);
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from judging a listing that was parsed from
        // a failed run.
        ASSERT_TRUE (run.finished);
        ASSERT_EQ (run.code, 0) << run.output;
    }

    static inline ProgramResult run;
    static inline Listing listing;
};

TEST_F (Lv2Info, FindsThePluginUnderItsUri)
{
    EXPECT_TRUE (run.output.startsWith (lv2Uri() + "\n")) << run.output;
    EXPECT_EQ (listing.fields["Name"], "Verdigo Deess Lite");
    // Filed under dynamics, as a de-esser is a frequency-selective compressor.
    EXPECT_EQ (listing.fields["Class"], "Compressor Plugin");
    EXPECT_EQ (listing.fields["Author"], "Quarrow");
    // The maker is named only: no empty homepage or e-mail, which lilv would show as the file.
    EXPECT_EQ (listing.fields.count ("Author Email"), 0u) << run.output;
    EXPECT_EQ (listing.fields.count ("Author Homepage"), 0u) << run.output;
    EXPECT_EQ (listing.fields["Has latency"], "yes, reported by port 6");
    EXPECT_EQ (listing.fields["Presets"], "Default");
}

// Hosts that offer no options or block-length bounds (ffmpeg, GStreamer) may load it too.
TEST_F (Lv2Info, RequiresOnlyTheUridMap)
{
    juce::StringArray required, optional;
    required.addLines (listing.fields["Required Features"]);
    optional.addLines (listing.fields["Optional Features"]);
    // Sorted, so that the order in which lv2info prints the features does not matter.
    optional.sort (false);
    EXPECT_EQ (required.joinIntoString (" "), "http://lv2plug.in/ns/ext/urid#map");
    EXPECT_EQ (optional.joinIntoString (" "),
               "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength http://lv2plug.in/ns/ext/options#options "
               "http://lv2plug.in/ns/lv2core#hardRTCapable");
}

struct PortCase
{
    int index;
    const char* kind;      // lv2core class of the port
    const char* direction; // InputPort or OutputPort
    const char* symbol;
    const char* designation;
};

void PrintTo (const PortCase& c, std::ostream* os)
{
    *os << "port" << c.index << "_" << c.symbol;
}

// Shares the parent's static run and listing, but as a suite of its own it has SetUpTestSuite run
// lv2info once more.
class Lv2InfoPorts : public Lv2Info, public testing::WithParamInterface<PortCase>
{
};

TEST_P (Lv2InfoPorts, ListsThePort)
{
    const auto& c = GetParam();
    // Asserted before at(), which would throw for a missing index.
    ASSERT_EQ (listing.ports.count (c.index), 1u) << run.output;
    const auto& port = listing.ports.at (c.index);
    EXPECT_TRUE (port.types.contains (c.kind)) << port.types.joinIntoString (" ");
    EXPECT_TRUE (port.types.contains (lv2 + c.direction)) << port.types.joinIntoString (" ");
    EXPECT_EQ (port.fields.at ("Symbol"), c.symbol);
    // A port without a designation is compared as an empty string, which is what the three
    // settings expect.
    const auto designation = port.fields.find ("Designation");
    EXPECT_EQ (designation != port.fields.end() ? designation->second : "", c.designation);
}

// Each index is the one lv2port gives the same port in Lv2Direct.h, so a change of the port order
// has to be made in both places.
INSTANTIATE_TEST_SUITE_P (
    StereoInAndOut, Lv2InfoPorts,
    testing::Values (PortCase { 0, "http://lv2plug.in/ns/lv2core#AudioPort", "InputPort", "audio_in_1",
                                "http://lv2plug.in/ns/ext/port-groups#left" },
                     PortCase { 1, "http://lv2plug.in/ns/lv2core#AudioPort", "InputPort", "audio_in_2",
                                "http://lv2plug.in/ns/ext/port-groups#right" },
                     PortCase { 2, "http://lv2plug.in/ns/lv2core#AudioPort", "OutputPort", "audio_out_1",
                                "http://lv2plug.in/ns/ext/port-groups#left" },
                     PortCase { 3, "http://lv2plug.in/ns/lv2core#AudioPort", "OutputPort", "audio_out_2",
                                "http://lv2plug.in/ns/ext/port-groups#right" },
                     PortCase { 4, "http://lv2plug.in/ns/ext/atom#AtomPort", "InputPort", "in",
                                "http://lv2plug.in/ns/lv2core#control" },
                     PortCase { 5, "http://lv2plug.in/ns/ext/atom#AtomPort", "OutputPort", "out",
                                "http://lv2plug.in/ns/lv2core#control" },
                     PortCase { 6, "http://lv2plug.in/ns/lv2core#ControlPort", "OutputPort", "latency",
                                "http://lv2plug.in/ns/lv2core#latency" },
                     PortCase { 7, "http://lv2plug.in/ns/lv2core#ControlPort", "InputPort", "freeWheeling",
                                "http://lv2plug.in/ns/lv2core#freeWheeling" },
                     // The host's own bypass switch.
                     PortCase { 8, "http://lv2plug.in/ns/lv2core#ControlPort", "InputPort", "enabled",
                                "http://lv2plug.in/ns/lv2core#enabled" },
                     // The settings, which every host can show and set.
                     PortCase { 9, "http://lv2plug.in/ns/lv2core#ControlPort", "InputPort", "freq", "" },
                     PortCase { 10, "http://lv2plug.in/ns/lv2core#ControlPort", "InputPort", "thr", "" },
                     PortCase { 11, "http://lv2plug.in/ns/lv2core#ControlPort", "InputPort", "range", "" }));

TEST_F (Lv2Info, HasNoOtherPorts)
{
    // The cases above show ports 0 to 11 to be present; with a total of 12 there can be no further
    // one.
    EXPECT_EQ (listing.ports.size(), 12u) << run.output;
}

// The bundle's Turtle, as N-Triples from serd's converter: one statement a line, in file order.
struct Statement
{
    // Terms stay as N-Triples writes them: URIs in angle brackets, literals in quotes with any
    // type behind. Comparisons therefore have to add the brackets.
    juce::String subject, predicate, object;
};

// Returns no statements when the tool fails or does not finish. log gets the output either way,
// for the caller to print with its assertion.
std::vector<Statement> readTurtle (const juce::File& file, juce::String& log)
{
    const auto run =
        runProgram ({ turtleReader().getFullPathName(), "-i", "turtle", "-o", "ntriples", file.getFullPathName() });
    log = run.output;
    std::vector<Statement> statements;
    if (! run.finished || run.code != 0)
        return statements;

    for (const auto& line : juce::StringArray::fromLines (run.output))
    {
        auto rest = line.trim();
        // A statement ends in a space and a full stop, which are cut off before the split; other
        // output lines are passed over.
        if (! rest.endsWith (" ."))
            continue;
        rest = rest.dropLastCharacters (2);
        Statement s;
        // Neither subject nor predicate can hold a space in this format, so cutting twice at the
        // first space leaves the object whole, with the spaces inside a literal such as "Verdigo
        // Deess Lite".
        s.subject = rest.upToFirstOccurrenceOf (" ", false, false);
        rest = rest.fromFirstOccurrenceOf (" ", false, false);
        s.predicate = rest.upToFirstOccurrenceOf (" ", false, false);
        s.object = rest.fromFirstOccurrenceOf (" ", false, false);
        statements.push_back (s);
    }
    return statements;
}

// A literal's text without its quotes and type.
juce::String literal (const juce::String& object)
{
    // "6500.0" followed by ^^ and a type gives 6500.0. An object without quotes, such as a URI,
    // gives an empty string.
    return object.fromFirstOccurrenceOf ("\"", false, false).upToLastOccurrenceOf ("\"", false, false);
}

struct ControlPortCase
{
    const char* symbol;
    const char* name;
    double defaultValue, minimum, maximum;
    const char* unit;
    bool logarithmic;
};

void PrintTo (const ControlPortCase& c, std::ostream* os)
{
    *os << c.symbol;
}

class Lv2TurtlePorts : public testing::TestWithParam<ControlPortCase>
{
protected:
    static void SetUpTestSuite() { statements = readTurtle (lv2Bundle().getChildFile ("dsp.ttl"), log); }

    static inline juce::String log;
    static inline std::vector<Statement> statements;
};

// The settings' ports as hosts draw them: range, default, unit, and a logarithmic frequency knob.
TEST_P (Lv2TurtlePorts, StatesTheSettingsRangeDefaultAndUnit)
{
    const auto& c = GetParam();
    ASSERT_FALSE (statements.empty()) << log;
    const auto uri = [] (const juce::String& text) { return "<" + text + ">"; };

    // The port is found through its symbol, so the test does not depend on the name the converter
    // gives the subject. If several match, the last in file order is used.
    juce::String port;
    for (const auto& s : statements)
        if (s.predicate == uri (lv2 + "symbol") && literal (s.object) == c.symbol)
            port = s.subject;
    ASSERT_TRUE (port.isNotEmpty()) << log;

    // A multimap, because a port may state the same predicate several times, as with portProperty
    // below.
    std::multimap<juce::String, juce::String> facts;
    for (const auto& s : statements)
        if (s.subject == port)
            facts.emplace (s.predicate, s.object);
    // An absent predicate gives an empty string, which matches no expected name or unit.
    const auto fact = [&] (const juce::String& predicate)
    {
        const auto it = facts.find (predicate);
        return it != facts.end() ? it->second : juce::String();
    };

    EXPECT_EQ (literal (fact (uri (lv2 + "name"))), c.name);
    // Compared as numbers, so 6500, 6500.0 and 6.5e3 in the file all count as the same.
    EXPECT_DOUBLE_EQ (literal (fact (uri (lv2 + "default"))).getDoubleValue(), c.defaultValue);
    EXPECT_DOUBLE_EQ (literal (fact (uri (lv2 + "minimum"))).getDoubleValue(), c.minimum);
    EXPECT_DOUBLE_EQ (literal (fact (uri (lv2 + "maximum"))).getDoubleValue(), c.maximum);
    EXPECT_EQ (fact (uri ("http://lv2plug.in/ns/extensions/units#unit")),
               uri (juce::String ("http://lv2plug.in/ns/extensions/units#") + c.unit));

    juce::StringArray properties;
    for (auto [it, end] = facts.equal_range (uri (lv2 + "portProperty")); it != end; ++it)
        properties.add (it->second);
    EXPECT_EQ (properties.contains (uri ("http://lv2plug.in/ns/ext/port-props#logarithmic")), c.logarithmic);
}

// Lv2Direct::instantiate writes the same three defaults on the ports; the two have to be kept in
// step.
INSTANTIATE_TEST_SUITE_P (Settings, Lv2TurtlePorts,
                          testing::Values (ControlPortCase { "freq", "Frequency", 6500.0, 2000.0, 12000.0, "hz", true },
                                           ControlPortCase { "thr", "Threshold", -14.0, -60.0, 0.0, "db", false },
                                           ControlPortCase { "range", "Range", 8.0, 0.0, 24.0, "db", false }));

// The settings are ports only: no patch properties are left for hosts that cannot set them.
TEST (Lv2Turtle, DeclaresNoPatchProperties)
{
    juce::String log;
    const auto statements = readTurtle (lv2Bundle().getChildFile ("dsp.ttl"), log);
    ASSERT_FALSE (statements.empty()) << log;
    for (const auto& s : statements)
    {
        EXPECT_NE (s.object, "<" + lv2 + "Parameter>") << s.subject;
        // The bracket is left open on purpose, so that every predicate in the patch namespace
        // matches.
        EXPECT_FALSE (s.predicate.startsWith ("<http://lv2plug.in/ns/ext/patch#")) << s.subject;
    }
}

TEST (Lv2Turtle, ManifestNamesTheOnePresetDefault)
{
    juce::String log;
    const auto statements = readTurtle (lv2Bundle().getChildFile ("manifest.ttl"), log);
    ASSERT_FALSE (statements.empty()) << log;

    juce::StringArray labels;
    for (const auto& s : statements)
        if (s.subject == "<" + lv2Uri() + ":preset1>" && s.predicate == "<http://www.w3.org/2000/01/rdf-schema#label>")
            labels.add (literal (s.object));
    EXPECT_EQ (labels.joinIntoString ("|"), "Default");
}

// The product's rows as the C++ code holds them, printed by the tables program: id and default.
std::map<juce::String, double> settingDefaults (juce::String& log)
{
    const auto run = runProgram (juce::StringArray { juce::String (QW_SETTINGS_TABLES) });
    log = run.output;
    std::map<juce::String, double> defaults;
    if (! run.finished || run.code != 0)
        return defaults;
    const auto tables = juce::JSON::parse (run.output);
    if (const auto* rows = tables["lite"].getArray())
        for (const auto& row : *rows)
            defaults[row["id"].toString()] = (double) row["def"];
    return defaults;
}

// A host that applies "Default" (jalv's Presets menu, Ardour's preset list) sets each port to its
// setting's default, the bypass as the enabled port; no other port is named.
TEST (Lv2Turtle, DefaultPresetSetsEachPortToItsSettingsDefault)
{
    juce::String log;
    const auto defaults = settingDefaults (log);
    ASSERT_FALSE (defaults.empty()) << log;
    const auto statements = readTurtle (lv2Bundle().getChildFile ("manifest.ttl"), log);
    ASSERT_FALSE (statements.empty()) << log;

    const auto preset = "<" + lv2Uri() + ":preset1>";
    std::map<juce::String, juce::String> symbolOf, valueOf;
    juce::StringArray portsOfPreset;
    for (const auto& s : statements)
    {
        if (s.subject == preset && s.predicate == "<" + lv2 + "port>")
            portsOfPreset.add (s.object);
        if (s.predicate == "<" + lv2 + "symbol>")
            symbolOf[s.subject] = literal (s.object);
        if (s.predicate == "<http://lv2plug.in/ns/ext/presets#value>")
            valueOf[s.subject] = literal (s.object);
    }

    std::map<juce::String, double> presetValues;
    for (const auto& port : portsOfPreset)
        presetValues[symbolOf[port]] = valueOf[port].getDoubleValue();

    std::map<juce::String, double> expected;
    for (const auto& [id, value] : defaults)
        expected[id == "bypass" ? "enabled" : id] = id == "bypass" ? 1.0 - value : value;
    ASSERT_EQ (presetValues.size(), expected.size()) << log;
    for (const auto& [symbol, value] : expected)
    {
        ASSERT_EQ (presetValues.count (symbol), 1u) << symbol;
        EXPECT_NEAR (presetValues[symbol], value, 1.0e-5 * std::max (1.0, std::abs (value))) << symbol;
    }
}
} // namespace
