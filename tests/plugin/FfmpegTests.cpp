#include "Artefacts.h"

#include <gtest/gtest.h>

/*  ffmpeg's lv2 filter, which offers neither options nor bounded block lengths and sets control
    ports only (`c=`): the plug-in starts there with moved settings and plays as the renderer. */
namespace
{
using namespace qw::test;

TEST (Ffmpeg, Lv2FilterWithMovedSettingsEqualsTheRenderer)
{
    constexpr double rate = 48000.0;
    const auto input = testVoice (rate, 2.0);
    ScratchFolder scratch;
    ASSERT_TRUE (writeAudio (scratch.file ("in.wav"), input, rate));

    const auto run = runProgram ({ "env", "LV2_PATH=" + lv2Bundle().getParentDirectory().getFullPathName(),
                                   ffmpegTool().getFullPathName(), "-hide_banner", "-nostdin", "-loglevel", "error",
                                   "-i", scratch.file ("in.wav").getFullPathName(), "-af",
                                   "lv2=p='" + lv2Uri().replace (":", "\\:") + "':c='thr=-24|range=10'", "-c:a",
                                   "pcm_f32le", "-y", scratch.file ("out.wav").getFullPathName() });
    ASSERT_TRUE (run.finished);
    ASSERT_EQ (run.code, 0) << run.output;
    EXPECT_EQ (run.output, "");

    const auto compared =
        compareWithEngine (scratch.file ("out.wav"), input, rate, { "--thr", "-24", "--range", "10" });
    ASSERT_EQ (compared.failure, "");
    EXPECT_LE (compared.atSettings, 1.0e-6f);
    // The settings reached the engine: the defaults sound otherwise.
    EXPECT_GT (compared.atDefaults, 1.0e-3f);
}
} // namespace
