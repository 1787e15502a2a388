/*  Drives the de-esser engine the way the page's audio worklet is driven, so that the two can be
    compared sample by sample: blocks of 128 frames, a report after every 512 samples, and a new
    spectrum only once a sixtieth of a second has passed since the previous one (the reports in
    between repeat it).

    The scenario comes on standard input, or from the file named as the only argument:

        rate <Hz>
        frames <count>
        set <sample> <setting id> <value>      in the setting's unit; a choice by its index
        listen <sample> off|cut|band
        samples
        <frames x 2 little-endian 32-bit floats, left and right interleaved>

    Every setting starts at its default. An event takes effect before the block that holds its
    sample; values are clamped to their setting's range, as the plug-in's host parameters are.

    Standard output gets a line "report <samples processed> <record as JSON>" per report, then
    "samples <frames>" and the output in the layout of the input. */
#include <deess/Engine.h>
#include <deess/Settings.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int quantum = 128;
constexpr int reportEvery = 512;
constexpr int badScenario = 2;

struct Event
{
    long long at = 0;
    int index = -1; // the setting's place in the values array; -1 for a listen message
    float value = 0.0f;
    juce::String listen;
};

struct Scenario
{
    double rate = 0.0;
    long long frames = -1;
    std::vector<Event> events;
    std::vector<float> samples;
};

int settingIndex (const std::string& id)
{
    const auto& list = deess::settings();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == juce::String (id))
            return (int) i;
    return -1;
}

bool readScenario (std::istream& in, Scenario& scenario, std::string& error)
{
    std::string line;
    while (std::getline (in, line))
    {
        std::istringstream words (line);
        std::string word;
        if (! (words >> word))
            continue;

        if (word == "samples")
        {
            if (scenario.rate <= 0.0 || scenario.frames < 0)
            {
                error = "rate and frames must come before the samples";
                return false;
            }
            scenario.samples.resize ((size_t) scenario.frames * 2);
            const auto bytes = (std::streamsize) (scenario.samples.size() * sizeof (float));
            in.read (reinterpret_cast<char*> (scenario.samples.data()), bytes);
            if (in.gcount() != bytes)
            {
                error = "fewer samples than frames";
                return false;
            }
            std::stable_sort (scenario.events.begin(), scenario.events.end(),
                              [] (const Event& a, const Event& b) { return a.at < b.at; });
            return true;
        }

        bool fits = false;
        if (word == "rate")
        {
            fits = static_cast<bool> (words >> scenario.rate) && scenario.rate > 0.0;
        }
        else if (word == "frames")
        {
            fits = static_cast<bool> (words >> scenario.frames) && scenario.frames >= 0;
        }
        else if (word == "set")
        {
            Event e;
            std::string id;
            double value = 0.0;
            if (words >> e.at >> id >> value)
            {
                e.index = settingIndex (id);
                if (e.index >= 0)
                {
                    const auto& row = deess::settings()[(size_t) e.index];
                    e.value = (float) std::clamp (value, (double) row.min, (double) row.max);
                    scenario.events.push_back (e);
                    fits = true;
                }
            }
        }
        else if (word == "listen")
        {
            Event e;
            std::string mode;
            if (words >> e.at >> mode)
            {
                e.listen = juce::String (mode);
                scenario.events.push_back (e);
                fits = true;
            }
        }

        if (! fits)
        {
            error = "cannot read the line \"" + line + "\"";
            return false;
        }
    }
    error = "the scenario has no samples";
    return false;
}

void listenMessage (qw::Engine& engine, const juce::String& mode)
{
    auto* message = new juce::DynamicObject();
    const juce::var keep (message);
    message->setProperty ("type", "set");
    message->setProperty ("k", "listen");
    message->setProperty ("v", mode);
    engine.handleMessage (keep);
}

void run (const Scenario& scenario, std::ostream& out)
{
    const auto& list = deess::settings();
    std::vector<float> values;
    for (const auto& row : list)
        values.push_back (row.def);

    deess::Engine deesser;
    qw::Engine& engine = deesser;
    auto event = scenario.events.begin();
    const auto takeEventsBefore = [&] (long long end)
    {
        for (; event != scenario.events.end() && event->at < end; ++event)
        {
            if (event->index >= 0)
                values[(size_t) event->index] = event->value;
            else
                listenMessage (engine, event->listen);
        }
    };

    // The page sends its first settings before any sound, as the host gives values before prepare.
    takeEventsBefore (1);
    engine.prepare (scenario.rate, quantum, 2);
    engine.refreshLatency (values.data());

    const qw::HostInfo host;
    juce::AudioBuffer<float> block (2, quantum);
    std::vector<float> output (scenario.samples.size());
    juce::var spectrum;
    long long sinceReport = 0;
    double sinceSpectrum = std::numeric_limits<double>::infinity();

    for (long long start = 0; start < scenario.frames; start += quantum)
    {
        takeEventsBefore (start + quantum);
        const int count = (int) std::min<long long> (quantum, scenario.frames - start);
        block.clear();
        for (int i = 0; i < count; ++i)
        {
            block.setSample (0, i, scenario.samples[(size_t) (2 * (start + i))]);
            block.setSample (1, i, scenario.samples[(size_t) (2 * (start + i) + 1)]);
        }
        engine.process (block, values.data(), host);
        for (int i = 0; i < count; ++i)
        {
            output[(size_t) (2 * (start + i))] = block.getSample (0, i);
            output[(size_t) (2 * (start + i) + 1)] = block.getSample (1, i);
        }

        sinceReport += quantum;
        sinceSpectrum += quantum;
        if (sinceReport < reportEvery)
            continue;
        sinceReport = 0;

        auto* record = new juce::DynamicObject();
        const juce::var keep (record);
        engine.collectReport (*record);
        if (sinceSpectrum >= scenario.rate / 60.0)
        {
            spectrum = record->getProperty ("spec");
            sinceSpectrum = 0.0;
        }
        else
        {
            record->setProperty ("spec", spectrum);
        }
        out << "report " << start + quantum << ' ' << juce::JSON::toString (keep, true, 0) << '\n';
    }

    out << "samples " << scenario.frames << '\n';
    out.write (reinterpret_cast<const char*> (output.data()), (std::streamsize) (output.size() * sizeof (float)));
    out.flush();
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc > 2)
    {
        std::cerr << "usage: deess_parity [scenario file]\n";
        return badScenario;
    }

    std::ifstream file;
    if (argc == 2)
    {
        file.open (argv[1], std::ios::binary);
        if (! file)
        {
            std::cerr << "deess_parity: cannot open " << argv[1] << '\n';
            return badScenario;
        }
    }

    Scenario scenario;
    std::string error;
    if (! readScenario (argc == 2 ? static_cast<std::istream&> (file) : std::cin, scenario, error))
    {
        std::cerr << "deess_parity: " << error << '\n';
        return badScenario;
    }

    run (scenario, std::cout);
    return std::cout ? 0 : 1;
}
