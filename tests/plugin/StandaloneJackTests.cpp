#include "HostPlays.h"

#include <gtest/gtest.h>

/*  The standalone program on a JACK server, chosen in its settings file as a user chooses it in
    its audio settings, with the input unmuted (a first start mutes it). A small JACK client plays
    a voice into the program's inputs and records its outputs. */
namespace
{
using namespace qw::test;

TEST (StandaloneOnJack, JoinsTheGraphUnderItsNameAndPlaysAsTheRenderer)
{
    ScratchFolder scratch;
    JackServer server (scratch.get(), JackServer::Mode::asynchronous);
    ASSERT_TRUE (server.isRunning()) << server.log();
    expectStandalonePlaysAsTheRenderer (server, scratch.get(), {});
}
} // namespace
