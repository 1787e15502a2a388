#include "EditorOnDesktop.h"

#include <support/Signals.h>

#include <atomic>
#include <functional>
#include <thread>

/*  How often the face draws in the plug-in's own web view, where it paces its frames by what
    moves: 10 a second at rest, 30 while anything moves, and one at once when something starts to
    show. The processor is fed from a thread of the test's own at the pace of real time, so that
    its reports reach the page as a host's audio brings them. The rates are the page's own count
    of the frames it drew over a span of its own clock; the bounds are wide, but each tells 10
    from 30 from 60 a second. */
namespace
{
using namespace std::chrono_literals;
using qw::test::eventually;
using qw::test::onMessageThread;

struct Drawn
{
    double perSecond = 0;
    double restShare = 0; // of the span
    int atOnce = 0;
    bool rest = false;
    int count = 0;
};

class Pacing : public testing::Test, protected qw::test::EditorOnDesktop
{
protected:
    void SetUp() override
    {
        open();
        ASSERT_NE (editor, nullptr);
        feeder = std::thread ([this] { feed(); });
        ASSERT_TRUE (eventually ([this] { return editor->isPageReady(); })) << "the page never said \"ready\"";
        ASSERT_TRUE (pageComesTo ("QWHost.started && document.fonts.status === 'loaded'"));
        ASSERT_TRUE (pageComesTo ("DeessLite.pacing.paced")) << "the page does not pace its frames in this web view";
    }

    void TearDown() override
    {
        running = false;
        if (feeder.joinable())
            feeder.join();
        close();
    }

    // The processor's blocks at the pace of real time: loud noise while `loud`, else silence.
    void feed()
    {
        const auto hiss = qw::test::noise (0.3, static_cast<int> (sampleRate), 7);
        juce::AudioBuffer<float> buffer (2, blockLength);
        juce::MidiBuffer midi;
        size_t at = 0;
        const auto period = std::chrono::microseconds (static_cast<long> (blockLength * 1.0e6 / sampleRate));
        auto next = std::chrono::steady_clock::now();
        while (running)
        {
            const auto on = loud.load();
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < blockLength; ++i)
                    buffer.setSample (c, i, on ? hiss[(at + static_cast<size_t> (i)) % hiss.size()] : 0.0f);
            at = (at + blockLength) % hiss.size();
            processor->processBlock (buffer, midi);
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    bool comesToRest() { return pageComesTo ("DeessLite.pacing.frames().rest"); }

    // What the page drew over the next span, counted from now.
    Drawn drawnOver (std::chrono::milliseconds span)
    {
        evaluate ("DeessLite.pacing.reset(); true");
        std::this_thread::sleep_for (span);
        const auto f = evaluate ("DeessLite.pacing.frames()");
        const auto ms = static_cast<double> (f["span"]);
        Drawn d;
        d.count = static_cast<int> (f["count"]);
        d.perSecond = ms > 0 ? 1000.0 * d.count / ms : 0;
        d.restShare = ms > 0 ? static_cast<double> (f["restMs"]) / ms : 0;
        d.atOnce = static_cast<int> (f["atOnce"]);
        d.rest = static_cast<bool> (f["rest"]);
        return d;
    }

    int atOnce() { return static_cast<int> (evaluate ("DeessLite.pacing.frames().atOnce")); }

    /*  At rest, with the reports of silence coming, for 400 ms without a frame at once. What the
        opening of the window brings (its fonts, its first sizes, being shown) may still come at
        first, so it is tried a few times. */
    bool quietAtRest()
    {
        for (int tries = 0; tries < 10; ++tries)
        {
            if (! comesToRest())
                return false;
            const auto before = atOnce();
            std::this_thread::sleep_for (400ms);
            if (atOnce() == before && comesToRest())
                return true;
        }
        return false;
    }

    std::atomic<bool> loud { false };
    std::atomic<bool> running { true };
    std::thread feeder;
};

TEST_F (Pacing, ComesToRestAfterABurstAndThenDrawsTenFramesASecond)
{
    loud = true;
    std::this_thread::sleep_for (600ms);
    loud = false;
    ASSERT_TRUE (comesToRest()) << "the page never came to rest after the burst";

    // Every animation frame asked for, while the page stands at rest and silence is reported.
    evaluate ("window.__asked = 0; const ask = window.requestAnimationFrame;"
              "window.requestAnimationFrame = function (f) { window.__asked++; return ask.call(window, f); }; true");
    const auto rest = drawnOver (3s);
    const auto asked = static_cast<int> (evaluate ("window.__asked"));
    EXPECT_GE (rest.perSecond, 6.0);
    EXPECT_LE (rest.perSecond, 15.0);
    EXPECT_TRUE (rest.rest);
    EXPECT_GT (rest.restShare, 0.85);
    EXPECT_LE (asked, rest.count + 1) << "animation frames were asked for between the frames drawn";
    EXPECT_EQ (rest.atOnce, 0) << "reports of silence brought frames at once";
}

TEST_F (Pacing, MovingDrawsThirtyFramesASecond)
{
    loud = true;
    ASSERT_TRUE (pageComesTo ("DeessLite.scene.alive > 0 && DeessLite.meters.in > 0.1"));
    const auto moving = drawnOver (3s);
    EXPECT_GE (moving.perSecond, 20.0);
    EXPECT_LE (moving.perSecond, 42.0);
    EXPECT_FALSE (moving.rest);
    EXPECT_LT (moving.restShare, 0.1);
}

// At rest, each of these brings a frame at once, ahead of the rest rate's next; the reports of
// silence that keep coming in between bring none (or the page would never stand quiet). (A key comes last: the host's
// echo of the value it moved can come back changed in its last bits, and brings a frame of its own.)
TEST_F (Pacing, WhatStartsToShowBringsAFrameAtOnce)
{
    const struct
    {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        { "a resize",
          [this]
          {
              onMessageThread (
                  [this]
                  {
                      editor->setSize (810, 504);
                      return true;
                  });
          } },
        { "a report with a level", [this] { loud = true; } },
        { "a key",
          [this]
          {
              evaluate ("document.querySelector('.liteKnob').dispatchEvent("
                        "new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true })); true");
          } },
    };
    for (const auto& c : cases)
    {
        loud = false;
        ASSERT_TRUE (quietAtRest()) << c.what << ": the page never stood at rest without frames at once";
        const auto before = atOnce();
        c.act();
        EXPECT_TRUE (pageComesTo ("DeessLite.pacing.frames().atOnce > " + juce::String (before)))
            << c.what << " brought no frame at once";
    }
}
} // namespace
