/*
 * Checks the SIMD Float4 against PlainFloat4 bit for bit. Rows of awkward values are loaded into
 * both types, and every operation is applied to each ordered pair of rows. storeAll copies each
 * result into ordinary arrays, where the lanes are compared with memcmp. A second test transposes
 * a 4x4 matrix with both types and checks each result against the matrix read by columns.
 */
#include "dsp/Float4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace morvane;

namespace
{
template <typename F>
void storeAll (F x, float* out)
{
    // The result goes into aligned scratch for store and is then copied to the caller's array,
    // which need not be aligned.
    alignas (16) float a[4];
    x.store (a);
    std::memcpy (out, a, sizeof a);
}
} // namespace

// The SIMD backend against the plain one, bit for bit, on awkward values: signed zeros, tiny and huge
// numbers, infinities and NaN.
TEST (Float4, EveryOperationGivesThePlainFloatsBitsInEveryLane)
{
    constexpr float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    alignas (16) const float rows[][4] {
        { -0.0f, 1.5f, -3.25f, nan },     { 7.0f, -1.0e-30f, 2.0f, -9.0f },   { 0.5f, -1.5f, inf, 2.0f },
        { -7.0f, 3.0f, 1.0e30f, 0.25f },  { 0.0f, -inf, 0.49999997f, -0.5f }, { 1.0e6f, -1.0e6f, 0.75f, -2.5f },
    };
    // Six rows against six give 36 pairs, so each lane value meets every value from the same lane,
    // itself included.
    for (const auto& ra : rows)
        for (const auto& rb : rows)
        {
            const auto pa = PlainFloat4::load (ra), pb = PlainFloat4::load (rb);
            const auto fa = Float4::load (ra), fb = Float4::load (rb);
            const auto same = [&] (auto plain, auto simd, const char* what)
            {
                float want[4], got[4];
                storeAll (plain, want);
                storeAll (simd, got);
                for (int k = 0; k < 4; ++k)
                {
                    // memcmp is used instead of float equality, so -0.0 against 0.0 fails and a
                    // NaN must match the plain NaN's bits; EXPECT_EQ on floats would fail any NaN
                    // compared with itself.
                    EXPECT_EQ (std::memcmp (&got[k], &want[k], sizeof (float)), 0)
                        << what << " lane " << k << ": " << ra[k] << ", " << rb[k] << " gave " << got[k] << ", not " << want[k];
                }
            };
            same (pa + pb, fa + fb, "sum");
            same (pa - pb, fa - fb, "difference");
            same (pa * pb, fa * fb, "product");
            same (pa / pb, fa / fb, "quotient");
            same (pa * 0.3f, fa * 0.3f, "scaled");
            same (-pa, -fa, "negated");
            same (abs (pa), abs (fa), "magnitude");
            same (min (pa, pb), min (fa, fb), "smaller");
            same (copySign (pa, pb), copySign (fa, fb), "sign copied");
            same (select (pa < pb, pa, pb), select (fa < fb, fa, fb), "select on less");
            same (select (pa > pb, pa, pb), select (fa > fb, fa, fb), "select on greater");
            same (onlyWhere (pa < pb, pa), onlyWhere (fa < fb, fa), "kept where less");
            same (negateWhere (pa < pb, pa), negateWhere (fa < fb, fa), "negated where less");
            same (raiseTo (pa, pb), raiseTo (fa, fb), "raised to");
            same (lowerTo (pa, pb), lowerTo (fa, fb), "lowered to");
            same (PlainFloat4::loadPair (ra), Float4::loadPair (ra), "pair loaded");
            same (PlainFloat4::pair (ra[2], rb[3]), Float4::pair (ra[2], rb[3]), "pair made");
            for (int k = 0; k < 4; ++k)
            {
                // get reads a single lane, which is compared by its bits for the same reason as
                // the stored lanes.
                const float got = fa.get (k), want = pa.get (k);
                EXPECT_EQ (std::memcmp (&got, &want, sizeof (float)), 0) << "lane " << k << " read";
            }
            // truncate is compared only when every lane is below 1e9 in magnitude: the first row
            // is skipped because its NaN makes the comparison false, and rows holding infinity or
            // 1e30 are skipped as well.
            if (std::abs (ra[0]) < 1.0e9f && std::abs (ra[1]) < 1.0e9f && std::abs (ra[2]) < 1.0e9f && std::abs (ra[3]) < 1.0e9f)
                same (truncate (pa), truncate (fa), "truncated");
            same (PlainFloat4::expand (ra[1]), Float4::expand (ra[1]), "expanded");
        }

    // magnitude is std::abs in every lane, minus infinity and NaN included
    alignas (16) const float special[4] { -inf, nan, -0.0f, -2.0f };
    float got[4];
    // Here abs is held to std::abs itself, not only to the plain backend.
    storeAll (abs (Float4::load (special)), got);
    for (int k = 0; k < 4; ++k)
    {
        const float want = std::abs (special[k]);
        EXPECT_EQ (std::memcmp (&got[k], &want, sizeof (float)), 0) << k;
    }
}

TEST (Float4, TransposeTurnsRowsIntoColumns)
{
    alignas (16) const float m[4][4] { { 0, 1, 2, 3 }, { 4, 5, 6, 7 }, { 8, 9, 10, 11 }, { 12, 13, 14, 15 } };
    auto a = Float4::load (m[0]), b = Float4::load (m[1]), c = Float4::load (m[2]), d = Float4::load (m[3]);
    transpose (a, b, c, d);
    auto pa = PlainFloat4::load (m[0]), pb = PlainFloat4::load (m[1]), pc = PlainFloat4::load (m[2]), pd = PlainFloat4::load (m[3]);
    transpose (pa, pb, pc, pd);
    const Float4 rows[] { a, b, c, d };
    const PlainFloat4 plainRows[] { pa, pb, pc, pd };
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
        {
            // Lane k of row i must equal m[k][i]: for example, lane 2 of b is m[2][1], which is 9.
            // Small integers are exact, so EXPECT_EQ is enough here.
            EXPECT_EQ (rows[i].get (k), m[k][i]);
            EXPECT_EQ (plainRows[i].get (k), m[k][i]);
        }
}
