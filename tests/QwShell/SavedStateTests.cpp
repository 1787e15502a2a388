/*
 * Checks how a plug-in's state becomes bytes and comes back, first with the byte functions alone
 * and then through a ShellProcessor's save and load calls. A block is four magic bytes, a
 * little-endian length, the XML text and a closing zero. The helpers build such a block from an
 * XmlElement or from raw text, and some tests then damage it before it is read or loaded. After a
 * load the tests compare parameter values, UI text, zoom, the load count and what the test engine
 * recorded, so that a refused block can be told from an accepted one. Several tests save again
 * after a load, because a saved state has to load back to itself.
 */
#include "TestShell.h"

#include <QwShell/SavedState.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
using namespace qw::test;

// Goes through the real writer, so the tests built on it follow the production layout instead of a
// second copy of it.
juce::MemoryBlock bytesOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    qw::writeStateBytes (xml, block);
    return block;
}

// A state block around text byte for byte, for damage the framework's writer cannot make.
juce::MemoryBlock bytesOfText (const char* text)
{
    juce::MemoryBlock block;
    // This counts bytes, not characters, and leaves out the closing zero, which is what the length
    // field has to hold.
    const auto length = static_cast<juce::uint32> (std::strlen (text));
    // Both header numbers are put in little-endian order before their raw memory is appended, so
    // the block is the same on a big-endian machine.
    const auto magic = juce::ByteOrder::swapIfBigEndian (qw::stateMagic);
    const auto lengthLE = juce::ByteOrder::swapIfBigEndian (length);
    block.append (&magic, 4);
    block.append (&lengthLE, 4);
    // The extra byte is the text's own terminator. "not a document" has 14 bytes, so its length
    // field says 14 and the block is 8 + 14 + 1 = 23 bytes long.
    block.append (text, length + 1);
    return block;
}

// Reads bytes 4 to 7, right after the magic, so the block must hold at least 8 bytes.
juce::uint32 lengthField (const juce::MemoryBlock& block)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4);
}

// Overwrites the field in place and leaves the block's size alone, which lets a test make the
// stated length disagree with the bytes that are there.
void setLengthField (juce::MemoryBlock& block, juce::uint32 length)
{
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    // The low byte goes first: 100000 is 0x000186a0 and is stored as a0 86 01 00.
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<juce::uint8> (length >> (8 * i));
}

// Trusts the length field for the number of bytes to decode, so it suits undamaged blocks only.
juce::String xmlTextOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8,
                                   static_cast<int> (lengthField (block)));
}

juce::XmlElement sampleXml()
{
    juce::XmlElement xml ("QWPLUGIN");
    // The line break, ampersand, angle brackets and quotes all need escaping in an attribute. The
    // break also matters for the layout test, which allows no raw line end in the text.
    xml.setAttribute ("ui", "line one\nline two & <three> \"four\"");
    // A single parameter is listed, so a load of this document also shows what happens to the
    // parameters a state lacks.
    auto* param = xml.createNewChildElement ("PARAM");
    param->setAttribute ("id", "freq");
    param->setAttribute ("value", 9000.0);
    return xml;
}

TEST (StateBytes, LayOutMagicLengthSingleLineXmlAndZero)
{
    const auto block = bytesOf (sampleXml());
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    const auto size = block.getSize();

    // The checks below index the bytes directly, so the test stops here if there is no more than
    // the header and the zero.
    ASSERT_GT (size, 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // Nine bytes are not text: four of magic, four of length and the zero at the end.
    EXPECT_EQ (lengthField (block), size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const auto text = xmlTextOf (block);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // sizeInBytes counts the terminator, hence the minus one. Encoding the decoded text again must
    // give the same number of bytes as the length field states.
    EXPECT_EQ (juce::CharPointer_UTF8 (text.toRawUTF8()).sizeInBytes() - 1, size - 9);
}

TEST (StateBytes, ReadBackTheSameDocument)
{
    const auto original = sampleXml();
    const auto block = bytesOf (original);
    const auto read = qw::readStateBytes (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (read, nullptr);
    // The false makes the order of attributes count as well, so the comparison is the strict one.
    EXPECT_TRUE (read->isEquivalentTo (&original, false));
}

// The whole text is present and only the stated length is too large. The reader has to limit the
// length to the bytes it was given and still find the document; a block whose text is really cut
// off is one of the damaged cases below.
TEST (StateBytes, ALengthBeyondTheBytesReadsOnlyWhatIsThere)
{
    auto block = bytesOf (sampleXml());
    setLengthField (block, 100000);
    const auto read = qw::readStateBytes (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (read, nullptr);
    EXPECT_TRUE (read->hasTagName ("QWPLUGIN"));
}

// Each value names one way to spoil a block; damaged() carries it out.
enum class Damage
{
    zeroLength,
    topBitLength,
    wrongMagic,
    headerOnly,
    truncated,
    notXml,
    brokenUtf8,
    loopingInstruction,
    empty
};

// The name is used twice, as the printed form of the case and as the suffix of the test's name. It
// must therefore be unique in the list and hold just letters, digits and underscores.
struct DamageCase
{
    const char* name;
    Damage damage;
};

// Without this operator GoogleTest would print the raw bytes of the struct in a failure message.
std::ostream& operator<< (std::ostream& out, const DamageCase& c)
{
    return out << c.name;
}

// Starts from a good block and, for most cases, changes one thing in it, so a refusal can be
// traced to that one change. The last three text cases replace the block altogether.
juce::MemoryBlock damaged (Damage damage)
{
    auto block = bytesOf (sampleXml());
    // This pointer belongs to the storage as it is now. Resizing or assigning the block may move
    // the storage, so it must not be used after either.
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    switch (damage)
    {
        case Damage::zeroLength:
            setLengthField (block, 0);
            break;
        case Damage::topBitLength:
            // The true length stays in the lower bits. With the top bit set the field is above two
            // thousand million when unsigned, and negative when taken as a signed 32-bit number.
            setLengthField (block, 0x80000000u | lengthField (block));
            break;
        case Damage::wrongMagic:
            // The last magic byte is 0x21 in a good block; the other three stay right, so a reader
            // that compared fewer than four bytes would be caught.
            bytes[3] = 0x22;
            break;
        case Damage::headerOnly:
            // Magic and length survive, and the length still promises text that is no longer
            // there.
            block.setSize (8);
            break;
        case Damage::truncated:
            // The cut falls inside the XML text, so the header is intact but the root element is
            // not closed.
            block.setSize (block.getSize() / 2);
            break;
        case Damage::notXml:
            block = bytesOfText ("not a document");
            break;
        // The byte 0xcb opens a two-byte sequence, but a quote stands where its second byte
        // belongs.
        case Damage::brokenUtf8:
            // Broken UTF-8 is no document: the framework's XML parser reads past the end of such text.
            block = bytesOfText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><QWPLUGIN ui=\"\xcb\"/>");
            break;
        // The backslash in the literal keeps two question marks and a bracket from being read as a
        // trigraph. It does not become part of the text.
        case Damage::loopingInstruction:
            // The framework's XML parser never returns from a processing instruction that text
            // follows inside an element.
            block = bytesOfText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><QWPLUGIN><?\?>?</QWPLUGIN>");
            break;
        case Damage::empty:
            // With a size of 0 not even the magic may be read.
            block.setSize (0);
            break;
    }
    return block;
}

// Both tests below run over the same list, so each kind of damage is tried on the byte reader
// alone and on a whole processor.
class DamagedState : public testing::TestWithParam<DamageCase>
{
};

TEST_P (DamagedState, GivesNoDocument)
{
    const auto block = damaged (GetParam().damage);
    EXPECT_EQ (qw::readStateBytes (block.getData(), static_cast<int> (block.getSize())), nullptr);
}

TEST_P (DamagedState, LeavesTheProcessorAsItWas)
{
    qw::ShellProcessor processor (shellDefinition());
    // Value, text and zoom are all moved off their defaults first, so a load that reset them
    // before it refused the block would show.
    setValue (processor, "freq", 9000.0f);
    processor.setUiText ("kept");
    processor.setWindowScale (1.25);

    const auto block = damaged (GetParam().damage);
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    EXPECT_FLOAT_EQ (valueOf (processor, "freq"), 9000.0f);
    EXPECT_EQ (processor.getUiText(), "kept");
    EXPECT_EQ (processor.getWindowScale(), 1.25);
    // Both counts at zero mean the block was turned down before it counted as a load and before
    // the engine was handed any text.
    EXPECT_EQ (processor.getStateLoadCount(), 0);
    EXPECT_EQ (engineOf (processor).loadCalls, 0);
}

// Every value of Damage has an entry here. A new kind needs one too, besides its case in
// damaged(), or it is not tested.
INSTANTIATE_TEST_SUITE_P (
    Bytes, DamagedState,
    testing::Values (DamageCase { "zero_length", Damage::zeroLength },
                     DamageCase { "top_bit_length", Damage::topBitLength },
                     DamageCase { "wrong_magic", Damage::wrongMagic }, DamageCase { "header_only", Damage::headerOnly },
                     DamageCase { "truncated", Damage::truncated }, DamageCase { "not_xml", Damage::notXml },
                     DamageCase { "broken_utf8", Damage::brokenUtf8 },
                     DamageCase { "looping_instruction", Damage::loopingInstruction },
                     DamageCase { "empty", Damage::empty }),
    [] (const testing::TestParamInfo<DamageCase>& test) { return std::string (test.param.name); });

juce::MemoryBlock savedState (qw::ShellProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Hands over the block as a host would, as a plain pointer with an int size.
void load (qw::ShellProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

TEST (ShellState, RoundTripRestoresValuesUiTextAndZoom)
{
    // The text mixes quotes, a line break, markup characters and a two-byte UTF-8 letter, so both
    // the escaping and the encoding have to survive the trip.
    const auto ui = juce::String::fromUTF8 ("{\"page\":1,\n\"note\":\"a<b & \xc3\xa9\"}");

    qw::ShellProcessor source (shellDefinition());
    setValue (source, "freq", 9000.0f);
    setValue (source, "thr", -30.0f);
    setValue (source, "look", 7.5f);
    setValue (source, "rel", 250.0f);
    setValue (source, "mode", 2.0f);
    setValue (source, "bypass", 1.0f);
    source.setUiText (ui);
    source.setWindowScale (1.1);
    // The engine's text travels with the state: what the source engine gives as savedText must
    // arrive in the target engine as loadedText.
    engineOf (source).savedText = "engine says hello";

    const auto saved = savedState (source);
    // The target is compared with what the source itself reports, so any rounding when the values
    // were set does not count as an error of the state.
    const auto expectedValues = source.getCurrentValues();

    qw::ShellProcessor target (shellDefinition());
    load (target, saved);

    const auto values = target.getCurrentValues();
    ASSERT_EQ (values.size(), expectedValues.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_FLOAT_EQ (values[i], expectedValues[i]) << "row " << i;
    // Three values are also checked against the numbers set above; otherwise two processors left
    // at their defaults would agree just as well.
    EXPECT_FLOAT_EQ (values[freqRow], 9000.0f);
    EXPECT_EQ (values[modeRow], 2.0f);
    EXPECT_EQ (values[bypassRow], 1.0f);
    EXPECT_EQ (target.getUiText(), ui);
    // The comparison is exact although 1.1 has no exact binary form, so the written text must
    // carry enough digits to give the same double back.
    EXPECT_EQ (target.getWindowScale(), 1.1);
    EXPECT_EQ (engineOf (target).loadedText, "engine says hello");
    EXPECT_EQ (target.getStateLoadCount(), 1);
}

TEST (ShellState, WritesParametersInListOrderInTheirOwnUnits)
{
    qw::ShellProcessor processor (shellDefinition());
    setValue (processor, "freq", 9000.0f);

    const auto saved = savedState (processor);
    const auto xml = qw::readStateBytes (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("QWPLUGIN"));
    EXPECT_TRUE (xml->hasAttribute ("ui"));
    EXPECT_TRUE (xml->hasAttribute ("eng"));
    // No zoom was set on this processor, and then the attribute is left out. The ui attribute is
    // written even though no text was set.
    EXPECT_FALSE (xml->hasAttribute ("winScale"));

    const juce::StringArray ids { "freq", "thr", "look", "rel", "mode", "bypass" };
    ASSERT_EQ (xml->getNumChildElements(), ids.size());
    for (int i = 0; i < ids.size(); ++i)
    {
        const auto* param = xml->getChildElement (i);
        EXPECT_TRUE (param->hasTagName ("PARAM"));
        EXPECT_EQ (param->getStringAttribute ("id"), ids[i]);
    }
    // Values are stored in the row's own unit and not as a position from 0 to 1. The second of
    // three choices is therefore written as 1.0, where its position would be 0.5.
    EXPECT_FLOAT_EQ (static_cast<float> (xml->getChildElement (0)->getDoubleAttribute ("value")), 9000.0f);
    EXPECT_FLOAT_EQ (static_cast<float> (xml->getChildElement (1)->getDoubleAttribute ("value")), -14.0f);
    EXPECT_EQ (xml->getChildElement (4)->getDoubleAttribute ("value"), 1.0);
}

// Keeps out saves after a load that listed the parameters out of the settings' order: the framework
// appends an entry for a parameter the loaded state lacked and keeps a loaded state's own order.
TEST (ShellState, ASaveAfterALoadListsTheParametersInListOrder)
{
    const juce::StringArray ids { "freq", "thr", "look", "rel", "mode", "bypass" };
    // The four loads leave out one parameter, give just the last one, reverse the whole list and
    // give none at all.
    for (const auto* loaded : { "freq look rel mode bypass", "bypass", "bypass mode rel look thr freq", "" })
    {
        qw::ShellProcessor processor (shellDefinition());
        juce::XmlElement xml ("QWPLUGIN");
        for (const auto& id : juce::StringArray::fromTokens (loaded, false))
        {
            auto* param = xml.createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            // Each value is the one the processor already has, so the load can disturb the order
            // but not the values.
            param->setAttribute ("value", valueOf (processor, id));
        }
        load (processor, bytesOf (xml));
        // A refused load would leave the order untouched and let the check below pass without
        // testing anything.
        ASSERT_EQ (processor.getStateLoadCount(), 1) << loaded;

        const auto block = savedState (processor);
        const auto saved = qw::readStateBytes (block.getData(), static_cast<int> (block.getSize()));
        ASSERT_NE (saved, nullptr);
        juce::StringArray order;
        for (const auto* param : saved->getChildIterator())
            order.add (param->getStringAttribute ("id"));
        EXPECT_EQ (order, ids) << "loaded: \"" << loaded << "\", saved: " << order.joinIntoString (" ");
    }
}

TEST (ShellState, WithoutZoomLeavesTheZoomAlone)
{
    qw::ShellProcessor source (shellDefinition());
    const auto saved = savedState (source);

    qw::ShellProcessor target (shellDefinition());
    target.setWindowScale (1.5);
    load (target, saved);

    EXPECT_EQ (target.getWindowScale(), 1.5);
    EXPECT_EQ (target.getStateLoadCount(), 1);
}

// A stated zoom of 0 is taken over, unlike a missing one, which leaves the old zoom. Since 0
// stands for no zoom set, the next save leaves the attribute out.
TEST (ShellState, AZoomOfZeroIsNotWritten)
{
    juce::XmlElement xml ("QWPLUGIN");
    xml.setAttribute ("winScale", 0.0);

    qw::ShellProcessor processor (shellDefinition());
    processor.setWindowScale (1.5);
    load (processor, bytesOf (xml));
    EXPECT_EQ (processor.getWindowScale(), 0.0);

    const auto saved = savedState (processor);
    const auto written = qw::readStateBytes (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (written, nullptr);
    EXPECT_FALSE (written->hasAttribute ("winScale"));
}

// A missing ui or eng attribute counts as empty text and replaces what was there, while a missing
// zoom changes nothing. The engine's load is called even when there is no text for it, so it can
// drop its old content.
TEST (ShellState, MissingAttributesEmptyTheUiTextAndTheEngineText)
{
    juce::XmlElement xml ("QWPLUGIN");
    auto* param = xml.createNewChildElement ("PARAM");
    param->setAttribute ("id", "thr");
    param->setAttribute ("value", -42.0);

    qw::ShellProcessor target (shellDefinition());
    target.setUiText ("old page text");
    target.setWindowScale (2.0);
    load (target, bytesOf (xml));

    EXPECT_EQ (target.getUiText(), "");
    EXPECT_EQ (target.getWindowScale(), 2.0);
    EXPECT_EQ (engineOf (target).loadCalls, 1);
    EXPECT_EQ (engineOf (target).loadedText, "");
    EXPECT_FLOAT_EQ (valueOf (target, "thr"), -42.0f);
    EXPECT_EQ (target.getStateLoadCount(), 1);
}

TEST (ShellState, AnotherRootChangesNothing)
{
    qw::ShellProcessor source (shellDefinition());
    setValue (source, "thr", -50.0f);
    source.setUiText ("theirs");
    const auto saved = savedState (source);
    auto xml = qw::readStateBytes (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    // The state is valid in every other respect, so the root's name alone decides that it is
    // refused.
    xml->setTagName ("OTHERPLUGIN");

    qw::ShellProcessor target (shellDefinition());
    target.setUiText ("mine");
    load (target, bytesOf (*xml));

    // The default of -14 still stands, not the -50 of the foreign state.
    EXPECT_FLOAT_EQ (valueOf (target, "thr"), -14.0f);
    EXPECT_EQ (target.getUiText(), "mine");
    EXPECT_EQ (target.getStateLoadCount(), 0);
    EXPECT_EQ (engineOf (target).loadCalls, 0);
}

TEST (ShellState, LongUiTextIsCutToItsFirst8000Characters)
{
    juce::String ui;
    for (int i = 0; i < 12000; ++i)
        ui += juce::String::charToString (static_cast<juce::juce_wchar> ('a' + i % 26));

    juce::XmlElement xml ("QWPLUGIN");
    xml.setAttribute ("ui", ui);

    qw::ShellProcessor target (shellDefinition());
    load (target, bytesOf (xml));
    EXPECT_EQ (target.getUiText().length(), 8000);
    // The content shows which end was cut. The last 8000 of 12000 characters would begin at index
    // 4000, which is a "w" (4000 % 26 = 22), not the "a" expected here.
    EXPECT_EQ (target.getUiText(), ui.substring (0, 8000));

    // The same limit holds when the text is set directly, here with 24000 characters.
    target.setUiText (ui + ui);
    EXPECT_EQ (target.getUiText(), ui.substring (0, 8000));
}
// Keeps out a state whose "nan" or "inf" values stayed in the tree and went through an undefined
// conversion at the next save.
TEST (ShellState, ValuesThatAreNoNumbersGiveWayToTheDefaults)
{
    // The frequency is moved off its default so that falling back to the default can be told from
    // keeping the old value. The zoom behaves the other way: an infinite one is ignored and the
    // old 1.25 stays.
    qw::ShellProcessor processor (shellDefinition());
    setValue (processor, "freq", 9000.0f);
    processor.setWindowScale (1.25);

    auto xml = sampleXml();
    xml.getChildElement (0)->setAttribute ("value", "nan");
    auto* thr = xml.createNewChildElement ("PARAM");
    thr->setAttribute ("id", "thr");
    thr->setAttribute ("value", "-inf");
    xml.setAttribute ("winScale", "inf");
    load (processor, bytesOf (xml));

    EXPECT_EQ (processor.getStateLoadCount(), 1);
    EXPECT_EQ (processor.getWindowScale(), 1.25);
    for (const auto* id : { "freq", "thr" })
    {
        const auto* parameter = processor.getParameterState().getParameter (id);
        ASSERT_NE (parameter, nullptr);
        // getDefaultValue gives a position from 0 to 1, so it is converted to the row's unit
        // before the comparison.
        EXPECT_FLOAT_EQ (valueOf (processor, id), parameter->convertFrom0to1 (parameter->getDefaultValue())) << id;
    }

    const auto block = savedState (processor);
    const auto saved = qw::readStateBytes (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (saved, nullptr);
    for (const auto* param : saved->getChildIterator())
        EXPECT_TRUE (std::isfinite (param->getDoubleAttribute ("value"))) << param->getStringAttribute ("id");
}
// Keeps out saves that wrote a loaded value the parameter had clamped, or no value at all for a
// parameter the loaded state lacked, so that a saved state did not load back to itself.
TEST (ShellState, ASaveAfterALoadHoldsTheParametersOwnValues)
{
    qw::ShellProcessor processor (shellDefinition());
    // The threshold is missing from the document loaded below, so it stands for the parameters a
    // state lacks.
    setValue (processor, "thr", -30.0f);

    auto xml = sampleXml();
    // Far above the frequency's range, so the parameter has to clamp it, and the save must hold
    // the clamped value instead of this one.
    xml.getChildElement (0)->setAttribute ("value", 1.0e9);
    load (processor, bytesOf (xml));
    ASSERT_EQ (processor.getStateLoadCount(), 1);

    const auto block = savedState (processor);
    const auto saved = qw::readStateBytes (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (saved, nullptr);
    for (const auto& row : processor.getDefinition().settings)
    {
        const auto* param = saved->getChildByAttribute ("id", row.id);
        ASSERT_NE (param, nullptr) << row.id;
        ASSERT_TRUE (param->hasAttribute ("value")) << row.id;
        EXPECT_FLOAT_EQ ((float) param->getDoubleAttribute ("value"), valueOf (processor, row.id)) << row.id;
    }

    load (processor, block);
    // The blocks are compared byte for byte, so the order and the number format have to be stable
    // too, not just the values.
    EXPECT_EQ (savedState (processor), block);
}
// Keeps out a state whose attributes came twice: the shell read and wrote the first, the save let
// the second win, and the saved state did not load back to itself.
TEST (ShellState, AttributesGivenTwiceCountOnceAndTheFirstHolds)
{
    // The block is made from raw text because an XmlElement replaces an attribute that is set
    // again and so cannot hold one twice. If the second id counted, the value would go to the
    // frequency instead of the threshold.
    qw::ShellProcessor processor (shellDefinition());
    load (processor,
          bytesOfText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QWPLUGIN ui=\"first\" winScale=\"1.25\" "
                       "ui=\"second\" winScale=\"1x.5\"><PARAM id=\"thr\" value=\"-30\" value=\"-20\" "
                       "id=\"freq\"/></QWPLUGIN>"));
    ASSERT_EQ (processor.getStateLoadCount(), 1);
    EXPECT_EQ (processor.getUiText(), "first");
    EXPECT_EQ (processor.getWindowScale(), 1.25);
    EXPECT_FLOAT_EQ (valueOf (processor, "thr"), -30.0f);

    const auto block = savedState (processor);
    const auto saved = qw::readStateBytes (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("ui"), "first");
    EXPECT_EQ (saved->getDoubleAttribute ("winScale"), 1.25);

    // Loading the processor's own save and saving again must give identical bytes, which fails if
    // the first and the second value of an attribute win at different stages.
    load (processor, block);
    EXPECT_EQ (savedState (processor), block);
}
} // namespace
