#pragma once

// What the fuzz targets share: a broken property aborts (libFuzzer then keeps the input), and
// UTF-8 as glibc's decoder judges it, apart from the code under test.

#include <cstdlib>
#include <iconv.h>
#include <iostream>
#include <vector>

namespace korvel::fuzz
{
inline void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::cerr << "property broken: " << what << std::endl;
        std::abort();
    }
}

// Whether glibc decodes the bytes as UTF-8 to the end: it refuses overlong forms, surrogates and
// code points beyond U+10FFFF. Zero bytes are text to it.
inline bool glibcDecodesUtf8 (const char* text, size_t size)
{
    const auto decoder = iconv_open ("UTF-32LE", "UTF-8");
    std::vector<char> decoded (4 * size + 4);
    auto* in = const_cast<char*> (text);
    auto* out = decoded.data();
    auto inLeft = size, outLeft = decoded.size();
    const auto result = iconv (decoder, &in, &inLeft, &out, &outLeft);
    iconv_close (decoder);
    return result != (size_t) -1 && inLeft == 0;
}
} // namespace korvel::fuzz
