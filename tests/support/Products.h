#pragma once

#include <QwShell/PluginDefinition.h>

namespace qw::test
{
// The product as it ships: the Lite edition's four host parameters over the de-esser.
PluginDefinition liteProduct();

// The full de-esser as a product: all twelve of its rows as host parameters, no edition between.
PluginDefinition fullProduct();
} // namespace qw::test
