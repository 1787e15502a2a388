#pragma once

// The host tests' shared helpers: a program in a process group of its own, and the test's
// connection to its X display.
#include <support/Programs.h>
#include <support/XSession.h>
