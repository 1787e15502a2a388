/*
 * Runs the scanner once for the whole suite and checks the two things that run leaves: its printed
 * lines and its cache file, parsed as XML. The suite's set-up fills the shared static members, and
 * the set-up of each test stops that test if the run failed or left no single cache. The tests
 * then only read the shared results, so they can run in any order.
 */
#include "Artefacts.h"

#include <gtest/gtest.h>

/*  Ardour's VST3 scanner, the one a Linux user's DAW runs on a new bundle: it loads the module
    with Steinberg's hosting code and writes what it found into its cache. */
namespace
{
using namespace qw::test;

class ArdourScanner : public testing::Test
{
protected:
    // The scratch folder comes first because both HOME and the cache folder of the run lie inside
    // it.
    static void SetUpTestSuite()
    {
        scratch = std::make_unique<ScratchFolder>();
        const auto scanner = ardourVst3Scanner();

        // The scanner runs against its own libraries and keeps its cache under the user's folders.
        run = runProgram ({ "env", "LD_LIBRARY_PATH=" + scanner.getParentDirectory().getFullPathName(),
                            "HOME=" + scratch->get().getFullPathName(),
                            "XDG_CACHE_HOME=" + scratch->file ("cache").getFullPathName(), scanner.getFullPathName(),
                            "-v", "-f", vst3Bundle().getFullPathName() });

        // The search goes down through subfolders, so the place where the scanner puts the file
        // does not matter. Exactly one file is accepted: with none or with two, the cache stays
        // null and each test fails in its set-up.
        const auto caches = scratch->file ("cache").findChildFiles (juce::File::findFiles, true, "*.v3i");
        if (caches.size() == 1)
            cache = juce::parseXML (caches.getFirst());
    }

    static void TearDownTestSuite()
    {
        cache.reset();
        scratch.reset();
    }

    // A fatal failure here keeps the test body from running, which is why the bodies can use the
    // cache without a null check of their own.
    void SetUp() override
    {
        ASSERT_TRUE (run.finished);
        ASSERT_EQ (run.code, 0) << run.output;
        ASSERT_NE (cache, nullptr) << "no single cache file written\n" << run.output;
    }

    // Null when the cache holds no such element, so tests assert on it before they read
    // attributes.
    static const juce::XmlElement* info() { return cache->getChildByName ("VST3Info"); }

    // Compares whole lines: "Class count: 3" with its prefix would not match a line ending in 30.
    static bool printed (const juce::String& line) { return juce::StringArray::fromLines (run.output).contains (line); }

    static inline std::unique_ptr<ScratchFolder> scratch;
    static inline ProgramResult run;
    static inline std::unique_ptr<juce::XmlElement> cache;
};

TEST_F (ArdourScanner, ReadsTheFactoryAndItsThreeClasses)
{
    EXPECT_TRUE (printed ("[Info]: FactoryInfo: 'Quarrow' '' ''")) << run.output;
    EXPECT_TRUE (printed ("[Info]: Class count: 3")) << run.output;
    EXPECT_TRUE (printed ("[Info]: Class: 0 'Verdigo Deess Lite' 'Audio Module Class'")) << run.output;
    EXPECT_TRUE (printed ("[Info]: Skipping non-effect class: Component Controller Class")) << run.output;
    EXPECT_TRUE (printed ("[Info]: Skipping non-effect class: Plugin Compatibility Class")) << run.output;
}

TEST_F (ArdourScanner, FindsOneEffectWithTheComponentsIdentity)
{
    // The factory lists three classes, but the two skipped ones must leave no entry in the cache.
    ASSERT_EQ (cache->getNumChildElements(), 1);
    ASSERT_NE (info(), nullptr);
    EXPECT_EQ (info()->getStringAttribute ("uid"), "ABCDEF019182FAEB5172727756646778");
    EXPECT_EQ (info()->getStringAttribute ("name"), "Verdigo Deess Lite");
    EXPECT_EQ (info()->getStringAttribute ("vendor"), "Quarrow");
    EXPECT_EQ (info()->getStringAttribute ("category"), "Fx|Dynamics");
    EXPECT_EQ (info()->getStringAttribute ("version"), "0.2.0");
    EXPECT_EQ (info()->getStringAttribute ("sdk-version"), "VST 3.7.12");
    EXPECT_EQ (info()->getStringAttribute ("url"), "");
    EXPECT_EQ (info()->getStringAttribute ("email"), "");
}

TEST_F (ArdourScanner, SeesStereoInAndOutAndNoEventBuses)
{
    ASSERT_NE (info(), nullptr);
    // The default of -1 makes a missing attribute fail, which matters most for the counts expected
    // to be 0.
    EXPECT_EQ (info()->getIntAttribute ("n_inputs", -1), 2);
    EXPECT_EQ (info()->getIntAttribute ("n_outputs", -1), 2);
    EXPECT_EQ (info()->getIntAttribute ("n_aux_inputs", -1), 0);
    EXPECT_EQ (info()->getIntAttribute ("n_aux_outputs", -1), 0);
    EXPECT_EQ (info()->getIntAttribute ("n_midi_inputs", -1), 0);
    EXPECT_EQ (info()->getIntAttribute ("n_midi_outputs", -1), 0);

    EXPECT_TRUE (printed ("[Info]: VST3: media: kEvent dir: kInput type: kMain n_busses: 0")) << run.output;
    EXPECT_TRUE (printed ("[Info]: VST3: media: kEvent dir: kOutput type: kMain n_busses: 0")) << run.output;
}
} // namespace
