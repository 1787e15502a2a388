#include "HostPlays.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

/*  PipeWire's JACK, through which Debian 12's desktops run JACK programs: a PipeWire of the test's
    own with its dummy driver, jalv and the standalone program started through pw-jack, as a user
    starts them there. This program runs under pw-jack itself (tests/plugin/CMakeLists.txt), so that
    the test's player and recorder are PipeWire's clients too. */
namespace
{
using namespace qw::test;

// Where this process's jack_client_open comes from: PipeWire's libjack, or jackd's.
juce::String jackLibrary()
{
    Dl_info info {};
    if (dladdr (reinterpret_cast<void*> (&jack_client_open), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return juce::File (info.dli_fname).getFullPathName();
}

class PipeWire : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (jackLibrary().contains ("pipewire")) << "run under pw-jack: libjack is " << jackLibrary();
        ASSERT_TRUE (server.isRunning()) << server.log();
    }

    ScratchFolder scratch;
    JackServer server { scratch.get(), JackServer::PipeWire {} };
    const juce::StringArray launcher { QW_PW_JACK };
};

TEST_F (PipeWire, JalvThroughPwJackWithMovedSettingsEqualsTheRenderer)
{
    expectJalvPlaysAsTheRenderer (server, scratch.get(), launcher);
}

TEST_F (PipeWire, StandaloneThroughPwJackPlaysAsTheRenderer)
{
    expectStandalonePlaysAsTheRenderer (server, scratch.get(), launcher);
}
} // namespace
