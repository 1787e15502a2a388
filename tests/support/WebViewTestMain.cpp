#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace
{
juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}
} // namespace

/*  The web view needs the framework's message loop on the main thread, so the tests run on a
    thread of their own and hand their work to the message thread. The web view's child process is
    this same program, started again with the framework's child flag. */
int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);

    testing::InitGoogleTest (&argc, argv);

    // The web view keeps the page's local storage and its caches under the user's folders; a
    // folder of this run's own keeps runs apart and leaves nothing behind.
    // mkdtemp, since the suite's tests run as parallel processes that must not share it.
    // A test that starts this program again hands it its data folder, which it then leaves alone.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("qw_editor_tests.XXXXXX")
                       .getFullPathName()
                       .toStdString();
    if (mkdtemp (pattern.data()) == nullptr)
        return 1;
    const juce::File home (pattern);
    const auto* given = std::getenv ("QW_EDITOR_TEST_DATA");
    setenv ("XDG_DATA_HOME", given != nullptr ? given : home.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CACHE_HOME", home.getChildFile ("cache").getFullPathName().toRawUTF8(), 1);

    // Counted as a program of its own, the framework starts the web view's child from this
    // executable instead of loading the executable as a library, which a position-independent
    // executable does not allow.
    juce::JUCEApplicationBase::createInstance = noApplication;
    juce::ScopedJuceInitialiser_GUI framework;

    int result = 1;
    std::thread tests (
        [&result]
        {
            result = RUN_ALL_TESTS();
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });

    juce::MessageManager::getInstance()->runDispatchLoop();
    tests.join();
    home.deleteRecursively();
    return result;
}
