#pragma once

#include "MessageThread.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace qw::test
{
/*  Evaluates a script in the web view's page from a test thread and waits for its value; each
    call has its own callback. A script the page failed to evaluate gives "!error"; no answer in
    time gives nothing. */
inline std::optional<juce::var> evaluateInPage (juce::WebBrowserComponent& browser, const juce::String& script,
                                                std::chrono::milliseconds limit = std::chrono::seconds (20))
{
    auto promise = std::make_shared<std::promise<juce::var>>();
    auto result = promise->get_future();
    onMessageThread (
        [&]
        {
            browser.evaluateJavascript (script,
                                        [promise] (juce::WebBrowserComponent::EvaluationResult r)
                                        {
                                            const auto* value = r.getResult();
                                            promise->set_value (value != nullptr ? *value : juce::var ("!error"));
                                        });
            return true;
        });
    if (result.wait_for (limit) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

/*  Asks the page until the expression holds; false when it never did in time. An evaluation that
    fails counts as "not yet": while a page is being replaced it can. */
inline bool pageComesTo (juce::WebBrowserComponent& browser, const juce::String& expression,
                         std::chrono::milliseconds limit = std::chrono::seconds (20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    const auto script = "(" + expression + ") === true";
    for (;;)
    {
        const auto answer = evaluateInPage (browser, script, limit);
        if (answer.has_value() && *answer == juce::var (true))
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}
} // namespace qw::test
