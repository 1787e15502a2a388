#include "HostPlays.h"

#include <gtest/gtest.h>

/*  jalv, lilv's own host, running the LV2 on a JACK server with its dummy driver and the settings
    from its command line; a small JACK client plays a voice in and records what comes out. */
namespace
{
using namespace qw::test;

TEST (Jalv, OnJackWithMovedSettingsEqualsTheRenderer)
{
    ScratchFolder scratch;
    JackServer server (scratch.get(), JackServer::Mode::synchronous);
    ASSERT_TRUE (server.isRunning()) << server.log();
    expectJalvPlaysAsTheRenderer (server, scratch.get(), {});
}
} // namespace
