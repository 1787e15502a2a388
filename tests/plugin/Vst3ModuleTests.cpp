/*
 * Opens the plug-in's VST3 module with dlopen and questions it through the SDK's interfaces,
 * comparing the answers with one table of expected classes. Loading happens once per test suite,
 * and the handle, entry flag and factory pointer are static members shared by its tests. Set-up
 * loads, enters and then takes the factory; tear-down undoes this in reverse, since the factory's
 * code lives in the module. A second fixture adds a fresh, initialised audio component for each
 * test. Two tests need no loaded factory: one lists exported symbols with nm, the other reads the
 * JSON file in the bundle.
 */
#include "Artefacts.h"

#include <gtest/gtest.h>

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/iplugincompatibility.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/common/memorystream.h>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <string>

/*  The VST3 module as a host meets it before any framework is involved: its exports, its factory
    asked through the SDK's own interfaces, and the module information file beside it. */
namespace
{
using namespace qw::test;
using Steinberg::FUnknown;
using Steinberg::IPluginFactory;
using Steinberg::IPluginFactory2;
using Steinberg::IPluginFactory3;
using Steinberg::PClassInfo;
using Steinberg::PClassInfo2;
using Steinberg::PClassInfoW;
using Steinberg::PFactoryInfo;

// The 32-character form of a class ID made of four words; each code is the number whose bytes,
// most significant first, are its characters.
std::string classIdText (std::uint32_t second)
{
    // Takes exactly four characters. Going through an 8-bit unsigned type first keeps a character
    // above 127 from spreading its sign bit over the other bytes. "Qrrw" becomes 0x51727277.
    const auto code = [] (const char* c)
    {
        return (std::uint32_t (std::uint8_t (c[0])) << 24) | (std::uint32_t (std::uint8_t (c[1])) << 16)
            | (std::uint32_t (std::uint8_t (c[2])) << 8) | std::uint32_t (std::uint8_t (c[3]));
    };
    // Only the second word varies between the module's classes; the other three are common to
    // them.
    const std::array<std::uint32_t, 4> words { 0xABCDEF01u, second, code ("Qrrw"), code ("Vdgx") };

    std::string text;
    // toHexString drops leading zeros, so each word is padded to 8 digits to keep the text at 32.
    // Without that 0x1234 would give 4 digits and not 00001234.
    for (const auto w : words)
        text += juce::String::toHexString ((juce::int64) w).paddedLeft ('0', 8).toUpperCase().toStdString();
    return text;
}

// The SDK lays a class ID's bytes out in the order of its 32-character form on this platform.
std::string classIdText (const Steinberg::TUID id)
{
    // A group size of 0 leaves out the spaces that would otherwise separate the bytes, so the
    // result compares directly with the other overload's.
    return juce::String::toHexString (id, 16, 0).toUpperCase().toStdString();
}

std::string widened (const Steinberg::char16* text)
{
    // Both types are 16-bit code units, so only the pointer's type changes. The text must end in a
    // zero, which is where the reading stops.
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)))
        .toStdString();
}

// One expected class. A row's place in the table is also the index passed to the factory, so the
// rows cannot be reordered freely.
struct ClassRow
{
    const char* category;
    // Passed to classIdText, which fills in the three shared words.
    std::uint32_t secondWord;
    // Joined by a bar as the factory gives them, and empty for a class that has none.
    const char* subCategories;
};

// The module's three classes, in the order the factory lists them.
const std::array<ClassRow, 3> classes { {
    { "Audio Module Class", 0x9182FAEBu, "Fx|Dynamics" },
    { "Component Controller Class", 0x1234ABCDu, "Fx|Dynamics" },
    { "Plugin Compatibility Class", 0xC0DEF00Du, "" },
} };

// The module opened as a host opens it: loaded, entered, and its factory taken.
class Vst3Module : public testing::Test
{
protected:
    // Does not fail by itself: each early return leaves the members showing how far loading got,
    // and SetUp turns that into a failure of the test about to run.
    static void SetUpTestSuite()
    {
        // RTLD_NOW resolves the module's functions at once, so a missing symbol shows up here and
        // not at a later call. RTLD_LOCAL keeps the module's symbols from serving libraries loaded
        // afterwards.
        handle = dlopen (vst3Module().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        const auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (handle, "GetPluginFactory"));
        // The entry function is called only when both exports were found, and the factory is not
        // asked for unless it returned true.
        if (entry == nullptr || getFactory == nullptr || ! entry (handle))
            return;
        // Set only after a successful entry, so that ModuleExit is called just for a module that
        // was entered.
        entered = true;
        factory = getFactory();
    }

    static void TearDownTestSuite()
    {
        // Releasing the factory runs code inside the module, so it has to come before both
        // ModuleExit and dlclose.
        if (factory != nullptr)
            factory->release();
        factory = nullptr;

        if (entered)
            if (const auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();
        entered = false;

        if (handle != nullptr)
            dlclose (handle);
        // The members are reset because the suite of the derived fixture runs the same set-up
        // again on the same statics. A stale pointer would let a failed second load pass SetUp.
        handle = nullptr;
    }

    // Runs before each test and checks in the order of loading, so the first failure names the
    // step that went wrong.
    void SetUp() override
    {
        ASSERT_NE (handle, nullptr) << dlerror();
        ASSERT_TRUE (entered) << "ModuleEntry was missing or refused";
        ASSERT_NE (factory, nullptr);
    }

    // Asks the factory for another of its interfaces and gives an empty pointer if it refuses. A
    // successful query has already added a reference, which owned() takes over without adding
    // another. Callers keep the result local, so it is released before the module is closed.
    template <typename Interface>
    static Steinberg::IPtr<Interface> factoryAs()
    {
        Interface* asked = nullptr;
        if (factory->queryInterface (Interface::iid, reinterpret_cast<void**> (&asked)) != Steinberg::kResultOk)
            return {};
        return Steinberg::owned (asked);
    }

    // Shared by the tests of a suite, and by this fixture and the one derived from it.
    static inline void* handle = nullptr;
    static inline bool entered = false;
    static inline IPluginFactory* factory = nullptr;
};

TEST_F (Vst3Module, ExportsTheLinuxEntryPointsOnly)
{
    // Asks for the names exactly as a host would, so a hidden or renamed function fails here.
    for (const auto* name : { "GetPluginFactory", "ModuleEntry", "ModuleExit" })
        EXPECT_NE (dlsym (handle, name), nullptr) << name;

    // The Windows entry points have their Linux counterparts instead.
    for (const auto* name : { "InitDll", "ExitDll" })
        EXPECT_EQ (dlsym (handle, name), nullptr) << name;
}

// Hosts load many plug-ins into one process: a module that exported the family's own code could
// have another plug-in's copy of it bound in its place.
TEST (PluginModules, ExportNoneOfTheFamilysOwnCode)
{
    for (const auto& module : { vst3Module(), lv2Bundle().getChildFile ("libVerdigo Deess Lite.so") })
    {
        // The dynamic table is what the loader sees. Leaving out undefined symbols drops those the
        // module merely imports, and demangling restores the namespaces the search below needs.
        const auto run = runProgram ({ "nm", "--dynamic", "--defined-only", "--demangle", module.getFullPathName() });
        ASSERT_TRUE (run.finished && run.code == 0) << run.output;
        // The space before each prefix ties it to the start of a name, which nm prints after the
        // symbol's type letter. A symbol such as foo<qw::X> therefore does not match on its
        // template argument.
        for (const auto& line : juce::StringArray::fromLines (run.output))
            for (const auto* family : { " qw::", " deess::", " DeessLitePage::" })
                EXPECT_FALSE (line.contains (family)) << module.getFileName() << ": " << line;
    }
}

TEST_F (Vst3Module, FactoryNamesQuarrowWithTheUnicodeFlagAlone)
{
    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), Steinberg::kResultOk);
    EXPECT_STREQ (info.vendor, "Quarrow");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    // Tests for equality, not for a single bit, so any further flag would fail. The number is
    // checked beside the constant to pin the value a host receives.
    EXPECT_EQ (info.flags, 16);
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
}

TEST_F (Vst3Module, FactoryAnswersEveryVersionOfItsInterface)
{
    // Each pointer returned is a temporary, so its reference is given back at the end of its line.
    EXPECT_NE (factoryAs<FUnknown>(), nullptr);
    EXPECT_NE (factoryAs<IPluginFactory>(), nullptr);
    EXPECT_NE (factoryAs<IPluginFactory2>(), nullptr);
    EXPECT_NE (factoryAs<IPluginFactory3>(), nullptr);
}

TEST_F (Vst3Module, ListsTheThreeClassesInOrderInThePlainForm)
{
    // Fatal, because the loop asks for exactly these indices.
    ASSERT_EQ (factory->countClasses(), 3);

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (classes[(size_t) i].category);
        PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (i, &info), Steinberg::kResultOk);
        EXPECT_STREQ (info.category, classes[(size_t) i].category);
        EXPECT_STREQ (info.name, "Verdigo Deess Lite");
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
        // 2147483647 is the largest signed 32-bit number; the literal pins the constant checked on
        // the line above.
        EXPECT_EQ (info.cardinality, 2147483647);
        // Both sides become 32-character text through the two overloads, so a mismatch prints as
        // readable IDs.
        EXPECT_EQ (classIdText (info.cid), classIdText (classes[(size_t) i].secondWord));
    }
}

TEST_F (Vst3Module, GivesTheSameClassesInTheExtendedForm)
{
    // Skips no class: the second interface must describe the same three rows at the same indices,
    // with vendor, versions and subcategories added.
    const auto second = factoryAs<IPluginFactory2>();
    ASSERT_NE (second, nullptr);

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (classes[(size_t) i].category);
        PClassInfo2 info;
        ASSERT_EQ (second->getClassInfo2 (i, &info), Steinberg::kResultOk);
        EXPECT_STREQ (info.category, classes[(size_t) i].category);
        EXPECT_STREQ (info.name, "Verdigo Deess Lite");
        EXPECT_STREQ (info.subCategories, classes[(size_t) i].subCategories);
        EXPECT_EQ (info.classFlags, 0u);
        EXPECT_EQ (info.cardinality, 2147483647);
        EXPECT_STREQ (info.vendor, "Quarrow");
        EXPECT_STREQ (info.version, "0.2.0");
        EXPECT_STREQ (info.sdkVersion, "VST 3.7.12");
        EXPECT_EQ (classIdText (info.cid), classIdText (classes[(size_t) i].secondWord));
    }
}

TEST_F (Vst3Module, GivesTheSameTextsWidenedInTheUnicodeForm)
{
    const auto third = factoryAs<IPluginFactory3>();
    ASSERT_NE (third, nullptr);

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (classes[(size_t) i].category);
        PClassInfoW info;
        ASSERT_EQ (third->getClassInfoUnicode (i, &info), Steinberg::kResultOk);
        // Category and subcategories stay 8-bit in this structure, so they compare directly, while
        // name, vendor and the two versions are 16-bit and go through widened().
        EXPECT_STREQ (info.category, classes[(size_t) i].category);
        EXPECT_EQ (widened (info.name), "Verdigo Deess Lite");
        EXPECT_STREQ (info.subCategories, classes[(size_t) i].subCategories);
        EXPECT_EQ (info.classFlags, 0u);
        EXPECT_EQ (info.cardinality, 2147483647);
        EXPECT_EQ (widened (info.vendor), "Quarrow");
        EXPECT_EQ (widened (info.version), "0.2.0");
        EXPECT_EQ (widened (info.sdkVersion), "VST 3.7.12");
        EXPECT_EQ (classIdText (info.cid), classIdText (classes[(size_t) i].secondWord));
    }
}

TEST_F (Vst3Module, ComponentAndControllerIdsDifferInTheSecondWordAlone)
{
    PClassInfo component, controller;
    ASSERT_EQ (factory->getClassInfo (0, &component), Steinberg::kResultOk);
    ASSERT_EQ (factory->getClassInfo (1, &controller), Steinberg::kResultOk);

    for (int byte = 0; byte < 16; ++byte)
    {
        // Bytes 4 to 7 hold the second word. All four must differ, as 91 82 FA EB and 12 34 AB CD
        // do, and the other twelve must be equal. New second words that shared a byte in the same
        // place would fail here.
        const bool inSecondWord = byte >= 4 && byte < 8;
        EXPECT_EQ (component.cid[byte] != controller.cid[byte], inSecondWord) << "byte " << byte;
    }
}

TEST_F (Vst3Module, CompatibilityClassDeclaresNoOlderClasses)
{
    PClassInfo info;
    ASSERT_EQ (factory->getClassInfo (2, &info), Steinberg::kResultOk);

    Steinberg::IPluginCompatibility* compatibility = nullptr;
    ASSERT_EQ (factory->createInstance (info.cid, Steinberg::IPluginCompatibility::iid,
                                        reinterpret_cast<void**> (&compatibility)),
               Steinberg::kResultOk);
    ASSERT_NE (compatibility, nullptr);
    // Takes over the reference that createInstance handed out, so it is released however the test
    // ends from here on.
    const auto owned = Steinberg::owned (compatibility);

    Steinberg::MemoryStream stream;
    ASSERT_EQ (compatibility->getCompatibilityJSON (&stream), Steinberg::kResultOk);
    // The stream's size limits how much is read.
    const juce::String text (juce::CharPointer_UTF8 (stream.getData()), (size_t) stream.getSize());

    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (text, parsed).wasOk()) << text;
    // Checked before the size, because a value that is not an array also reports a size of 0.
    ASSERT_TRUE (parsed.isArray()) << text;
    EXPECT_EQ (parsed.size(), 0) << text;
}

TEST_F (Vst3Module, UnknownClassIdsAreRefused)
{
    PClassInfo info;
    ASSERT_EQ (factory->getClassInfo (0, &info), Steinberg::kResultOk);
    // Flipping every bit of the last byte is certain to change it. The three real classes share
    // that byte, so the new ID cannot match any of them.
    info.cid[15] ^= 0xff;

    void* made = nullptr;
    // Any result but success will do, and the output pointer must still be null.
    EXPECT_NE (factory->createInstance (info.cid, FUnknown::iid, &made), Steinberg::kResultOk);
    EXPECT_EQ (made, nullptr);
}

// The audio component made by the factory, as a host makes it before connecting its controller.
class Vst3Component : public Vst3Module
{
protected:
    void SetUp() override
    {
        Vst3Module::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is looked for
        // here before the factory is used.
        ASSERT_FALSE (HasFatalFailure());

        PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (0, &info), Steinberg::kResultOk);
        Steinberg::Vst::IComponent* made = nullptr;
        ASSERT_EQ (
            factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, reinterpret_cast<void**> (&made)),
            Steinberg::kResultOk);
        ASSERT_NE (made, nullptr);
        // Adopts the reference already held. From here the member owns the component.
        component = Steinberg::owned (made);
        // The component must accept being initialised without a host context.
        ASSERT_EQ (component->initialize (nullptr), Steinberg::kResultOk);
        initialised = true;
    }

    // Runs even when SetUp failed partway, hence the flag: terminate is called only after a
    // successful initialize. The component is then let go, while the module is still loaded.
    void TearDown() override
    {
        if (initialised)
            component->terminate();
        component = nullptr;
    }

    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    bool initialised = false;
};

TEST_F (Vst3Component, NamesTheControllerClass)
{
    Steinberg::TUID controller {};
    ASSERT_EQ (component->getControllerClassId (controller), Steinberg::kResultOk);
    // Row 1 is the controller, so the ID the component hands out must be the one the factory lists
    // there.
    EXPECT_EQ (classIdText (controller), classIdText (classes[1].secondWord));
}

TEST_F (Vst3Component, HasNoEventBusesInEitherDirection)
{
    using namespace Steinberg::Vst;
    EXPECT_EQ (component->getBusCount (kEvent, kInput), 0);
    EXPECT_EQ (component->getBusCount (kEvent, kOutput), 0);
}

TEST_F (Vst3Component, HasOneStereoMainBusEachWayActiveFromTheStart)
{
    using namespace Steinberg::Vst;
    ASSERT_EQ (component->getBusCount (kAudio, kInput), 1);
    ASSERT_EQ (component->getBusCount (kAudio, kOutput), 1);

    // Pairs each direction with its expected bus name, so both sides go through the same checks.
    for (const auto& [direction, name] : { std::pair { kInput, "Input" }, std::pair { kOutput, "Output" } })
    {
        SCOPED_TRACE (name);
        BusInfo bus {};
        ASSERT_EQ (component->getBusInfo (kAudio, direction, 0, bus), Steinberg::kResultOk);
        EXPECT_EQ (bus.channelCount, 2);
        EXPECT_EQ (bus.busType, kMain);
        EXPECT_EQ (widened (bus.name), name);
        // Tests the one bit and leaves the bus's other flags open.
        EXPECT_NE (bus.flags & BusInfo::kDefaultActive, 0u);
    }

    // Asks the component for its processing interface; the pointer is null if it has none.
    const auto processor = Steinberg::FUnknownPtr<IAudioProcessor> (component);
    ASSERT_NE (processor, nullptr);
    // Both start as an arrangement with no speakers, so a call that wrote nothing could not be
    // taken for stereo.
    SpeakerArrangement in = 0, out = 0;
    ASSERT_EQ (processor->getBusArrangement (kInput, 0, in), Steinberg::kResultOk);
    ASSERT_EQ (processor->getBusArrangement (kOutput, 0, out), Steinberg::kResultOk);
    EXPECT_EQ (in, SpeakerArr::kStereo);
    EXPECT_EQ (out, SpeakerArr::kStereo);
}

// Steinberg's validator refuses a program list whose program has no name, and the framework
// publishes a list for the one program.
TEST_F (Vst3Component, ListsItsOneProgramByName)
{
    using namespace Steinberg::Vst;
    const auto units = Steinberg::FUnknownPtr<IUnitInfo> (component);
    ASSERT_NE (units, nullptr);
    ASSERT_EQ (units->getProgramListCount(), 1);

    ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    // Fatal, since the name of program 0 is asked for next.
    ASSERT_EQ (list.programCount, 1);

    String128 name {};
    // The list is addressed by the ID it reported, not by its index, while the program is
    // addressed by index.
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    EXPECT_EQ (widened (name), "Default");
}

// The module information file that hosts read instead of loading the module.
TEST (Vst3ModuleInformation, DescribesTheSameFactoryAndClasses)
{
    // The path is relative to the bundle, and the module itself is not opened in this test.
    const auto file = vst3Bundle().getChildFile ("Contents/Resources/moduleinfo.json");
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

    // The SDK writes it with trailing commas, which the framework's reader accepts.
    juce::var info;
    ASSERT_TRUE (juce::JSON::parse (file.loadFileAsString(), info).wasOk());

    EXPECT_EQ (info["Name"].toString(), "Verdigo Deess Lite");
    EXPECT_EQ (info["Version"].toString(), "0.2.0");
    const auto factoryInfo = info["Factory Info"];
    EXPECT_EQ (factoryInfo["Vendor"].toString(), "Quarrow");
    EXPECT_EQ (factoryInfo["URL"].toString(), "");
    EXPECT_EQ (factoryInfo["E-Mail"].toString(), "");
    // Mirrors the factory flags tested above: Unicode is set and the other two are not.
    EXPECT_TRUE ((bool) factoryInfo["Flags"]["Unicode"]);
    EXPECT_FALSE ((bool) factoryInfo["Flags"]["Classes Discardable"]);
    EXPECT_FALSE ((bool) factoryInfo["Flags"]["Component Non Discardable"]);

    const auto* listed = info["Classes"].getArray();
    ASSERT_NE (listed, nullptr);
    ASSERT_EQ (listed->size(), 3);
    // The file must list the classes in the factory's order, so one index serves for both the
    // table and the array.
    for (int i = 0; i < 3; ++i)
    {
        const auto& row = classes[(size_t) i];
        const auto& entry = listed->getReference (i);
        SCOPED_TRACE (row.category);
        // The file writes a class ID in the 32-character form, so no conversion of bytes is
        // needed.
        EXPECT_EQ (entry["CID"].toString().toStdString(), classIdText (row.secondWord));
        EXPECT_EQ (entry["Category"].toString(), row.category);
        EXPECT_EQ (entry["Name"].toString(), "Verdigo Deess Lite");
        EXPECT_EQ (entry["Vendor"].toString(), "Quarrow");
        EXPECT_EQ (entry["Version"].toString(), "0.2.0");
        EXPECT_EQ (entry["SDKVersion"].toString(), "VST 3.7.12");
        EXPECT_EQ ((int) entry["Class Flags"], 0);
        EXPECT_EQ ((int) entry["Cardinality"], 2147483647);

        // The file holds subcategories as a list, where the factory gives one text. Joining them
        // with a bar turns Fx and Dynamics into "Fx|Dynamics". A class without a list leaves this
        // empty, which matches the third row.
        juce::StringArray subCategories;
        if (const auto* names = entry["Sub Categories"].getArray())
            for (const auto& name : *names)
                subCategories.add (name.toString());
        EXPECT_EQ (subCategories.joinIntoString ("|"), row.subCategories);
    }
}
} // namespace
