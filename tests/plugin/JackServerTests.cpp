#include "HostPlays.h"

#include <gtest/gtest.h>

#include <set>

/*  The tests' own JACK servers, named from a small pool: two at once never share a name, and
    servers killed hard, more of them than JACK's registry holds, leave every later one starting,
    each freeing the entry its name's last server left behind. */
namespace
{
using namespace qw::test;

TEST (JackServers, RunningAtOnceHaveNamesOfTheirOwn)
{
    ScratchFolder first, second;
    JackServer one (first.get(), JackServer::Mode::asynchronous);
    JackServer other (second.get(), JackServer::Mode::asynchronous);
    ASSERT_TRUE (one.isRunning()) << one.log();
    ASSERT_TRUE (other.isRunning()) << other.log();
    EXPECT_NE (one.name(), other.name());

    // A third name comes free meanwhile (another run may hold some for a while), never one of
    // those the two servers hold.
    JackNameLease third;
    EXPECT_FALSE (third.get().isEmpty());
    EXPECT_EQ (std::set<juce::String> ({ one.name(), other.name(), third.get() }).size(), 3u);
}

TEST (JackServers, KilledHardMoreTimesThanTheRegistryHoldsLeaveTheNextStarting)
{
    constexpr int registrySlots = 8;
    for (int round = 0; round <= registrySlots + 1; ++round)
    {
        ScratchFolder scratch;
        JackServer server (scratch.get(), JackServer::Mode::asynchronous);
        ASSERT_TRUE (server.isRunning()) << "round " << round << ": " << server.log();
        ASSERT_TRUE (server.killHard()) << "round " << round;
    }

    // After them a host plays through a server as in any test.
    ScratchFolder scratch;
    JackServer server (scratch.get(), JackServer::Mode::synchronous);
    ASSERT_TRUE (server.isRunning()) << server.log();
    expectJalvPlaysAsTheRenderer (server, scratch.get(), {});
}
} // namespace
