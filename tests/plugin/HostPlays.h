#pragma once

#include "Artefacts.h"
#include "JackSession.h"

#include <juce_core/juce_core.h>

namespace qw::test
{
/*  The checks a JACK graph's hosts share, whichever server runs the graph (jackd, or PipeWire's
    JACK): each starts the host through the launcher given (empty: directly; pw-jack for
    PipeWire), plays a voice through it with the test's clients and compares the recording with the
    renderer at Threshold -24 dB and Range 10 dB. */

// jalv running the LV2 under the client name "deess", the settings from its command line.
void expectJalvPlaysAsTheRenderer (const JackServer& server, const juce::File& scratch,
                                   const juce::StringArray& launcher);

// The standalone program, its audio settings naming the test's clients as its input and output
// and its state holding the settings; its ports carry its name.
void expectStandalonePlaysAsTheRenderer (const JackServer& server, const juce::File& scratch,
                                         const juce::StringArray& launcher);
} // namespace qw::test
