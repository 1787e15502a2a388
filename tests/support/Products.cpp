/*
 * Builds two product definitions from the same Lite definition; the full one replaces just the
 * settings and the engine factory and keeps the rest.
 */
#include "Products.h"

#include <deess-lite/Plugin.h>
#include <deess/Engine.h>
#include <deess/Settings.h>

namespace qw::test
{
PluginDefinition liteProduct()
{
    return deess::lite::definition();
}

PluginDefinition fullProduct()
{
    auto product = deess::lite::definition();
    product.settings = deess::settings();
    product.makeEngine = [] { return std::make_unique<deess::Engine>(); };
    return product;
}
} // namespace qw::test
