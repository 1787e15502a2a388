#include "EditorOnDesktop.h"

/*  The page as the plug-in's own web view shows it: its texts as written (scripts are served
    without a charset, which this web view reads as Latin-1), the standalone's relabelling, and
    the scene drawn from its layers against the same scene drawn part by part. */
namespace
{
using namespace std::chrono_literals;
using qw::test::eventually;
using qw::test::onMessageThread;

// Colours are kept as 8-bit premultiplied values: a part painted into a translucent layer and then
// laid on the picture is rounded once more than the same part painted onto the picture directly,
// so a channel may come out a few levels apart there. The page tests in Chromium allow the same.
constexpr int tolerance = 4;

class PageInWebView : public testing::TestWithParam<juce::AudioProcessor::WrapperType>,
                      protected qw::test::EditorOnDesktop
{
protected:
    void SetUp() override
    {
        open (GetParam());
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (eventually ([this] { return editor->isPageReady(); })) << "the page never said \"ready\"";
        ASSERT_TRUE (pageComesTo ("QWHost.started && document.fonts.status === 'loaded'"));
    }

    void TearDown() override { close(); }

    // A text from the page, carried back in ASCII: the web view's answers keep to it.
    juce::String text (const juce::String& expression)
    {
        return juce::URL::removeEscapeChars (evaluate ("encodeURIComponent(" + expression + ")").toString());
    }

    static juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

    bool standalone() const { return GetParam() == juce::AudioProcessor::wrapperType_Standalone; }
};

TEST_P (PageInWebView, ShowsItsTextsAsWritten)
{
    EXPECT_EQ (text ("document.querySelector('.liteSeal').textContent"), utf8 ("Lite \xc2\xb7 Free"));
    EXPECT_EQ (text ("document.getElementById('winSize').title"),
               utf8 ("Window size \xe2\x80\x94 designed at 900 \xc3\x97 560"));
    EXPECT_EQ (text ("document.querySelector('.liteName').textContent"), utf8 ("DeessDe-esser \xc2\xb7 Lite"));
    EXPECT_EQ (text ("document.title"), utf8 ("Verdigo Deess Lite \xe2\x80\x94 Quarrow"));
}

// The relabelling pattern holds a middle dot: read as Latin-1, it silently matched nothing.
TEST_P (PageInWebView, NamesTheFormatsOnlyInThePlugIn)
{
    ASSERT_TRUE (pageComesTo ("QWHost.standalone === " + juce::String (standalone() ? "true" : "false")));
    evaluate ("window.__status = [];"
              "for (const t of ['VST3 \\u00B7 AU', 'VST3 \\u00B7 Audio Unit \\u00B7 48.0 kHz']) {"
              "  const s = document.createElement('span'); s.appendChild(document.createTextNode(t));"
              "  document.querySelector('.liteFoot').appendChild(s); window.__status.push(s); } true");
    // The relabelling runs from a mutation observer, after the script that added the texts.
    if (standalone())
        EXPECT_TRUE (pageComesTo ("window.__status[0].textContent === 'Standalone'"));
    else
        std::this_thread::sleep_for (200ms);
    EXPECT_EQ (text ("window.__status[0].textContent"), standalone() ? utf8 ("Standalone") : utf8 ("VST3 \xc2\xb7 AU"));
    EXPECT_EQ (text ("window.__status[1].textContent"),
               standalone() ? utf8 ("Standalone \xc2\xb7 48.0 kHz")
                            : utf8 ("VST3 \xc2\xb7 Audio Unit \xc2\xb7 48.0 kHz"));
}

TEST_P (PageInWebView, DrawsTheSceneFromItsLayersAsItDrawsItPartByPart)
{
    ASSERT_TRUE (juce::File (QW_TWO_WAYS_SCRIPT).loadFileAsString().isNotEmpty());
    evaluate (juce::File (QW_TWO_WAYS_SCRIPT).loadFileAsString() + "\ntrue");
    const auto result = juce::JSON::parse (evaluate ("JSON.stringify(qwTwoWays(4242))").toString());
    ASSERT_TRUE (result.isObject()) << "no comparison came back";
    EXPECT_EQ ((int) result["width"], 860);
    EXPECT_EQ ((int) result["height"], 302);
    const auto* states = result["states"].getArray();
    ASSERT_TRUE (states != nullptr && states->size() == 5);
    for (const auto& s : *states)
    {
        const auto name = s["name"].toString();
        EXPECT_GT ((int) s["spread"], 200) << name << ": the picture is blank";
        EXPECT_LE ((int) s["most"], tolerance) << name;
        EXPECT_LT ((double) s["share"], 0.01) << name << ": channels more than one level apart";
    }
    EXPECT_GT ((int) (*states)[1]["whispers"], 20);
    EXPECT_GT ((double) (*states)[1]["hush"], 6.0);
    EXPECT_GT ((int) result["apart"]["most"], 4 * tolerance) << "the comparison cannot tell two frames apart";
}

INSTANTIATE_TEST_SUITE_P (Deliverables, PageInWebView,
                          testing::Values (juce::AudioProcessor::wrapperType_VST3,
                                           juce::AudioProcessor::wrapperType_Standalone),
                          [] (const testing::TestParamInfo<juce::AudioProcessor::WrapperType>& type) {
                              return type.param == juce::AudioProcessor::wrapperType_Standalone ? "Standalone" : "Vst3";
                          });
} // namespace
