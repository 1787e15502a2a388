#pragma once

#include <QwShell/Engine.h>
#include <QwShell/LiteEngine.h>
#include <QwShell/Setting.h>

#include <memory>

namespace deess::lite
{
/*  The Lite edition of the de-esser: the host sets frequency, threshold, range and bypass; the
    rest stay at the full list's defaults, except that the reduction is split band and the
    detection relative. Nothing here needs the shell, so the renderer runs the same edition. */

// The host's four rows: the full rows, in this order, under the Lite's labels.
const qw::Settings& settings();

// Where each Lite row sits in the full list, in the Lite's order.
int fullIndexOf (int liteIndex);

// The full engine's values from the Lite's: the fixed values, then the four host values.
qw::EditionMap editionMap();

// The full de-esser behind the Lite edition map.
std::unique_ptr<qw::Engine> makeEngine();
} // namespace deess::lite
