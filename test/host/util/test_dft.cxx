// The host's DFT helpers, checked against a direct O(N^2) DFT in double
// precision, and the helpers for signal extent and transform lengths.
#include "Tarvel/Array.h"
#include "Tarvel/Exceptions.h"
#include "Tarvel/FFTBestLength.h"
#include "Tarvel/RealDft2d.h"
#include "Tarvel/Waveform.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace Tarvel;
using tarvel_test::all_close;

namespace {

// Transforms random arrays with the library in single precision and compares the outcome with a
// slow reference sum in double precision. direct_dft makes that reference for one line, or for the
// lines of an array along an axis, and flat turns both sides into plain lists of doubles for
// all_close. Forward transforms are expected without a factor and the Waveform and Array inverses
// with 1/n, so a test that builds an inverse from direct_dft divides by the length itself. The
// tests of transform lengths and signal extent compare with tables and check rules over a range of
// lengths instead.
constexpr double k_pi = 3.14159265358979323846;

using cdouble = std::complex<double>;
using array_xxcd = Eigen::Array<cdouble, Eigen::Dynamic, Eigen::Dynamic>;

// Float transforms of length n accumulate n terms of size ~1.
constexpr double k_rel_tol = 1e-5;
// Grows with the number of terms summed into one output value: a line of 31 samples is allowed
// 6.2e-5, a 13 x 11 array transformed along both axes 143 terms and so 2.86e-4.
double abs_tol(Eigen::Index nterms) { return 2e-6 * double(nterms); }

// sum_k x[k] exp(sign 2 pi i j k / n), no normalisation.
std::vector<cdouble> direct_dft(const std::vector<cdouble>& x, int sign)
{
    const std::size_t n = x.size();
    std::vector<cdouble> out(n);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < n; ++k) {
            // The phase repeats after n steps, so j * k is reduced modulo n before it becomes an
            // angle. For n = 31 and j = k = 30 the product 900 becomes 1, which keeps the angle
            // within one turn and its rounding error small. With n = 0 the loops don't run, so
            // there is no division by zero.
            out[j] += x[k] * std::polar(1.0, sign * 2 * k_pi * double((j * k) % n) / double(n));
        }
    }
    return out;
}

// direct_dft of every row (axis 0) or every column (axis 1).
array_xxcd direct_dft(const array_xxcd& a, int axis, int sign)
{
    array_xxcd out(a.rows(), a.cols());
    // Axis 0 transforms along a row, so there are rows() lines of cols() values; axis 1 is the
    // reverse. A 5 x 8 array has 5 lines of length 8 on axis 0 and 8 lines of length 5 on axis 1.
    const Eigen::Index nlines = axis == 0 ? a.rows() : a.cols();
    const Eigen::Index len = axis == 0 ? a.cols() : a.rows();
    for (Eigen::Index line = 0; line < nlines; ++line) {
        std::vector<cdouble> x(len);
        // Each line is copied out because the one-dimensional direct_dft takes a vector, and its
        // result goes back to the same line of out.
        for (Eigen::Index k = 0; k < len; ++k) x[k] = axis == 0 ? a(line, k) : a(k, line);
        const auto y = direct_dft(x, sign);
        for (Eigen::Index k = 0; k < len; ++k) (axis == 0 ? out(line, k) : out(k, line)) = y[k];
    }
    return out;
}

template <typename T> struct is_complex : std::false_type {};
// Lets flat choose its branch at compile time. The choice has to be made with if constexpr, since
// v.real() would not compile for a plain float or double.
template <typename T> struct is_complex<std::complex<T>> : std::true_type {};

// Real values, or real and imaginary parts interleaved, for all_close.
template <typename T>
std::vector<double> flat(const std::vector<T>& values)
{
    std::vector<double> out;
    for (const T& v : values) {
        if constexpr (is_complex<T>::value) {
            out.push_back(v.real());
            out.push_back(v.imag());
        }
        else {
            out.push_back(v);
        }
    }
    return out;
}

// Reads size() consecutive values from data(), so the argument must be an array with packed
// storage, not a lazy expression. The values come in storage order: two arrays line up element by
// element only if both are row-major or both column-major.
template <typename Derived>
std::vector<double> flat(const Eigen::ArrayBase<Derived>& a)
{
    const auto& d = a.derived();
    return flat(std::vector<typename Derived::Scalar>(d.data(), d.data() + d.size()));
}

// One generator shared by the helpers below, with a fixed seed so that a run can be repeated. The
// values a test gets depend on how many were drawn before it, so running a test alone gives it
// other numbers. Access is not synchronised; the test with its own threads uses a generator per
// thread.
std::mt19937& rng()
{
    static std::mt19937 gen(20240611);
    return gen;
}

float uniform() { return std::uniform_real_distribution<float>(-1, 1)(rng()); }

realseq_t random_wave(std::size_t n)
{
    realseq_t w(n);
    for (auto& x : w) x = uniform();
    return w;
}

compseq_t random_spectrum(std::size_t n)
{
    compseq_t s(n);
    // The braces fix the order of the two draws: real part first, then imaginary part.
    for (auto& z : s) z = {uniform(), uniform()};
    return s;
}

array_xxf random_real(Eigen::Index rows, Eigen::Index cols)
{
    // The return type evaluates the lazy expression once. Returned as an expression, it would draw
    // new numbers at each read, and input and reference would no longer hold the same data.
    return array_xxf::NullaryExpr(rows, cols, [] { return uniform(); });
}

array_xxc random_complex(Eigen::Index rows, Eigen::Index cols)
{
    return array_xxc::NullaryExpr(rows, cols, [] { return complex_t(uniform(), uniform()); });
}

// ---- one-dimensional ------------------------------------------------------

TEST(WaveformDft, MatchesDirectDftAndInvertsForEveryLengthUpTo31)
{
    for (std::size_t n = 1; n <= 31; ++n) {
        SCOPED_TRACE("length " + std::to_string(n));
        const realseq_t wave = random_wave(n);
        const compseq_t spec = Waveform::dft(wave);
        // The wave is widened to complex double, so the reference has n values, and the spectrum
        // is compared over its full length, not just the non-redundant half.
        const auto expected = direct_dft(std::vector<cdouble>(wave.begin(), wave.end()), -1);
        EXPECT_TRUE(all_close(flat(spec), flat(expected), k_rel_tol, abs_tol(n)));
        EXPECT_TRUE(all_close(Waveform::idft(spec), wave, k_rel_tol, abs_tol(n)));

        // A spectrum that is not Hermitian: idft keeps the real part.
        const compseq_t any = random_spectrum(n);
        std::vector<double> expected_real;
        for (const cdouble& z : direct_dft(std::vector<cdouble>(any.begin(), any.end()), +1)) {
            // direct_dft does not normalise, so the 1/n of the inverse is applied here. The
            // imaginary part is left out of the reference because idft returns real samples.
            expected_real.push_back(z.real() / double(n));
        }
        EXPECT_TRUE(all_close(Waveform::idft(any), expected_real, k_rel_tol, abs_tol(n)));
    }
}

TEST(WaveformDft, EmptyInputGivesEmptyOutput)
{
    EXPECT_TRUE(Waveform::dft({}).empty());
    EXPECT_TRUE(Waveform::idft({}).empty());
}

// ---- two-dimensional, along one axis --------------------------------------

struct ShapeAxis {
    // The length of the transform is cols for axis 0 and rows for axis 1.
    Eigen::Index rows, cols;
    int axis;
};

// Found by GoogleTest through the argument's type, so a failing case prints as "5x8 axis 1"
// instead of as raw bytes.
void PrintTo(const ShapeAxis& p, std::ostream* os)
{
    *os << p.rows << "x" << p.cols << " axis " << p.axis;
}

// Gives names such as 5x8_axis1. GoogleTest accepts letters, digits and underscores here and needs
// the names to be unique, so a shape must not be listed twice with the same axis.
std::string name_of(const ::testing::TestParamInfo<ShapeAxis>& info)
{
    const ShapeAxis& p = info.param;
    return std::to_string(p.rows) + "x" + std::to_string(p.cols) + "_axis" + std::to_string(p.axis);
}

class ArrayDft : public ::testing::TestWithParam<ShapeAxis> {};

TEST_P(ArrayDft, MatchesDirectDftAndRoundTrips)
{
    const auto [rows, cols, axis] = GetParam();
    const Eigen::Index len = axis == 0 ? cols : rows;
    // One output value sums len terms, whatever the number of lines, so the tolerance follows the
    // transformed axis alone.
    const double tol = abs_tol(len);

    const array_xxf real = random_real(rows, cols);
    const array_xxc spec_rc = Array::dft_rc(real, axis);
    const array_xxcd expected_rc = direct_dft(real.cast<cdouble>(), axis, -1);
    EXPECT_TRUE(all_close(flat(spec_rc), flat(expected_rc), k_rel_tol, tol));
    // The spectrum of a real array is Hermitian along the axis, so the complex-to-real inverse
    // loses nothing and must return the input.
    EXPECT_TRUE(all_close(flat(Array::idft_cr(spec_rc, axis)), flat(real), k_rel_tol, tol));

    const array_xxc cplx = random_complex(rows, cols);
    const array_xxc spec_cc = Array::dft_cc(cplx, axis);
    EXPECT_TRUE(all_close(flat(spec_cc), flat(direct_dft(cplx.cast<cdouble>(), axis, -1)),
                          k_rel_tol, tol));
    EXPECT_TRUE(all_close(flat(Array::idft_cc(spec_cc, axis)), flat(cplx), k_rel_tol, tol));

    // A reference for the inverses that does not pass through the library's forward transform: a
    // factor wrong in both directions could cancel in the round trips above, but not here.
    const array_xxcd inverse = direct_dft(cplx.cast<cdouble>(), axis, +1) / double(len);
    EXPECT_TRUE(all_close(flat(Array::idft_cc(cplx, axis)), flat(inverse), k_rel_tol, tol));
    // The random input is not Hermitian, so its inverse is complex and idft_cr must give the real
    // part. eval() stores that part as a packed array, which flat needs.
    EXPECT_TRUE(all_close(flat(Array::idft_cr(cplx, axis)), flat(inverse.real().eval()),
                          k_rel_tol, tol));
}

// The shapes include a transform of length 1, a single line along either axis, and even and odd
// lengths with the long side on each axis.
INSTANTIATE_TEST_SUITE_P(Shapes, ArrayDft,
                         ::testing::Values(ShapeAxis{1, 1, 0}, ShapeAxis{1, 1, 1},
                                           ShapeAxis{1, 7, 0}, ShapeAxis{6, 1, 1},
                                           ShapeAxis{5, 8, 0}, ShapeAxis{5, 8, 1},
                                           ShapeAxis{8, 5, 0}, ShapeAxis{8, 5, 1},
                                           ShapeAxis{13, 11, 0}, ShapeAxis{13, 11, 1},
                                           ShapeAxis{12, 10, 0}, ShapeAxis{12, 10, 1}),
                         name_of);

// ---- two-dimensional real DFT -----------------------------------------------

class RealDft2dShapes : public ::testing::TestWithParam<std::pair<int, int>> {};

// The half spectrum equals the direct 2-D DFT over its columns 0..ncols/2, and
// the inverse gives back nrows * ncols times the input, in the dense layout.
TEST_P(RealDft2dShapes, HalfSpectrumMatchesDirectDftAndInverts)
{
    const auto [nrows, ncols] = GetParam();
    const RealDft2d dft(nrows, ncols, 2);
    // Integer division covers both parities: 5 columns give 3 frequencies, 64 give 33 and a single
    // column gives 1. The test stops here on a mismatch, because nfreq() sets the layout read
    // below.
    ASSERT_EQ(dft.nfreq(), ncols / 2 + 1);
    using row_major_f = Eigen::Array<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    using row_major_c = Eigen::Array<std::complex<float>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const array_xxf real = random_real(nrows, ncols);
    // The -1 stays in whatever the loop below does not fill, the padding between the end of a row
    // and the next multiple of ld(). A transform that took padding for signal would then give a
    // wrong spectrum.
    std::vector<float> buffer(dft.size(), -1.0f);
    for (int r = 0; r < nrows; ++r)
        for (int c = 0; c < ncols; ++c) buffer[std::size_t(c + r * dft.ld())] = real(r, c);

    dft.forward(buffer.data());
    // The two-dimensional reference is the transform of the rows followed by that of the columns.
    const array_xxcd full = direct_dft(direct_dft(real.cast<cdouble>(), 0, -1), 1, -1);
    const auto* spectrum = reinterpret_cast<std::complex<float>*>(buffer.data());
    // forward works in place, so the same buffer is now read as complex values, with rows of
    // nfreq() following each other without a gap. The assignment copies them into array_xxc, the
    // layout in which flat compares them with the reference.
    const array_xxc half = Eigen::Map<const row_major_c>(spectrum, nrows, dft.nfreq());
    const array_xxcd expected = full.leftCols(dft.nfreq());
    const double tol = abs_tol(Eigen::Index(nrows) * ncols);
    EXPECT_TRUE(all_close(flat(half), flat(expected), k_rel_tol, tol));

    row_major_f back(nrows, ncols);
    dft.inverse(reinterpret_cast<std::complex<float>*>(buffer.data()), back.data());
    // The inverse has no 1/n, so a 12 x 10 array comes back 120 times larger. The tolerance is
    // scaled by the same product.
    const array_xxf scaled = real * float(nrows * ncols);
    EXPECT_TRUE(all_close(flat(array_xxf(back)), flat(scaled), k_rel_tol, tol * nrows * ncols));
}

INSTANTIATE_TEST_SUITE_P(Shapes, RealDft2dShapes,
                         ::testing::Values(std::pair{1, 1}, std::pair{1, 6}, std::pair{7, 1},
                                           std::pair{2, 3}, std::pair{8, 5}, std::pair{13, 11},
                                           std::pair{12, 10}, std::pair{21, 64}));

TEST(RealDft2d, UnusableShapesAreValueErrors)
{
    // In the last shape both sides fit an int, but their product, 2^32 elements, does not.
    for (const auto& [nrows, ncols] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-3, 4},
                                       std::pair{1 << 16, 1 << 16}}) {
        EXPECT_THROW(RealDft2d(nrows, ncols), ValueError) << nrows << " x " << ncols;
    }
}

// The chain the response convolution uses: forward along ticks (axis 0) then
// wires (axis 1), product, back along wires, then along ticks.
TEST(ArrayDft, ChainedTransformsGiveTheCircularConvolution)
{
    const Eigen::Index rows = 7, cols = 10;
    const array_xxf charge = random_real(rows, cols);
    const array_xxf response = random_real(rows, cols);

    const array_xxc charge_f = Array::dft_cc(Array::dft_rc(charge, 0), 1);
    const array_xxc response_f = Array::dft_cc(Array::dft_rc(response, 0), 1);
    // The inverses run in the opposite order to the forward transforms. After the one along wires
    // the array is still complex, yet Hermitian along ticks, so idft_cr has to come last, where
    // taking the real part loses nothing. The product is element by element because these are
    // Eigen arrays, not matrices.
    const array_xxf conv = Array::idft_cr(Array::idft_cc(charge_f * response_f, 1), 0);

    // The convolution written as a sum, with both indices wrapping round: charge at wire 5 and
    // tick 8 with response at offsets 4 and 3 lands on wire 9 % 7 = 2 and tick 11 % 10 = 1.
    Eigen::ArrayXXd expected = Eigen::ArrayXXd::Zero(rows, cols);
    for (Eigen::Index w = 0; w < rows; ++w)
        for (Eigen::Index t = 0; t < cols; ++t)
            for (Eigen::Index dw = 0; dw < rows; ++dw)
                for (Eigen::Index dt = 0; dt < cols; ++dt)
                    expected((w + dw) % rows, (t + dt) % cols) +=
                        double(charge(w, t)) * response(dw, dt);

    EXPECT_TRUE(all_close(flat(conv), flat(expected), k_rel_tol, abs_tol(rows * cols)));
}

TEST(ArrayDft, ZeroSizeArraysGiveZeroSizeResults)
{
    using Shape = std::pair<Eigen::Index, Eigen::Index>;
    for (const auto& [rows, cols] : {Shape{0, 0}, Shape{0, 5}, Shape{4, 0}}) {
        for (int axis : {0, 1}) {
            SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols) + " axis " +
                         std::to_string(axis));
            // The first transform must keep the shape, 0 x 5 staying 0 x 5, as its result is the
            // input of the other three.
            const array_xxc c = Array::dft_rc(array_xxf(rows, cols), axis);
            EXPECT_EQ(c.rows(), rows);
            EXPECT_EQ(c.cols(), cols);
            EXPECT_EQ(Array::dft_cc(c, axis).size(), 0);
            EXPECT_EQ(Array::idft_cc(c, axis).size(), 0);
            EXPECT_EQ(Array::idft_cr(c, axis).size(), 0);
        }
    }
}

TEST(ArrayDft, BadAxisIsAValueErrorNamingTheAxis)
{
    const array_xxf real = array_xxf::Zero(3, 4);
    const array_xxc cplx = array_xxc::Zero(3, 4);
    // The last call passes an empty array: the axis has to be checked before any shortcut for
    // empty input.
    const std::vector<std::function<void(int)>> calls = {
        [&](int axis) { Array::dft_rc(real, axis); },
        [&](int axis) { Array::dft_cc(cplx, axis); },
        [&](int axis) { Array::idft_cc(cplx, axis); },
        [&](int axis) { Array::idft_cr(cplx, axis); },
        [&](int axis) { Array::dft_cc(array_xxc(), axis); },
    };
    for (int axis : {-1, 2}) {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i) + " axis " + std::to_string(axis));
            try {
                calls[i](axis);
                ADD_FAILURE() << "no exception";
            }
            catch (const ValueError& e) {
                // EXPECT_THROW could not look at the text. The message must hold the rejected
                // value after a colon, such as ": -1".
                EXPECT_NE(message(e).find(": " + std::to_string(axis)), std::string::npos)
                    << message(e);
            }
        }
    }
}

// ---- threads ---------------------------------------------------------------

// Restores the default thread count whatever the test does.
class DftThreads : public ::testing::Test {
protected:
    // Zero selects the default, unlike a negative count, which is refused. TearDown runs after a
    // failed assertion too, so a count set here doesn't leak into later tests.
    void TearDown() override { Array::set_dft_threads(0); }
};

TEST_F(DftThreads, DefaultFollowsOpenMpAndNegativeIsRejected)
{
    EXPECT_EQ(Array::dft_threads(), omp_get_max_threads());
    Array::set_dft_threads(3);
    EXPECT_EQ(Array::dft_threads(), 3);
    EXPECT_THROW(Array::set_dft_threads(-1), ValueError);
    // The refused value must leave the earlier setting of 3 in place.
    EXPECT_EQ(Array::dft_threads(), 3);
}

TEST_F(DftThreads, LargeArraysGiveTheSameResultWithOneOrSeveralThreads)
{
    // Large enough for the threaded transforms.
    const array_xxf real = random_real(300, 257);
    const array_xxc cplx = random_complex(300, 257);
    // Joins the results of four transforms on two axes in a fixed order, so that two runs can be
    // compared position by position.
    const auto all_transforms = [&] {
        std::vector<double> out;
        for (int axis : {0, 1}) {
            for (const auto& part :
                 {flat(Array::dft_rc(real, axis)), flat(Array::dft_cc(cplx, axis)),
                  flat(Array::idft_cc(cplx, axis)), flat(Array::idft_cr(cplx, axis))}) {
                out.insert(out.end(), part.begin(), part.end());
            }
        }
        return out;
    };
    Array::set_dft_threads(1);
    const std::vector<double> single = all_transforms();
    Array::set_dft_threads(4);
    // Both sides are single-precision results of the same transforms, so the tolerance is tighter
    // than against the reference, though equal bits are not asked for.
    EXPECT_TRUE(all_close(all_transforms(), single, 1e-6, 1e-6));
}

// Plans are made and dropped concurrently (more shapes than the plan cache
// keeps), while other threads execute theirs.
TEST(ArrayDftConcurrency, ConcurrentCallsOnNewShapesAgreeWithTheDirectDft)
{
    constexpr int nthreads = 4, nshapes = 80;
    // One counter per thread, allocated before the threads start: each worker writes its own
    // element, so no lock is needed.
    std::vector<int> failures(nthreads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < nthreads; ++t) {
        workers.emplace_back([t, &failures] {
            std::mt19937 gen(t);
            std::uniform_real_distribution<float> dist(-1, 1);
            for (int s = 0; s < nshapes; ++s) {
                // No shape occurs twice, in a thread or between threads. Rows run from 1 to 9 and
                // cols grows by 4 after nine shapes, while t shifts it: thread 0 has 2, 6, 10 and
                // so on, thread 3 has 5, 9, 13. The last shape of thread 3, s = 79, is 8 x 37.
                const Eigen::Index rows = 1 + s % 9, cols = 2 + t + nthreads * (s / 9);
                const array_xxc a = array_xxc::NullaryExpr(
                    rows, cols, [&] { return complex_t(dist(gen), dist(gen)); });
                for (int axis : {0, 1}) {
                    const Eigen::Index len = axis == 0 ? cols : rows;
                    const auto ok = all_close(flat(Array::dft_cc(a, axis)),
                                              flat(direct_dft(a.cast<cdouble>(), axis, -1)),
                                              k_rel_tol, abs_tol(len));
                    if (!ok) ++failures[t];
                }
            }
        });
    }
    // The counters may be read only after the joins. A std::thread destroyed while still joinable
    // would also end the program.
    for (auto& w : workers) w.join();
    for (int t = 0; t < nthreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// ---- transform lengths and signal extent ----------------------------------

TEST(FftBestLength, SmallestLengthWithFactorsUpToSeven)
{
    struct Case {
        std::size_t n;
        // When set, the result must be odd for odd n and even for even n: 11 gives 15 instead of
        // 12, as 13 is prime.
        bool keep_odd_even;
        std::size_t expected;
    };
    const Case cases[] = {
        {0, false, 0},      {0, true, 0},       {1, false, 1},      {1, true, 1},
        {2, true, 2},       {11, false, 12},    {11, true, 15},     {13, true, 15},
        {17, false, 18},    {17, true, 21},     {22, true, 24},     {23, false, 24},
        {23, true, 25},     {26, false, 27},    {26, true, 28},     {29, true, 35},
        {31, false, 32},    {97, false, 98},    {97, true, 105},    {121, true, 125},
        {1000, true, 1000}, {1001, false, 1008}, {1001, true, 1029}, {4097, true, 4375},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fft_best_length(c.n, c.keep_odd_even), c.expected)
            << "n " << c.n << " keep_odd_even " << c.keep_odd_even;
    }
}

// The rungs are the even 2-3-5-smooth lengths with these odd parts; the
// windows of the one-face detector (980, 960 and 448 wires, 5103 ticks)
// land on 1024, 960, 480 and 5120.
TEST(FftWindowLength, SmallestRungOfTheLadderNotBelow)
{
    // The ladder is coarser than the even 2-3-5-smooth numbers: 1000 is one of these and lies
    // above 980, but 980 goes to 1024. Zero stays zero and 1 goes to 2, the lowest rung.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 0},       {1, 2},       {2, 2},       {3, 4},       {7, 8},       {13, 16},
        {21, 24},     {25, 30},     {31, 32},     {41, 48},     {49, 50},     {51, 54},
        {55, 60},     {61, 64},     {65, 72},     {73, 80},     {81, 90},     {91, 96},
        {97, 100},    {101, 108},   {109, 120},   {121, 128},   {448, 480},   {960, 960},
        {980, 1024},  {1170, 1280}, {5103, 5120}, {6001, 6144}, {6145, 6400}, {6401, 6912},
    };
    for (const auto& [n, expected] : cases) EXPECT_EQ(fft_window_length(n), expected) << "n " << n;
}

// Every length maps to an even 2-3-5-smooth rung at most 12.5% above it (from
// 64 on), and lengths map to rungs monotonically, so nearby extents share one.
TEST(FftWindowLength, RungsAreEvenSmoothAndClose)
{
    // Divides out 2, 3 and 5 and looks whether 1 is left. A zero would loop forever, so the
    // assertion below tests len >= n first, which with n from 1 keeps zero out.
    const auto smooth = [](std::size_t n) {
        for (const std::size_t p : {2, 3, 5}) {
            while (n % p == 0) n /= p;
        }
        return n == 1;
    };
    std::size_t previous = 0;
    for (std::size_t n = 1; n <= 20000; ++n) {
        const std::size_t len = fft_window_length(n);
        ASSERT_TRUE(len >= n && len % 2 == 0 && smooth(len)) << "n " << n << " -> " << len;
        // Below 64 the rungs lie further apart in proportion: 1 goes to 2, and 25 goes to 30,
        // which is 20% more.
        if (n >= 64) {
            ASSERT_LE(double(len), 1.125 * double(n)) << "n " << n;
        }
        ASSERT_GE(len, previous) << "n " << n;
        ASSERT_EQ(fft_window_length(len), len) << "a rung maps to itself: " << len;
        previous = len;
    }
}

TEST(WaveformEdge, HalfOpenRangeOfTheNonZeroSamples)
{
    struct Case {
        realseq_t wave;
        std::pair<int, int> expected;
    };
    // A wave of zeros gives an empty range at its end, {3, 3} for three samples, and zeros between
    // non-zero samples stay inside: {0, 3, 0, -1, 0} gives {1, 4}.
    const Case cases[] = {
        {{}, {0, 0}},
        {{0, 0, 0}, {3, 3}},
        {{5}, {0, 1}},
        {{1, 0, 0}, {0, 1}},
        {{0, 0, 2}, {2, 3}},
        {{0, 3, 0, -1, 0}, {1, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Waveform::edge(c.wave), c.expected) << "wave of " << c.wave.size() << " samples";
    }
}

}  // namespace
