/*
 * Checks that the web page embedded in the Lite product is complete, equal to its source files and
 * served under the right paths. The table of page files drives the first tests. The fixture reads
 * a resource two ways, straight from the product's lookup functions and through qw::serveResource,
 * and the tests compare the two. A second table runs unusual request paths, and the later tests
 * pin down how the lookup by resource name treats unknown names and names with equal hashes.
 */
#include <QwShell/PageResources.h>
#include <deess-lite/Plugin.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace
{
// The generator's lookup hash: 31 * hash + byte, the byte taken as signed, 32 bits wrapping.
std::uint32_t nameHash (const char* name)
{
    std::uint32_t hash = 0;
    // Going through signed char gives the same hash whether or not the platform's plain char is
    // signed. A byte of 0xFF is added as 0xFFFFFFFF, which is minus one in 32-bit wrapping
    // arithmetic.
    for (; *name != 0; ++name)
        hash = 31u * hash + static_cast<std::uint32_t> (static_cast<std::int32_t> (static_cast<signed char> (*name)));
    return hash;
}

struct PageFile
{
    const char* resourceName;
    const char* fileName;
    const char* mimeType;
    const char* folder; // where the source lies, under the project
};

// The order matters: HoldsTheFifteenFilesInOrder compares entry i with the product's resource list
// at i. A new page file needs a row here at the matching place, and the count of 15 in that test
// raised.
const PageFile pageFiles[] = {
    { "Italianan400_woff2", "Italiana-n400.woff2", "font/woff2", "deess-lite/fonts" },
    { "Montserratn400_woff2", "Montserrat-n400.woff2", "font/woff2", "deess-lite/fonts" },
    { "Montserratn500_woff2", "Montserrat-n500.woff2", "font/woff2", "deess-lite/fonts" },
    { "Montserratn600_woff2", "Montserrat-n600.woff2", "font/woff2", "deess-lite/fonts" },
    { "deessdsp_js", "deess-dsp.js", "text/javascript", "deess-lite" },
    { "deesslite_css", "deess-lite.css", "text/css", "deess-lite" },
    { "deesslite_js", "deess-lite.js", "text/javascript", "deess-lite" },
    { "index_html", "index.html", "text/html", "deess-lite" },
    { "verdigoaudio_js", "verdigo-audio.js", "text/javascript", "Shared/web" },
    { "verdigoworklet_js", "verdigo-worklet.js", "text/javascript", "Shared/web" },
    { "verdigo_js", "verdigo.js", "text/javascript", "Shared/web" },
    { "qwhost_js", "qw-host.js", "text/javascript", "Shared/web" },
    { "qwlite_css", "qw-lite.css", "text/css", "Shared/web" },
    { "qwlite_js", "qw-lite.js", "text/javascript", "Shared/web" },
    { "qwwindow_js", "qw-window.js", "text/javascript", "Shared/web" },
};

class DeessLitePage : public testing::Test
{
protected:
    // A missing resource comes back as an empty block, so two missing ones compare equal.
    // HoldsTheFifteenFilesInOrder therefore checks separately that each listed resource has a size
    // above zero.
    juce::MemoryBlock bytesOf (const char* resourceName) const
    {
        int size = 0;
        const auto* data = product.getNamedResource (resourceName, size);
        return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
    }

    juce::MemoryBlock served (const juce::String& path) const
    {
        const auto resource = qw::serveResource (product, path);
        return resource.has_value() ? juce::MemoryBlock (resource->data.data(), resource->data.size())
                                    : juce::MemoryBlock();
    }

    // The word "none" matches no type in the tables, so a file that isn't served fails the type
    // comparison even where its bytes are compared as empty blocks.
    juce::String servedType (const juce::String& path) const
    {
        const auto resource = qw::serveResource (product, path);
        return resource.has_value() ? resource->mimeType : juce::String ("none");
    }

    const qw::PluginDefinition product = deess::lite::definition();
};

TEST_F (DeessLitePage, HoldsTheFifteenFilesInOrder)
{
    // This has to stop the test on failure, because the loop below reads the product's list up to
    // index 14.
    ASSERT_EQ (product.namedResourceCount, 15);
    for (int i = 0; i < 15; ++i)
    {
        const auto& file = pageFiles[i];
        EXPECT_STREQ (product.namedResourceList[i], file.resourceName);
        EXPECT_STREQ (product.getNamedResourceOriginalFilename (file.resourceName), file.fileName);
        EXPECT_GT (bytesOf (file.resourceName).getSize(), 0u) << file.resourceName;
    }
}

TEST_F (DeessLitePage, EmbedsTheSourceFilesUnchanged)
{
    // juce::File expects an absolute path, so the macro must expand to one. The folders in the
    // table are resolved beneath it.
    const juce::File project (QW_SOURCE_DIR);
    for (const auto& file : pageFiles)
    {
        juce::MemoryBlock source;
        ASSERT_TRUE (project.getChildFile (file.folder).getChildFile (file.fileName).loadFileAsData (source))
            << file.fileName;
        // Compares size and content, so even a changed line ending in the embedded copy fails.
        EXPECT_TRUE (bytesOf (file.resourceName) == source) << file.fileName;
    }
}

TEST_F (DeessLitePage, ServesEveryFileByItsNameWithItsType)
{
    for (const auto& file : pageFiles)
    {
        const auto path = juce::String ("/") + file.fileName;
        EXPECT_EQ (servedType (path), juce::String (file.mimeType)) << path;
        EXPECT_TRUE (served (path) == bytesOf (file.resourceName)) << path;
    }
}

struct RequestCase
{
    const char* name;
    const char* path;
    const char* resourceName; // nullptr: not found
    const char* mimeType;
};

std::ostream& operator<< (std::ostream& out, const RequestCase& c)
{
    return out << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class Requests : public DeessLitePage, public testing::WithParamInterface<RequestCase>
{
};

TEST_P (Requests, AreServedByTheirLastSegment)
{
    const auto& c = GetParam();
    const auto resource = qw::serveResource (product, c.path);
    // Stops on a mismatch in either direction, so beyond the early return below the resource can
    // be dereferenced and the expected strings are not null.
    ASSERT_EQ (resource.has_value(), c.resourceName != nullptr);
    if (c.resourceName == nullptr)
        return;

    EXPECT_EQ (resource->mimeType, juce::String (c.mimeType));
    EXPECT_TRUE (served (c.path) == bytesOf (c.resourceName));
}

// The query is cut off and only what follows the last slash counts. "/fonts/Italiana-n400.woff2"
// is looked up as "Italiana-n400.woff2", "/fonts/" leaves nothing and gets the index page, and
// "/index.html/x" asks for "x", which doesn't exist. Names are case-sensitive, and a resource name
// such as "index_html" is not a valid path.
INSTANTIATE_TEST_SUITE_P (
    PageResources, Requests,
    testing::Values (RequestCase { "root", "/", "index_html", "text/html" },
                     RequestCase { "root_without_slash", "", "index_html", "text/html" },
                     RequestCase { "root_with_query", "/?x=1", "index_html", "text/html" },
                     RequestCase { "page_with_query", "/index.html?x=1", "index_html", "text/html" },
                     RequestCase { "script_with_query", "/deess-lite.js?v=2", "deesslite_js", "text/javascript" },
                     RequestCase { "subfolder", "/fonts/Italiana-n400.woff2", "Italianan400_woff2", "font/woff2" },
                     RequestCase { "parent_folder", "/../Shared/web/qw-host.js", "qwhost_js", "text/javascript" },
                     RequestCase { "no_leading_slash", "qw-lite.css", "qwlite_css", "text/css" },
                     RequestCase { "folder_only", "/fonts/", "index_html", "text/html" },
                     RequestCase { "upper_case_name", "/INDEX.HTML", nullptr, nullptr },
                     RequestCase { "resource_name", "/index_html", nullptr, nullptr },
                     RequestCase { "missing", "/missing.js", nullptr, nullptr },
                     RequestCase { "trailing_slash_after_file", "/index.html/x", nullptr, nullptr }),
    [] (const testing::TestParamInfo<RequestCase>& test) { return std::string (test.param.name); });

TEST_F (DeessLitePage, ServesTheThreeMontserratWeightsWithTheSameBytes)
{
    const auto regular = served ("/Montserrat-n400.woff2");
    // Without this, three missing fonts would compare equal as empty blocks.
    ASSERT_GT (regular.getSize(), 0u);
    EXPECT_TRUE (served ("/Montserrat-n500.woff2") == regular);
    EXPECT_TRUE (served ("/Montserrat-n600.woff2") == regular);
    EXPECT_FALSE (served ("/Italiana-n400.woff2") == regular);
}

TEST_F (DeessLitePage, EveryRequestGetsAFreshCopy)
{
    auto first = qw::serveResource (product, "/index.html");
    ASSERT_TRUE (first.has_value() && ! first->data.empty());
    // Spoils the first answer on purpose. An answer kept and handed out again would carry the
    // zeroed byte into the next request.
    first->data[0] = std::byte { 0 };
    EXPECT_TRUE (served ("/index.html") == bytesOf ("index_html"));
}

TEST_F (DeessLitePage, LooksUpResourceNamesNotFileNames)
{
    int size = -1;
    EXPECT_NE (product.getNamedResource ("index_html", size), nullptr);
    EXPECT_GT (size, 0);

    for (const auto* name : { "index.html", "", "INDEX_HTML", "index_htm" })
    {
        // Starting from -1 shows that the lookup itself writes 0 for an unknown name, rather than
        // leaving the caller's value alone.
        size = -1;
        EXPECT_EQ (product.getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0) << name;
        EXPECT_EQ (product.getNamedResourceOriginalFilename (name), nullptr) << name;
    }

    size = -1;
    EXPECT_EQ (product.getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST_F (DeessLitePage, SelectsByTheNameHashAlone)
{
    // Ties the hash function above to a fixed number, so that the twin below is built on the right
    // formula.
    ASSERT_EQ (nameHash ("index_html"), 746801912u);

    // Raising the second-last byte by one and lowering the last by 31 keeps the hash:
    // "index_htnM" is not a resource name, yet its hash is that of "index_html".
    const char twin[] = "index_htnM";
    // The last two bytes add 31 * 109 + 108 = 3487 for "ml" and 31 * 110 + 77 = 3487 for "nM". The
    // eight bytes before them are the same, so the full hashes agree.
    ASSERT_EQ (nameHash (twin), nameHash ("index_html"));

    int size = 0, twinSize = 0;
    const auto* page = product.getNamedResource ("index_html", size);
    // The same pointer comes back for the twin, so the data lookup doesn't compare the name
    // itself. The file name lookup below does tell the two apart and returns null.
    EXPECT_EQ (product.getNamedResource (twin, twinSize), page);
    EXPECT_EQ (twinSize, size);
    EXPECT_EQ (product.getNamedResourceOriginalFilename (twin), nullptr);
}

TEST_F (DeessLitePage, PageIsTheProductsHtml)
{
    const auto page = served ("/");
    // The size is passed along because the block holds just the file's bytes, with no terminating
    // zero to stop at.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (page.getData()), (int) page.getSize());
    EXPECT_TRUE (text.containsIgnoreCase ("<html"));
    EXPECT_TRUE (text.contains ("qw-host.js"));
}
} // namespace
