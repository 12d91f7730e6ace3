// Typed access to the elements of an array read from an .npz file.
#include "NpzFormat.h"

#include "Tarvel/Exceptions.h"

#include <cstring>
#include <type_traits>

namespace Tarvel::Npz {

namespace {

/// For each stored element, its position in C order (empty: the same).
std::vector<std::size_t> c_positions(const Array& a)
{
    // An empty result means the stored order already is C order: with fewer than two dimensions
    // the two orders coincide. Leaving here also keeps rank - 1 below from wrapping for a scalar
    // of rank 0.
    if (!a.fortran_order || a.shape.size() < 2) return {};
    const std::size_t rank = a.shape.size();
    std::vector<std::size_t> c_stride(rank, 1);
    // Built from the last dimension backwards: shape (2, 3) gives the strides (3, 1).
    for (std::size_t d = rank - 1; d > 0; --d) c_stride[d - 1] = c_stride[d] * a.shape[d];

    // Walk the multi-index in Fortran order: the first index runs fastest.
    std::vector<std::size_t> index(rank, 0);
    std::vector<std::size_t> pos(a.size());
    std::size_t c = 0;
    // For shape (2, 3) this yields 0, 3, 1, 4, 2, 5: the second stored element is [1][0], at C
    // position 3. A dimension of 0 makes pos empty, so the walk never starts.
    for (auto& p : pos) {
        p = c;
        for (std::size_t d = 0; d < rank; ++d) {
            c += c_stride[d];
            if (++index[d] < a.shape[d]) break;
            // Here index[d] equals shape[d], so this takes back every step made along d before the
            // carry into the next dimension.
            c -= index[d] * c_stride[d];
            index[d] = 0;
        }
    }
    return pos;
}

template <typename S, typename T>
void convert_elements(const Array& a, std::vector<T>& out)
{
    const auto pos = c_positions(a);
    for (std::size_t k = 0; k < out.size(); ++k) {
        S v;
        // Copied rather than read through a cast pointer, because the byte buffer promises neither
        // the alignment nor the type of S.
        std::memcpy(&v, a.bytes.data() + k * sizeof(S), sizeof(S));
        out[pos.empty() ? k : pos[k]] = static_cast<T>(v);
    }
}

}  // namespace

// An empty shape counts as one element, a scalar; a product that overflows throws FormatError.
std::size_t Array::size() const { return detail::element_count(shape); }

template <typename T>
std::vector<T> Array::values() const
{
    const bool floating = dtype == DType::f4 || dtype == DType::f8;
    // Integers may be read as floating point, but not the reverse, where the cast would silently
    // drop fractions.
    if (std::is_integral_v<T> && floating) {
        TARVEL_THROW(ValueError() << errmsg{"cannot read " + descr(dtype) +
                                            " elements as integers"});
    }
    // convert_elements reads size() items without a bounds check and relies on this equality:
    // shape (2, 3) of f8 must come with exactly 48 bytes.
    if (bytes.size() != size() * item_size(dtype)) {
        TARVEL_THROW(ValueError() << errmsg{"array of " + std::to_string(size()) + " " +
                                            descr(dtype) + " elements holds " +
                                            std::to_string(bytes.size()) + " bytes"});
    }
    std::vector<T> out(size());
    // The switch turns the run-time dtype into the compile-time type S that is read; T is only
    // what it is converted to.
    switch (dtype) {
    case DType::f4: convert_elements<float>(*this, out); break;
    case DType::f8: convert_elements<double>(*this, out); break;
    case DType::i1: convert_elements<std::int8_t>(*this, out); break;
    case DType::i2: convert_elements<std::int16_t>(*this, out); break;
    case DType::i4: convert_elements<std::int32_t>(*this, out); break;
    case DType::i8: convert_elements<std::int64_t>(*this, out); break;
    case DType::u1: convert_elements<std::uint8_t>(*this, out); break;
    case DType::u2: convert_elements<std::uint16_t>(*this, out); break;
    case DType::u4: convert_elements<std::uint32_t>(*this, out); break;
    case DType::u8: convert_elements<std::uint64_t>(*this, out); break;
    }
    return out;
}

// The template's body is in this source file, so other sources can link only to the types
// instantiated here; a further T needs its own line.
template std::vector<float> Array::values<float>() const;
template std::vector<double> Array::values<double>() const;
template std::vector<std::int32_t> Array::values<std::int32_t>() const;
template std::vector<std::int64_t> Array::values<std::int64_t>() const;
template std::vector<std::uint8_t> Array::values<std::uint8_t>() const;

}  // namespace Tarvel::Npz
