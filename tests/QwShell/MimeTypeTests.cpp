/*
 * Checks which content type a file name gets and that a definition without page files has nothing
 * to serve. The type cases run from a table of names; the serving test asks for the root and for
 * the index page.
 */
#include "TestShell.h"

#include <QwShell/PageResources.h>

#include <gtest/gtest.h>

namespace
{
struct MimeCase
{
    const char* fileName;
    const char* type;
};

void PrintTo (const MimeCase& c, std::ostream* out)
{
    *out << "'" << c.fileName << "' as " << c.type;
}

class MimeTypes : public testing::TestWithParam<MimeCase>
{
};

TEST_P (MimeTypes, FollowTheEndingWithoutRegardToCase)
{
    EXPECT_EQ (qw::mimeTypeFor (GetParam().fileName), juce::String (GetParam().type));
}

// The match is exact apart from case: "jpg" is known but "jpeg" is not, and "woff2" does not cover
// "woff". A bare "js" has no dot and so no ending; like the empty name it gets the general binary
// type.
INSTANTIATE_TEST_SUITE_P (
    PageResources, MimeTypes,
    testing::Values (MimeCase { "index.html", "text/html" }, MimeCase { "INDEX.HTML", "text/html" },
                     MimeCase { "a.css", "text/css" }, MimeCase { "a.Js", "text/javascript" },
                     MimeCase { "a.woff2", "font/woff2" }, MimeCase { "a.PNG", "image/png" },
                     MimeCase { "a.svg", "image/svg+xml" }, MimeCase { "a.jpg", "image/jpeg" },
                     MimeCase { "a.json", "application/json" }, MimeCase { "a.jpeg", "application/octet-stream" },
                     MimeCase { "a.woff", "application/octet-stream" },
                     MimeCase { "a.htm", "application/octet-stream" }, MimeCase { "js", "application/octet-stream" },
                     MimeCase { "", "application/octet-stream" }));

TEST (PageResources, ADefinitionWithoutFilesServesNothing)
{
    const auto definition = qw::test::shellDefinition();
    EXPECT_FALSE (qw::serveResource (definition, "/").has_value());
    EXPECT_FALSE (qw::serveResource (definition, "/index.html").has_value());
}
} // namespace
