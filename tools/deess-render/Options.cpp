/*
 * Turns the program's arguments into an Options value or one error message, and derives from those
 * options what the engine and the picture need. parseOptions walks the arguments once and hands
 * them to Parser, which writes straight into the result; plain names are held back until finish,
 * because their meaning depends on options that may come after them. The first error stops the
 * walk and is the one kept. Once parsed, the --set list decides between the Lite's four values and
 * the full engine's, and engineValues and describe must make that choice alike.
 */
#include "Options.h"

#include "SettingValues.h"

#include <QwShell/ParameterText.h>
#include <deess-lite/Lite.h>
#include <deess/Settings.h>

#include <algorithm>
#include <cmath>

namespace deess::render
{
namespace
{
constexpr int liteBypass = 3;
constexpr int maxBlock = 65536;
constexpr int maxReportEvery = 1 << 30;
constexpr double minRate = 8000.0, maxRate = 192000.0;

// Options that take a value.
const juce::StringArray valueOptions { "--freq",        "--thr",  "--range",       "--set",          "--listen",
                                       "--block",       "--bits", "--report-json", "--report-every", "--plot",
                                       "--write-input", "--rate", "--out-dir",     "--format" };

// Only digits pass, so a sign, a point or a unit is refused: " 512 " gives 512, while "-5" and
// "1.5" fail. value is written only on success, so a refused text leaves the default in place.
bool readWhole (const juce::String& text, int low, int high, int& value)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789"))
        return false;
    const auto v = t.getLargeIntValue();
    if (t.length() > 9 || v < low || v > high)
        return false;
    value = (int) v;
    return true;
}

juce::String valueText (const qw::Setting& row, float value)
{
    if (row.kind == qw::Setting::Choice)
    {
        // A choice is held as a float index, so it is rounded before the lookup; an index outside
        // the list is shown as a plain number instead of reading past its end.
        const auto index = (int) std::nearbyint (value);
        return juce::isPositiveAndBelow (index, row.options.size()) ? row.options[index] : plainNumber (value);
    }
    if (row.kind == qw::Setting::Toggle)
        return qw::Setting::isOn (value) ? "on" : "off";
    auto text = qw::valueToText (value);
    if (row.unit.isNotEmpty())
        text << " " << row.unit;
    return text;
}

// Gathers the command line into the ParsedOptions it was given, which must outlive it, as both
// references point there. take, flag and finish return false after calling fail, so an error
// leaves the options partly filled and only the error text tells whether they may be used.
class Parser
{
public:
    explicit Parser (ParsedOptions& r) : result (r), o (r.options)
    {
        // The Lite's defaults go in first, so options not given keep them. The Lite's list needs
        // at least as many rows as the array has places.
        const auto& rows = deess::lite::settings();
        for (size_t i = 0; i < o.lite.size(); ++i)
            o.lite[i] = rows[i].def;
    }

    // False once an error has been found.
    bool take (const juce::String& name, const juce::String& value)
    {
        const auto& lite = deess::lite::settings();
        // Cutting the two dashes gives the setting's id, "--freq" to "freq". setLite does not
        // check the index, so the Lite's list must hold these three ids.
        if (name == "--freq" || name == "--thr" || name == "--range")
            return setLite (findRow (lite, name.substring (2)), value);
        if (name == "--set")
            return setFull (value);
        if (name == "--listen")
        {
            if (value != "off" && value != "cut" && value != "band")
                return fail ("--listen takes off, cut or band, not \"" + value + "\"");
            o.listen = value;
            return true;
        }
        if (name == "--format")
        {
            if (value != "wav" && value != "flac" && value != "aiff")
                return fail ("--format takes wav, flac or aiff, not \"" + value + "\"");
            o.format = value;
            return true;
        }
        if (name == "--block")
            return readWhole (value, 1, maxBlock, o.block)
                || fail ("--block takes a whole number of samples from 1 to " + juce::String (maxBlock) + ", not \""
                         + value + "\"");
        if (name == "--bits")
        {
            // The range test alone would let 20 through, so the three depths are checked as well.
            // By then 20 is already in o.bits, but the error ends the parse.
            if (! readWhole (value, 16, 32, o.bits) || (o.bits != 16 && o.bits != 24 && o.bits != 32))
                return fail ("--bits takes 16, 24 or 32, not \"" + value + "\"");
            return true;
        }
        if (name == "--report-every")
            return readWhole (value, 1, maxReportEvery, o.reportEvery)
                || fail ("--report-every takes a whole number of samples from 1 to " + juce::String (maxReportEvery)
                         + ", not \"" + value + "\"");
        if (name == "--rate")
        {
            const auto t = value.trim();
            const double rate = t.getDoubleValue();
            if (t.isEmpty() || ! t.containsOnly ("0123456789.") || rate < minRate || rate > maxRate)
                return fail ("--rate takes a sample rate from 8000 to 192000 Hz, not \"" + value + "\"");
            o.rate = rate;
            // The rate has a default of 48000, so its value cannot show whether it was given;
            // finish needs this flag to refuse --rate without --demo.
            rateGiven = true;
            return true;
        }
        if (value.isEmpty())
            return fail (name + (name == "--out-dir" ? " needs a folder name" : " needs a file name"));
        if (value == "-")
            return fail (name + " needs a file name: only IN and OUT can be - (standard input and output)");
        // Four names are left here, and the last else takes --out-dir without testing for it. A
        // new value option needs its own branch above, or its value would end up as the output
        // folder.
        if (name == "--report-json")
            o.reportJson = value;
        else if (name == "--plot")
            o.plot = value;
        else if (name == "--write-input")
            o.writeInput = value;
        else
            o.outDir = value;
        return true;
    }

    bool flag (const juce::String& name)
    {
        if (name == "--bypass")
            o.lite[liteBypass] = 1.0f;
        else if (name == "--no-align")
            o.align = false;
        else if (name == "--demo")
            o.demo = true;
        else if (name == "--quiet" || name == "-q")
            o.quiet = true;
        else if (name == "--help" || name == "-h")
            o.help = true;
        else if (name == "--version")
            o.version = true;
        else
            return fail ("unknown option " + name + " (see --help)");
        return true;
    }

    // Names are only collected here: whether the last one is an input or the output depends on
    // --out-dir, which may still follow.
    void positional (const juce::String& arg) { files.push_back (arg); }

    // Checks the options against each other once all are known. Order matters: help and version
    // pass before any file is asked for, and the tests on --rate and --format come before the
    // branches that return.
    bool finish()
    {
        if (o.help || o.version)
            return true;
        if (std::find (files.begin(), files.end(), juce::String()) != files.end())
            return fail ("a file name is empty: give IN and OUT as names, or - for standard input or output");
        if (rateGiven && ! o.demo)
            return fail ("--rate is for --demo; a file keeps its own rate");

        if (o.format.isNotEmpty() && o.outDir.isEmpty())
            return fail ("--format is for --out-dir: a single OUT takes its format from its name (.wav, .flac, .aiff)");

        if (o.demo)
        {
            if (o.outDir.isNotEmpty())
                return fail ("--demo writes one file: give OUT, not --out-dir");
            if (files.size() != 1)
                return fail ("--demo takes one output file and no input");
            o.output = files.front();
            return true;
        }

        if (o.outDir.isNotEmpty())
        {
            if (files.empty())
                return fail ("--out-dir needs at least one input file");
            if (std::find (files.begin(), files.end(), "-") != files.end())
                return fail ("--out-dir renders files: standard input (-) goes with one OUT");
            o.inputs = files;
            // Several inputs would all write to the same named file, so these three options are
            // allowed only when the batch has one input.
            if (o.inputs.size() > 1 && (o.plot.isNotEmpty() || o.reportJson.isNotEmpty() || o.writeInput.isNotEmpty()))
                return fail ("--plot, --report-json and --write-input name one file: use them with one input");
            return true;
        }

        if (files.size() != 2)
            return fail ("give an input and an output file (IN OUT), or --out-dir DIR with the inputs (see --help)");
        o.inputs = { files[0] };
        o.output = files[1];
        return true;
    }

    // Keeps the first message and always returns false, so callers can return its result directly.
    bool fail (const juce::String& message)
    {
        if (result.error.isEmpty())
            result.error = message;
        return false;
    }

private:
    bool setLite (int index, const juce::String& text)
    {
        const auto parsed = parseValue (deess::lite::settings()[(size_t) index], text);
        if (! parsed.ok)
            return fail (parsed.message);
        o.lite[(size_t) index] = parsed.value;
        return true;
    }

    bool setFull (const juce::String& assignment)
    {
        const int equals = assignment.indexOfChar ('=');
        // indexOfChar gives -1 without a "=" and 0 for an empty id, so both are refused here.
        // "mix=50" gives 3, hence the id "mix" and the value "50".
        if (equals <= 0)
            return fail ("--set takes ID=VALUE, not \"" + assignment + "\"");
        const auto id = assignment.substring (0, equals).trim();
        const auto& rows = deess::settings();
        const int index = findRow (rows, id);
        if (index < 0)
        {
            juce::StringArray ids;
            for (const auto& row : rows)
                ids.add (row.id);
            return fail ("unknown setting \"" + id + "\" (known: " + ids.joinIntoString (", ") + ")");
        }
        const auto parsed = parseValue (rows[(size_t) index], assignment.substring (equals + 1));
        if (! parsed.ok)
            return fail (parsed.message);
        // One entry here switches the run to the full engine, even if it equals the default.
        // Repeats are kept, and engineValues lets the last one win.
        o.fullSets.emplace_back (index, parsed.value);
        return true;
    }

    ParsedOptions& result;
    Options& o;
    std::vector<juce::String> files;
    bool rateGiven = false;
};
} // namespace

std::vector<float> Options::engineValues() const
{
    if (! usesFullEngine())
        return { lite.begin(), lite.end() };

    // The map fills the array from the Lite's values first and the --set values go over it; the
    // other order would lose them. With --freq 5000 --set mix=50, the frequency comes from the
    // Lite's side and only mix is replaced. The indices come from deess::settings(), so the map
    // must have a place for every row there.
    const auto map = deess::lite::editionMap();
    std::vector<float> full (map.fixedValues.size(), 0.0f);
    map.apply (lite.data(), full.data());
    for (const auto& [index, value] : fullSets)
        full[(size_t) index] = value;
    return full;
}

int Options::reportInterval (double sampleRate) const
{
    if (reportEvery > 0)
        return reportEvery;
    // 48000 Hz gives 1600 samples and 44100 Hz gives 1470. The floor of 1 keeps the interval above
    // zero at very low rates.
    return std::max (1, (int) std::lround (sampleRate / 30.0));
}

juce::String Options::describe() const
{
    const auto values = engineValues();
    // The rows must come from the same list engineValues took its values from, since the two are
    // matched by index alone.
    const auto& rows = usesFullEngine() ? deess::settings() : deess::lite::settings();
    juce::StringArray parts;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        if (row.kind == qw::Setting::Toggle && ! qw::Setting::isOn (values[i]))
            continue;
        parts.add (row.label + " " + valueText (row, values[i]));
    }
    if (listen.isNotEmpty())
        parts.add ("listen " + listen);
    return parts.joinIntoString (" \xc2\xb7 ");
}

// A failing step returns at once with the error set, so callers test error before reading the
// options, help included: "--bad --help" is an error, not the help text.
ParsedOptions parseOptions (const juce::StringArray& args)
{
    ParsedOptions result;
    Parser parser (result);
    bool optionsEnd = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (optionsEnd || ! arg.startsWith ("-") || arg == "-")
        {
            parser.positional (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnd = true;
            continue;
        }

        // The split is at the first "=", so "--set=mix=50" gives the name "--set" and the value
        // "mix=50", which setFull splits again.
        const int equals = arg.indexOfChar ('=');
        const auto name = equals > 0 ? arg.substring (0, equals) : arg;
        bool ok;
        if (valueOptions.contains (name))
        {
            // A separate value is taken whatever it starts with, so "--thr -20" works; ++i keeps
            // the loop from reading it again as an argument.
            if (equals > 0)
                ok = parser.take (name, arg.substring (equals + 1));
            else if (i + 1 < args.size())
                ok = parser.take (name, args[++i]);
            else
                ok = parser.fail (name + " needs a value");
        }
        else if (equals > 0)
        {
            ok = parser.fail ("option " + name + " takes no value");
        }
        else
        {
            ok = parser.flag (name);
        }
        if (! ok)
            return result;
    }

    parser.finish();
    return result;
}

juce::String usage()
{
    // The numbers are typed out here, so a change to maxBlock, the rate limits or a default in
    // Options must be made in this text too.
    return "Usage:\n"
           "  deess-render [options] IN OUT                (either may be - for a WAV stream in a pipe)\n"
           "  deess-render [options] --out-dir DIR IN...   (several files, side by side on all cores)\n"
           "  deess-render [options] --demo OUT            (the built-in voice as input)\n"
           "\n"
           "Reads WAV, AIFF or FLAC, mono or stereo; writes at the input's rate and channels. OUT is\n"
           "WAV, or FLAC or AIFF by its extension (.flac, .aif, .aiff); in a batch each output keeps its\n"
           "input's format unless --format says otherwise. With OUT -, progress and the summary go to\n"
           "standard error.\n"
           "\n"
           "The Lite's values (defaults as in the plug-in):\n"
           "  --freq HZ            frequency, 2000 to 12000 (6500); 6.5k works too\n"
           "  --thr DB             threshold, -60 to 0 (-14)\n"
           "  --range DB           range, 0 to 24 (8)\n"
           "  --bypass             bypass\n"
           "The full engine (any --set runs it directly; unset values stay the Lite's):\n"
           "  --set ID=VALUE       width (oct), rel (ms), mix (%), out (dB), look (ms), link (%),\n"
           "                       mode (wideband, split band, dynamic bell), detect (relative, absolute)\n"
           "  --listen MODE        off, cut (what is taken away) or band (the detection band)\n"
           "A value outside its range is an error, and the message gives the range.\n"
           "Rendering:\n"
           "  --block N            host block size handed to the engine, 1 to 65536 (512)\n"
           "  --no-align           keep the look-ahead delay in the output, as the engine gives it\n"
           "  --bits 16|24|32      output samples: 16 or 24-bit integers in WAV, FLAC and AIFF, or\n"
           "                       32-bit float, in WAV only. Without it a single OUT is 32-bit float\n"
           "                       WAV or 24-bit FLAC and AIFF, and a batch keeps each input's depth\n"
           "                       where its format can hold it\n"
           "  --format FMT         with --out-dir: write every output as wav, flac or aiff\n"
           "  --demo               render the built-in voice; --rate HZ sets its rate, 8000 to 192000\n"
           "                       (48000)\n"
           "  --write-input FILE   also write the input as rendered (the voice with --demo)\n"
           "Reports:\n"
           "  --report-json FILE   the engine's report records, each with its sample position\n"
           "  --report-every N     samples between reports, 1 to 1073741824 (about a 30th of a second)\n"
           "  --plot FILE.png      input, output and gain reduction in one picture\n"
           "  --quiet, -q          no progress bar and no summary\n"
           "  --help, -h           this text\n"
           "  --version            the program's version\n"
           "\n"
           "Exit codes:\n"
           "  0  every input rendered\n"
           "  2  a bad option, value, input or output: nothing written (in a batch, the files named\n"
           "     in the errors are not written; the others are)\n"
           "  3  every input rendered, but at least one held less audio than its header says, or\n"
           "     stopped decoding part-way: its output holds what it holds, and a message says so\n";
}
} // namespace deess::render
