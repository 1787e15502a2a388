#include "Artefacts.h"

#include <gtest/gtest.h>

#include <ostream>

/*  Debian's lv2file, which renders a file through an LV2 offline, in blocks of its own size, with
    the control ports set from its command line (`-p SYMBOL:VALUE`) and neither options nor a
    window: the plug-in plays there as the renderer does at the same settings. */
namespace
{
using namespace qw::test;

struct Lv2fileCase
{
    const char* name;
    juce::StringArray hostArguments; // lv2file's own: block size, ports
    juce::StringArray settings;      // the renderer's options for the same settings
};

void PrintTo (const Lv2fileCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lv2file : public testing::TestWithParam<Lv2fileCase>
{
};

TEST_P (Lv2file, RendersAFileAsTheRenderer)
{
    constexpr double rate = 48000.0;
    const auto& c = GetParam();
    const auto input = testVoice (rate, 2.0);
    ScratchFolder scratch;
    ASSERT_TRUE (writeAudio (scratch.file ("in.wav"), input, rate));

    juce::StringArray command { "env",
                                "LV2_PATH=" + lv2Bundle().getParentDirectory().getFullPathName(),
                                QW_LV2FILE,
                                "-i",
                                scratch.file ("in.wav").getFullPathName(),
                                "-o",
                                scratch.file ("out.wav").getFullPathName() };
    command.addArray (c.hostArguments);
    command.add (lv2Uri());
    const auto run = runProgram (command);
    ASSERT_TRUE (run.finished);
    ASSERT_EQ (run.code, 0) << run.output;

    const auto compared = compareWithEngine (scratch.file ("out.wav"), input, rate, c.settings);
    ASSERT_EQ (compared.failure, "");
    EXPECT_LE (compared.atSettings, 1.0e-6f) << run.output;
    // The settings reached the engine: the defaults sound otherwise.
    EXPECT_GT (compared.atDefaults, 1.0e-3f);
}

INSTANTIATE_TEST_SUITE_P (
    Settings, Lv2file,
    testing::Values (Lv2fileCase { "moved_threshold_and_range",
                                   { "-p", "thr:-24", "-p", "range:10" },
                                   { "--thr", "-24", "--range", "10" } },
                     // Blocks that are no multiple of the engine's own, every setting moved.
                     Lv2fileCase { "all_moved_in_blocks_of_100",
                                   { "-b", "100", "-p", "freq:4000", "-p", "thr:-30", "-p", "range:16" },
                                   { "--freq", "4000", "--thr", "-30", "--range", "16" } },
                     // The host's bypass: the input comes out as it went in, only later.
                     Lv2fileCase { "bypassed_through_the_enabled_port", { "-p", "enabled:0" }, { "--bypass" } }));
} // namespace
