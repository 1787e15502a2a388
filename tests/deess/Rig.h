#pragma once

#include <deess/Engine.h>
#include <deess/Settings.h>
#include <support/Signals.h>

#include <array>
#include <cmath>
#include <complex>

namespace deess::test
{
using qw::test::Samples;
// One value per setting, indexed by place or by name.
struct Values : std::array<float, settingCount>
{
    using array::operator[];
    float& operator[] (Index i) noexcept { return (*this)[(size_t) deess::at (i)]; }
    float operator[] (Index i) const noexcept { return (*this)[(size_t) deess::at (i)]; }
};

constexpr double fs48 = 48000.0;
constexpr double pi = 3.14159265358979323846;

// Every setting at its default.
inline Values defaults()
{
    Values v {};
    const auto& list = settings();
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = list[i].def;
    return v;
}

inline Values with (Values v, Index i, float x)
{
    v[(size_t) i] = x;
    return v;
}

// Absolute detection, so that a steady sine reads its own level.
inline Values absolute (float thr, float range, float mode)
{
    auto v = with (defaults(), Index::detect, 1.0f);
    v = with (v, Index::thr, thr);
    v = with (v, Index::range, range);
    return with (v, Index::mode, mode);
}

inline Samples sum (const Samples& a, const Samples& b)
{
    Samples y (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        y[i] = a[i] + b[i];
    return y;
}

/*  A weight switched toward 1 at a sub-block boundary at 48 kHz, j samples later: one 20 ms
    one-pole step per 128-sample sub-block, snapping within the tolerance, interpolated linearly
    inside it. */
inline double glideWeight (int j, double tolerance)
{
    if (j < 0)
        return 0.0;
    const double k = 1.0 - std::exp (-128.0 / (0.02 * fs48));
    auto after = [&] (int blocks)
    {
        const double w = 1.0 - std::pow (1.0 - k, blocks);
        return 1.0 - w < tolerance ? 1.0 : w;
    };
    const int block = j / 128;
    const double from = after (block), to = after (block + 1);
    return from + (to - from) * (j % 128 + 1) / 128.0;
}

// A page message of the given type with a key and a value.
inline juce::var setMessage (const juce::String& key, const juce::var& value, const juce::String& type = "set")
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", type);
    o->setProperty ("k", key);
    o->setProperty ("v", value);
    return juce::var (o);
}

// Complex response of a section at f.
inline std::complex<double> responseOf (const qw::fx::Section& s, double f, double fs)
{
    const auto z1 = std::polar (1.0, -2.0 * pi * f / fs);
    return (s[0] + s[1] * z1 + s[2] * z1 * z1) / (1.0 + s[3] * z1 + s[4] * z1 * z1);
}

struct Stereo
{
    Samples left, right;
};

// Prepares the engine as the shell does: prepare, then ask for the latency of the settings.
inline int prepare (qw::Engine& engine, double fs, const Values& values)
{
    engine.prepare (fs, 512, 2);
    return engine.refreshLatency (values.data());
}

// Runs a stereo signal through the engine in host blocks of the given size.
inline Stereo process (qw::Engine& engine, const Values& values, const Samples& left, const Samples& right,
                       int block = 128)
{
    Stereo out { Samples (left.size()), Samples (right.size()) };
    juce::AudioBuffer<float> buffer (2, block);
    const qw::HostInfo info;
    for (size_t at = 0; at < left.size(); at += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, left.size() - at);
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, left[at + (size_t) i]);
            buffer.setSample (1, i, right[at + (size_t) i]);
        }
        engine.process (buffer, values.data(), info);
        for (int i = 0; i < n; ++i)
        {
            out.left[at + (size_t) i] = buffer.getSample (0, i);
            out.right[at + (size_t) i] = buffer.getSample (1, i);
        }
    }
    return out;
}

inline Stereo process (qw::Engine& engine, const Values& values, const Samples& mono, int block = 128)
{
    return process (engine, values, mono, mono, block);
}

inline juce::DynamicObject::Ptr report (qw::Engine& engine)
{
    juce::DynamicObject::Ptr record (new juce::DynamicObject());
    engine.collectReport (*record);
    return record;
}

inline double number (const juce::DynamicObject::Ptr& record, const char* key)
{
    return (double) record->getProperty (key);
}

// The signal delayed by d samples, zeros in front.
inline Samples delayed (const Samples& x, int d)
{
    Samples y (x.size(), 0.0f);
    for (size_t i = (size_t) d; i < x.size(); ++i)
        y[i] = x[i - (size_t) d];
    return y;
}

// Amplitude of a steady sine from its mean square over [begin, end).
inline double amplitude (const Samples& x, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (2.0 * sum / (double) (end - begin));
}

inline qw::fx::Section sectionOf (const Design& d, int place)
{
    const auto at = (size_t) place;
    return { d[at], d[at + 1], d[at + 2], d[at + 3], d[at + 4] };
}

// Gain of the detector (H1, H2, LP and NORM) of a design at f.
inline double detectorGain (const Design& d, double f, double fs)
{
    return qw::fx::magnitude (sectionOf (d, place::h1), f, fs) * qw::fx::magnitude (sectionOf (d, place::h2), f, fs)
        * qw::fx::magnitude (sectionOf (d, place::lp), f, fs) * d[place::norm];
}

// Amplitude of a sine that the detector reads at the given level.
inline float sineFor (double readingDb)
{
    return (float) std::pow (10.0, readingDb / 20.0);
}
} // namespace deess::test
