#pragma once

#include <cstddef>

namespace qw
{
// Strict UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates, nothing
// above U+10FFFF. The framework's own check lets broken sequences through, and its parsers then
// read past the end of the text.
bool isWellFormedUtf8 (const void* data, std::size_t size);
} // namespace qw
