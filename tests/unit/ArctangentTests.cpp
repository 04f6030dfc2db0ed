#include "Arctangent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Distance in units in the last place: how many floats lie between a and b.
std::int64_t ulpsBetween (float a, float b)
{
    const auto ordered = [] (float x) {
        std::int32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        return bits < 0 ? (std::int64_t) std::numeric_limits<std::int32_t>::min() - bits : (std::int64_t) bits;
    };
    return std::abs (ordered (a) - ordered (b));
}

float fromBits (std::uint32_t bits)
{
    float x;
    std::memcpy (&x, &bits, sizeof x);
    return x;
}
} // namespace

// Every 251st float of each sign (8.5 million of each), from the smallest subnormal to the largest finite one (all the
// chain can feed it, times its drive plus its bias), through the vector path and the scalar one.
TEST (Arctangent, WithinTwoUlpsOfStdAtanOnADenseSweep)
{
    std::vector<float> x, y;
    std::int64_t worst = 0;
    float worstAt = 0.0f;
    for (std::uint32_t sign : { 0u, 0x80000000u })
        for (std::uint64_t bits = 1; bits < 0x7f800000u; bits += 251)
        {
            x.push_back (fromBits (sign | (std::uint32_t) bits));
            if (x.size() == 4096 || bits + 251 >= 0x7f800000u)
            {
                y.resize (x.size());
                korvel::arctangents (x.data(), y.data(), (int) x.size());
                for (size_t i = 0; i < x.size(); ++i)
                {
                    const auto d = ulpsBetween (y[i], std::atan (x[i]));
                    if (d > worst)
                        worst = d, worstAt = x[i];
                    if (i % 97 == 0)
                        ASSERT_EQ (korvel::arctangent (x[i]), y[i]) << x[i];
                }
                x.clear();
            }
        }
    EXPECT_LE (worst, 2) << "at " << worstAt;
}

TEST (Arctangent, ZerosInfinitiesNaNAndSubnormalsAsStdAtan)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const float cases[] = { 0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::denorm_min(), -1.0e-40f,
                            std::numeric_limits<float>::max(), 0.41421356f, 2.4142137f, 1.0f, -1.0f };
    for (const auto x : cases)
    {
        float y[5];
        const float in[5] = { x, x, x, x, x }; // four through the vector path, one alone
        korvel::arctangents (in, y, 5);
        for (const auto v : y)
        {
            EXPECT_LE (ulpsBetween (v, std::atan (x)), 2) << x;
            EXPECT_EQ (std::signbit (v), std::signbit (x)) << x;
        }
    }
    float y[5];
    const float nan[5] = { std::nanf (""), -std::nanf (""), std::nanf (""), std::nanf (""), std::nanf ("") };
    korvel::arctangents (nan, y, 5);
    for (const auto v : y)
        EXPECT_TRUE (std::isnan (v));
}
