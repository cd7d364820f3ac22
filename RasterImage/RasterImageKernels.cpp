// Interpolation kernels: the weight of a pixel at offset x from the sample position.
// Constants are single-precision values used as stored; arithmetic is double precision.
// The branch order and comparisons fix each kernel's value on its boundaries.
#include <cmath>

#include "RasterImage.h"

namespace {

constexpr float kOneSixth = 0.16666667f;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kPiOver4 = 0.7853982f;
constexpr float kSqrtTwoOverPi = 0.7978846f;
constexpr float kHamming = 0.92f;
constexpr float kBlackman0 = 0.42f;
constexpr float kBlackman1 = 0.5f;
constexpr float kBlackman2 = 0.08f;
// Mitchell-Netravali with B = C = 1/3; m is the float just above -7/18, as the weights were tuned.
constexpr float kMitchellA = 1.7777778f;  // 16/9
constexpr float kMitchellB = -3.3333333f; // -10/3
constexpr float kMitchellC = 1.1666666f;  // 7/6
constexpr float kMitchellD = 0.8888889f;  // 8/9
constexpr float kMitchellM = -0.38888887f;

// u cubed in double for u above 0, and 0 for u at or below 0.
double PositiveCube(float u) { return u > 0 ? double(u) * u * u : 0.0; }

// Horner's rule, starting from the highest coefficient; count must be at least 1. Example: c = {1,
// 2, 3}, x = 2 gives r = 3, then 8, then 17.
double Horner(const double* c, int count, double x) {
    double r = c[count - 1];
    for (int i = count - 2; i >= 0; --i) r = r * x + c[i];
    return r;
}

// Rational approximations of J1 (Hart), lowest coefficient first.
const double kJ1SmallNum[9] = {0.581199354001606143928050809e+21, -0.6672106568924916298020941484e+20,
                               0.2316433580634002297931815435e+19, -0.3588817569910106050743641413e+17,
                               0.2908795263834775409737601689e+15, -0.1322983480332126453125473247e+13,
                               0.3413234182301700539091292655e+10, -0.4695753530642995859767162166e+7,
                               0.270112271089232341485679099e+4};
const double kJ1SmallDen[9] = {0.11623987080032122878585294e+22, 0.1185770712190320999837113348e+20,
                               0.6092061398917521746105196863e+17, 0.2081661221307607351240184229e+15,
                               0.5243710262167649715406728642e+12, 0.1013863514358673989967045588e+10,
                               0.1501793594998585505921097578e+7, 0.1606931573481487801970916749e+4, 1.0};
const double kP1Num[6] = {0.352246649133679798341724373e+5, 0.62758845247161281269005675e+5,
                          0.313539631109159574238669888e+5, 0.49854832060594338434500455e+4,
                          0.2111529182853962382105718e+3, 0.12571716929145341558495e+1};
const double kP1Den[6] = {0.352246649133679798068800e+5, 0.626943469593560511888833731e+5,
                          0.312404063819041039923015703e+5, 0.4930396490181088979386097e+4,
                          0.2030775189134759322293574e+3, 1.0};
const double kQ1Num[6] = {0.3511751914303552822533318e+3, 0.7210391804904475039280863e+3,
                          0.4259873011654442389886993e+3, 0.831898957673850827325226e+2,
                          0.45681716295512267064405e+1, 0.3532840052740123642735e-1};
const double kQ1Den[6] = {0.74917374171809127714519505e+4, 0.154141773392650970499848051e+5,
                          0.91522317015169922705904727e+4, 0.18111867005523513506724158e+4,
                          0.1038187585462133728776636e+3, 1.0};

} // namespace

// Without a fifth term the sum is nonzero past 2 (x = 3 would give -1/6), so the early return
// supplies 0 there; below -2 every term is already 0. Example: x = 0 gives (8 - 4) / 6, about
// 0.667.
float RasterImage::BSplineKernel(float x) {
    if (x > 2) return 0;
    double s = PositiveCube(x + 2) - 4 * PositiveCube(x + 1) + 6 * PositiveCube(x) - 4 * PositiveCube(x - 1);
    return float(s * kOneSixth);
}

// The same polynomials as GeneralizedCubicKernel with a = -1. Example: x = 0.5 gives 1 - 0.5 +
// 0.125 = 0.625, and t = 1 falls to the second branch, which gives 0.
float RasterImage::CubicKernel(float x) {
    float t = std::fabs(x);
    float t2 = t * t;
    if (t < 1) return float(1 - 2.0 * t2 + double(t2) * t);
    if (t < 2) return float(4 - 8.0 * t + 5.0 * t2 - double(t2) * t);
    return 0;
}

// Both pieces are 0 at t = 1 for any a (a + 2 - a - 3 + 1 and a - 5a + 8a - 4a), so the kernel is
// continuous there.
float RasterImage::GeneralizedCubicKernel(float x, float a) {
    float t = std::fabs(x);
    float t2 = t * t;
    double t3 = double(t2) * t;
    if (t < 1) return float((a + 2.0) * t3 - (a + 3.0) * t2 + 1);
    if (t < 2) return float(double(a) * t3 - 5.0 * a * t2 + 8.0 * a * t - 4.0 * a);
    return 0;
}

float RasterImage::LanczosKernel(float x, float r) {
    // A negative r returns 0 for every x; |x| equal to r passes on, where sin(v) is near 0.
    if (std::fabs(x) > r) return 0;
    if (x == 0) return 1;
    // u and v are single precision; sin and the product are not (std::sin of a float is sinf).
    const float u = kPi * x;
    const float v = u / r;
    return float((std::sin(double(u)) / u) * (std::sin(double(v)) / v));
}

// Half-open: x = -0.5 weighs 1 and x = 0.5 weighs 0, so two samples a unit apart never both weigh
// 1.
float RasterImage::BoxKernel(float x) {
    if (x < -0.5f) return 0;
    if (x < 0.5f) return 1;
    return 0;
}

// The branches are mirror images in x. Example: x = 0.5 gives (1 - 3) * 0.25 + 1 = 0.5.
float RasterImage::HermiteKernel(float x) {
    double d = x;
    if (x < -1) return 0;
    if (x < 0) return float((-2 * d - 3) * d * d + 1);
    if (x < 1) return float((2 * d - 3) * d * d + 1);
    return 0;
}

// Hermite with all but the constant scaled by kHamming: 1 at 0, about 0.08 at x = -1, and 0 from x
// = 1. Example: x = 0.5 gives 0.54.
float RasterImage::HammingKernel(float x) {
    double d = x;
    if (x < -1) return 0;
    if (x < 0) return float((-2 * d - 3) * kHamming * d * d + 1);
    if (x < 1) return float((2 * d - 3) * kHamming * d * d + 1);
    return 0;
}

float RasterImage::SincKernel(float x) {
    if (x == 0) return 1;
    double u = double(kPi) * x;
    return float(std::sin(u) / u);
}

// No range test, and the sum repeats every 2 in x. x = 0 gives 0.42 + 0.5 + 0.08 = 1; x = 1 gives
// about 0.
float RasterImage::BlackmanKernel(float x) {
    return float(kBlackman0 + kBlackman1 * std::cos(double(kPi) * x) + kBlackman2 * std::cos(double(kTwoPi) * x));
}

float RasterImage::BesselKernel(float x) {
    // J1(t) approaches t/2 near 0, so J1(pi x)/(2x) tends to pi/4, which is returned at 0.
    if (x == 0) return kPiOver4;
    return float(BesselJ1(kPi * x) / (2.0 * x));
}

float RasterImage::GaussianKernel(float x) {
    // No cutoff: the weight is about 0.798 at 0 and 0.108 at x = 1.
    return float(std::exp(-2.0 * x * x) * kSqrtTwoOverPi);
}

// The pieces meet at -0.5 and 0.5 with value 0.5, and weights a unit apart add to 1. Example: at x
// = 0, 0.75 + 0.125 + 0.125.
float RasterImage::QuadraticKernel(float x) {
    double d = x;
    if (x < -1.5f) return 0;
    if (x < -0.5f) return float(0.5 * (d + 1.5) * (d + 1.5));
    if (x < 0.5f) return float(0.75 - d * d);
    if (x < 1.5f) return float(0.5 * (d - 1.5) * (d - 1.5));
    return 0;
}

// The x < -1 piece is the x < 2 piece with d negated, and the middle pair likewise, so the kernel
// is even; both pieces meeting at x = 1 give about 1/18.
float RasterImage::MitchellKernel(float x) {
    double d = x;
    if (x < -2) return 0;
    if (x < -1) return float(kMitchellA - (kMitchellB - (2 - kMitchellM * d) * d) * d);
    if (x < 0) return float((-2 - kMitchellC * d) * d * d + kMitchellD);
    if (x < 1) return float((kMitchellC * d - 2) * d * d + kMitchellD);
    if (x < 2) return float(((kMitchellM * d + 2) * d + kMitchellB) * d + kMitchellA);
    return 0;
}

// GeneralizedCubicKernel with a = -0.5, up to rounding. Example: x = 1.5 gives ((3.5 * 1.5 - 8) *
// 1.5 + 4) * 0.5 = -0.0625.
float RasterImage::CatmullRomKernel(float x) {
    double d = x;
    if (x < -2) return 0;
    if (x < -1) return float((((5 + d) * d + 8) * d + 4) * 0.5);
    if (x < 0) return float(((-5 - 3 * d) * d * d + 2) * 0.5);
    if (x < 1) return float(((3 * d - 5) * d * d + 2) * 0.5);
    if (x < 2) return float((((5 - d) * d - 8) * d + 4) * 0.5);
    return 0;
}

// Sinc times a raised cosine that is about 0 at |x| = 1. Example: x = 0.5 gives 0.637 * 0.5, about
// 0.318.
float RasterImage::HanningKernel(float x) {
    if (std::fabs(x) > 1) return 0;
    if (x == 0) return 1;
    double u = double(kPi) * x;
    return float((std::sin(u) / u) * (0.5 * std::cos(u) + 0.5));
}

float RasterImage::PowerKernel(float x, float p) {
    if (std::fabs(x) > 1) return 0;
    return float(1 - std::fabs(std::pow(double(x), double(p))));
}

// J1(t)/t for t below 8, as a ratio of polynomials in t squared; BesselJ1 multiplies by x, which
// keeps the sign.
double RasterImage::BesselJ1Small(double t) {
    double t2 = t * t;
    return Horner(kJ1SmallNum, 9, t2) / Horner(kJ1SmallDen, 9, t2);
}

// Polynomials in (8/t) squared; BesselJ1 calls this only with t of 8 or more, so 8/t lies in (0,
// 1].
double RasterImage::BesselP1(double t) {
    double z = 8.0 / t, z2 = z * z;
    return Horner(kP1Num, 6, z2) / Horner(kP1Den, 6, z2);
}

double RasterImage::BesselQ1(double t) {
    double z = 8.0 / t, z2 = z * z;
    return Horner(kQ1Num, 6, z2) / Horner(kQ1Den, 6, z2);
}

// From 8 up, sqrt(2/(pi t)) * (P1 cos(t - 3pi/4) - z Q1 sin(t - 3pi/4)), with that cosine and sine
// formed from s and c; J1 is odd, so the sign of x is restored last.
float RasterImage::BesselJ1(float x) {
    if (x == 0) return 0;
    double t = std::fabs(double(x));
    if (t < 8) return float(x * BesselJ1Small(t));
    double z = 8.0 / t;
    double s = std::sin(t), c = std::cos(t);
    float j = float(std::sqrt(2.0 / (double(kPi) * t)) *
                    (BesselP1(t) * (s - c) / std::sqrt(2.0) - z * BesselQ1(t) * (-(s + c) / std::sqrt(2.0))));
    return x < 0 ? -j : j;
}
