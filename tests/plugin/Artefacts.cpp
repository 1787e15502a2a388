#include "Artefacts.h"

namespace qw::test
{
juce::File vst3Bundle()
{
    return juce::File (QW_VST3_BUNDLE);
}

juce::File vst3Module()
{
    return vst3Bundle()
        .getChildFile ("Contents/x86_64-linux")
        .getChildFile (vst3Bundle().getFileNameWithoutExtension() + ".so");
}

juce::File lv2Bundle()
{
    return juce::File (QW_LV2_BUNDLE);
}

juce::String lv2Uri()
{
    return QW_LV2_URI;
}

juce::File renderTool()
{
    return juce::File (QW_RENDER);
}

juce::File lv2InfoTool()
{
    return juce::File (QW_LV2INFO);
}

juce::File turtleReader()
{
    return juce::File (QW_SERDI);
}

juce::File ardourVst3Scanner()
{
    return juce::File (QW_ARDOUR_VST3_SCANNER);
}

bool renderWithEngine (const juce::File& input, const juce::File& output, int blockSize, juce::String& log)
{
    const auto run = runProgram ({ renderTool().getFullPathName(), "--quiet", "--no-align", "--bits", "32", "--block",
                                   juce::String (blockSize), input.getFullPathName(), output.getFullPathName() });
    log = run.output;
    return run.finished && run.code == 0 && output.existsAsFile();
}

} // namespace qw::test
