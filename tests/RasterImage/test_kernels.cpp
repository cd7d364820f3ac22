/*
 * Tests for RasterImage's resampling kernels and the Bessel helper behind one of them. A table
 * pairs each kernel with an argument, an expected value and a tolerance, and one test runs every
 * row. Kernels that take a second parameter are fixed by a lambda, so every row fits the same
 * `std::function<float(float)>`. Further tests compare `BesselJ1` and `BesselKernel` with the C
 * library's `j1`. A last test demands that `LanczosKernel` match, bit for bit, a reference built
 * with a stated mix of float and double steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "RasterImage.h"

namespace {

// One kernel check. A tolerance of 0 demands an exact result, and the table uses it for points
// that must be exactly 0 or 1, such as the origin or points past the support. Worked row:
// BSpline(0.5) = 2/3 − 0.25 + 0.125/2 = 0.4791667.
struct KernelCase {
    const char* name;
    std::function<float(float)> kernel;
    float x;
    float expected;
    float tolerance;
};

// Values at the points that pin each kernel's shape and its boundary branches.
const KernelCase kKernelCases[] = {
    {"BSpline(0)", RasterImage::BSplineKernel, 0, 0.6666667f, 1e-6f},
    {"BSpline(1)", RasterImage::BSplineKernel, 1, 0.16666667f, 1e-6f},
    {"BSpline(-1)", RasterImage::BSplineKernel, -1, 0.16666667f, 1e-6f},
    {"BSpline(0.5)", RasterImage::BSplineKernel, 0.5f, 0.4791667f, 1e-6f},
    {"BSpline(2)", RasterImage::BSplineKernel, 2, 0, 0},
    {"BSpline(2.5)", RasterImage::BSplineKernel, 2.5f, 0, 0},
    {"BSpline(-2.5)", RasterImage::BSplineKernel, -2.5f, 0, 0},
    {"Cubic(0)", RasterImage::CubicKernel, 0, 1, 0},
    {"Cubic(1)", RasterImage::CubicKernel, 1, 0, 1e-7f},
    {"Cubic(-1)", RasterImage::CubicKernel, -1, 0, 1e-7f},
    {"Cubic(0.5)", RasterImage::CubicKernel, 0.5f, 0.625f, 1e-7f},
    {"Cubic(1.5)", RasterImage::CubicKernel, 1.5f, -0.125f, 1e-7f},
    {"Cubic(2)", RasterImage::CubicKernel, 2, 0, 0},
    {"GeneralizedCubic(0.5)", [](float x) { return RasterImage::GeneralizedCubicKernel(x, -0.5f); }, 0.5f, 0.5625f, 1e-7f},
    {"GeneralizedCubic(1.5)", [](float x) { return RasterImage::GeneralizedCubicKernel(x, -0.5f); }, 1.5f, -0.0625f, 1e-7f},
    {"CatmullRom(0)", RasterImage::CatmullRomKernel, 0, 1, 0},
    {"CatmullRom(1)", RasterImage::CatmullRomKernel, 1, 0, 1e-7f},
    {"CatmullRom(-1)", RasterImage::CatmullRomKernel, -1, 0, 1e-7f},
    {"CatmullRom(0.5)", RasterImage::CatmullRomKernel, 0.5f, 0.5625f, 1e-7f},
    {"CatmullRom(1.5)", RasterImage::CatmullRomKernel, 1.5f, -0.0625f, 1e-7f},
    {"CatmullRom(-1.5)", RasterImage::CatmullRomKernel, -1.5f, -0.0625f, 1e-7f},
    {"CatmullRom(2)", RasterImage::CatmullRomKernel, 2, 0, 0},
    {"Lanczos(0)", [](float x) { return RasterImage::LanczosKernel(x, 6); }, 0, 1, 0},
    {"Lanczos(6.5)", [](float x) { return RasterImage::LanczosKernel(x, 6); }, 6.5f, 0, 0},
    {"Lanczos(1)", [](float x) { return RasterImage::LanczosKernel(x, 6); }, 1, 0, 1e-6f},
    {"Box(-0.5)", RasterImage::BoxKernel, -0.5f, 1, 0},
    {"Box(0.5)", RasterImage::BoxKernel, 0.5f, 0, 0},
    {"Box(-0.6)", RasterImage::BoxKernel, -0.6f, 0, 0},
    {"Hermite(0.5)", RasterImage::HermiteKernel, 0.5f, 0.5f, 1e-7f},
    {"Hermite(-0.5)", RasterImage::HermiteKernel, -0.5f, 0.5f, 1e-7f},
    {"Hermite(1)", RasterImage::HermiteKernel, 1, 0, 0},
    {"Hamming(0)", RasterImage::HammingKernel, 0, 1, 0},
    {"Hamming(0.5)", RasterImage::HammingKernel, 0.5f, 0.54f, 1e-6f},
    {"Hamming(-1)", RasterImage::HammingKernel, -1, 0.08f, 1e-6f},
    {"Hamming(1)", RasterImage::HammingKernel, 1, 0, 0},
    {"Sinc(0)", RasterImage::SincKernel, 0, 1, 0},
    {"Sinc(0.5)", RasterImage::SincKernel, 0.5f, 0.6366198f, 1e-6f},
    {"Hanning(0)", RasterImage::HanningKernel, 0, 1, 0},
    {"Hanning(0.5)", RasterImage::HanningKernel, 0.5f, 0.3183099f, 1e-6f},
    {"Hanning(1.5)", RasterImage::HanningKernel, 1.5f, 0, 0},
    {"Blackman(0)", RasterImage::BlackmanKernel, 0, 1, 1e-6f},
    {"Blackman(1)", RasterImage::BlackmanKernel, 1, 0, 1e-6f},
    {"Blackman(2)", RasterImage::BlackmanKernel, 2, 1, 1e-6f},
    {"Blackman(0.5)", RasterImage::BlackmanKernel, 0.5f, 0.34f, 1e-6f},
    {"Bessel(0)", RasterImage::BesselKernel, 0, 0.7853982f, 0},
    {"Gaussian(0)", RasterImage::GaussianKernel, 0, 0.7978846f, 0},
    {"Quadratic(0)", RasterImage::QuadraticKernel, 0, 0.75f, 0},
    {"Quadratic(1)", RasterImage::QuadraticKernel, 1, 0.125f, 1e-7f},
    {"Quadratic(-1)", RasterImage::QuadraticKernel, -1, 0.125f, 1e-7f},
    {"Quadratic(1.5)", RasterImage::QuadraticKernel, 1.5f, 0, 0},
    {"Quadratic(-1.5)", RasterImage::QuadraticKernel, -1.5f, 0, 0},
    {"Mitchell(0)", RasterImage::MitchellKernel, 0, 0.8888889f, 1e-7f},
    {"Mitchell(1)", RasterImage::MitchellKernel, 1, 0.0555556f, 1e-6f},
    {"Mitchell(-1)", RasterImage::MitchellKernel, -1, 0.0555556f, 1e-6f},
    {"Mitchell(0.5)", RasterImage::MitchellKernel, 0.5f, 0.5347222f, 1e-6f},
    {"Mitchell(-0.5)", RasterImage::MitchellKernel, -0.5f, 0.5347222f, 1e-6f},
    {"Mitchell(1.5)", RasterImage::MitchellKernel, 1.5f, -0.0347221f, 1e-6f},
    {"Mitchell(-1.5)", RasterImage::MitchellKernel, -1.5f, -0.0347221f, 1e-6f},
    {"Mitchell(2)", RasterImage::MitchellKernel, 2, 0, 0},
    {"Power(0.5)", [](float x) { return RasterImage::PowerKernel(x, 2); }, 0.5f, 0.75f, 0},
    {"Power(1)", [](float x) { return RasterImage::PowerKernel(x, 2); }, 1, 0, 0},
    {"Power(1.5)", [](float x) { return RasterImage::PowerKernel(x, 2); }, 1.5f, 0, 0},
};

// Without `SCOPED_TRACE` every failure in this loop would report the same source line, so the case
// name is attached to tell rows apart.
TEST(Kernels, ValuesAtKeyPoints) {
    for (const KernelCase& c : kKernelCases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.kernel(c.x), c.expected, c.tolerance);
    }
}

// The rational approximation must agree with the C library's J1 to single precision, on the
// arguments sampling passes (|x| <= 2 pi) and on the asymptotic branch beyond 8.
TEST(Kernels, BesselJ1MatchesTheLibraryFunction) {
    // The range ±6.3 just covers ±2π ≈ ±6.283. The tolerance of 2e-7 is absolute. The float step
    // of 0.05 accumulates, so the sampled points drift slightly off round values, which does not
    // matter here.
    for (float x = -6.3f; x <= 6.3f; x += 0.05f) EXPECT_NEAR(RasterImage::BesselJ1(x), ::j1(x), 2e-7) << x;
    for (float x = 8.0f; x <= 60.0f; x += 0.37f) {
        EXPECT_NEAR(RasterImage::BesselJ1(x), ::j1(x), 2e-7) << x;
        // On the asymptotic branch the function must also be odd: J1(−x) = −J1(x).
        EXPECT_NEAR(RasterImage::BesselJ1(-x), -::j1(x), 2e-7) << -x;
    }
    // The origin is checked for an exact zero, not only a near one.
    EXPECT_EQ(RasterImage::BesselJ1(0), 0.0f);
}

// Zero is left out of this list because the reference formula divides by 2x. The table row
// Bessel(0) = 0.7853982, which is π/4, covers the limit at the origin instead.
TEST(Kernels, BesselKernelIsJ1OfPiXOverTwoX) {
    for (float x : {0.25f, 0.5f, 1.0f, -1.5f, 2.0f})
        EXPECT_NEAR(RasterImage::BesselKernel(x), ::j1(3.1415927 * x) / (2 * x), 1e-6) << x;
}

// u = pi x and v = u / r are held as floats, sin and the product are taken in double: a kernel
// computed in float throughout differs in about a third of its values and moves Lanczos samples.
TEST(Kernels, LanczosFollowsItsPrecisionExactly) {
    // π is rounded to float and u and v are formed in float. This way the reference carries the
    // same rounding into the double-precision sines.
    const float pi = 3.1415927f;
    for (float r : {6.0f, 3.0f}) {
        // i·1e-4 sweeps x across [−7, 7], which is 140001 points per radius. The sweep reaches
        // past both r = 6 and r = 3, so it exercises the zero branch and the x == 0 branch as well
        // as the product.
        for (int i = -70000; i <= 70000; ++i) {
            const float x = float(i) * 1e-4f;
            float expected;
            if (std::fabs(x) > r) {
                expected = 0;
            } else if (x == 0) {
                expected = 1;
            } else {
                const float u = pi * x;
                const float v = u / r;
                expected = float((std::sin(double(u)) / double(u)) * (std::sin(double(v)) / double(v)));
            }
            // `ASSERT_EQ` requires bit-identical floats. It also stops at the first mismatch
            // rather than reporting up to 280002 failures.
            ASSERT_EQ(RasterImage::LanczosKernel(x, r), expected) << "x=" << x << " r=" << r;
        }
    }
}

} // namespace
