#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>

namespace qw::test
{
// Runs the work on the message thread and waits for its result.
template <typename Work>
auto onMessageThread (Work&& work) -> std::invoke_result_t<Work&>
{
    std::packaged_task<std::invoke_result_t<Work&>()> task (std::forward<Work> (work));
    auto result = task.get_future();
    juce::MessageManager::callAsync ([&task] { task(); });
    return result.get();
}

// Asks the condition on the message thread until it holds; false when it never did in time.
inline bool eventually (const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = std::chrono::seconds (20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! onMessageThread (condition))
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

// Lets the message thread run on its own for a while.
inline void letRun (std::chrono::milliseconds span)
{
    std::this_thread::sleep_for (span);
    onMessageThread ([] { return true; });
}
} // namespace qw::test
