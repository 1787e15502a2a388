#pragma once

#include "MessageThread.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <future>
#include <memory>
#include <optional>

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
} // namespace qw::test
