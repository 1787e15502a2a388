#include <csignal>

/*  Linked into the framework's LV2 manifest helper, which runs at build time and opens the
    plug-in's editor to learn whether it resizes. Where the build has no display, the web view's
    helper process ends at once, and the next write to it would otherwise end the build with
    SIGPIPE instead of letting the write fail and the manifest be finished. */
namespace
{
const auto brokenPipesIgnored = std::signal (SIGPIPE, SIG_IGN);
} // namespace
