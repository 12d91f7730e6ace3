// Byte-level pieces shared by the .npz reader and writer: little-endian
// fields, zip record layouts and the .npy header.
#ifndef TARVEL_GEN_NPZFORMAT_H
#define TARVEL_GEN_NPZFORMAT_H

#include "Tarvel/Gen/Npz.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvel::Npz::detail {

/// A malformed .npy header; the reader adds the file and entry names.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Zip record signatures and sizes of their fixed parts.
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_record_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_record_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::size_t local_header_size = 30;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t zip64_locator_size = 20;
// A 32-bit size or offset field of all ones, or a 16-bit entry count of all
// ones, says that the value is in a zip64 record: values from these on need zip64.
constexpr std::uint64_t zip32_limit = 0xffffffffULL;
constexpr std::uint64_t zip16_count_limit = 0xffff;
// The extra field of zip64 values (sizes and offsets in 64 bits).
constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflated = 8;

/// Append an n-byte little-endian unsigned field.
void put_le(std::string& out, std::uint64_t value, int nbytes);
/// The n-byte little-endian unsigned field at p.
std::uint64_t get_le(const std::uint8_t* p, int nbytes);

/// The complete .npy preamble (magic, version, header dict, padding) of an array.
std::string npy_header(DType dtype, const std::vector<std::size_t>& shape, bool fortran_order);

/// What a .npy preamble says, and where the element data starts.
struct NpyHeader {
    DType dtype = DType::f8;
    std::vector<std::size_t> shape;
    bool fortran_order = false;
    std::size_t data_offset = 0;
};

/// Parse the preamble of a .npy byte stream; FormatError when it is malformed.
NpyHeader parse_npy_header(const std::vector<std::uint8_t>& npy);

/// Product of the dimensions; FormatError on overflow.
std::size_t element_count(const std::vector<std::size_t>& shape);

}  // namespace Tarvel::Npz::detail

#endif
