// Element types, little-endian fields and the .npy header format.
#include "NpzFormat.h"

#include <cctype>
#include <limits>

namespace Tarvel::Npz {

namespace {

struct TypeInfo {
    DType dtype;
    const char* descr;
    std::size_t size;
};

// A new DType needs a row here, or info() throws for it. One-byte types are spelled with '|', as
// numpy writes them, and DictParser::dtype() compares against exactly these strings.
constexpr TypeInfo type_table[] = {
    {DType::f4, "<f4", 4}, {DType::f8, "<f8", 8}, {DType::i1, "|i1", 1}, {DType::i2, "<i2", 2},
    {DType::i4, "<i4", 4}, {DType::i8, "<i8", 8}, {DType::u1, "|u1", 1}, {DType::u2, "<u2", 2},
    {DType::u4, "<u4", 4}, {DType::u8, "<u8", 8},
};

const TypeInfo& info(DType type)
{
    for (const auto& t : type_table) {
        if (t.dtype == type) return t;
    }
    // A logic_error, not a FormatError: a value without a row is a mistake in the program, not in
    // a file.
    throw std::logic_error("unknown npz element type");
}

}  // namespace

std::size_t item_size(DType type) { return info(type).size; }

std::string descr(DType type) { return info(type).descr; }

namespace detail {

void put_le(std::string& out, std::uint64_t value, int nbytes)
{
    // Lowest byte first: 0x1234 in 2 bytes is appended as 34 12. Bits above nbytes are dropped, so
    // the caller chooses a width that holds the value.
    for (int i = 0; i < nbytes; ++i) out.push_back(char((value >> (8 * i)) & 0xff));
}

std::uint64_t get_le(const std::uint8_t* p, int nbytes)
{
    std::uint64_t value = 0;
    // Runs from the highest byte down: the bytes 34 12 give 0x12, then 0x1234. The caller must
    // have checked that nbytes bytes can be read at p.
    for (int i = nbytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

std::size_t element_count(const std::vector<std::size_t>& shape)
{
    // The start value 1 is also the result for an empty shape, a scalar.
    std::size_t n = 1;
    for (const std::size_t dim : shape) {
        // Tested by division before multiplying, since the product itself would wrap unnoticed; a
        // dimension of 0 is let through first to avoid dividing by it.
        if (dim != 0 && n > std::numeric_limits<std::size_t>::max() / dim) {
            throw FormatError("shape overflows the address space");
        }
        n *= dim;
    }
    return n;
}

namespace {

constexpr char npy_magic[] = "\x93NUMPY";
// Leaves out the literal's terminating null, which is not part of the magic.
constexpr std::size_t npy_magic_size = 6;
// numpy aligns the start of the element data to this many bytes.
constexpr std::size_t npy_alignment = 64;

std::string shape_text(const std::vector<std::size_t>& shape)
{
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(shape[i]);
    }
    // Python's tuple syntax needs the comma when there is one dimension: (5,) against (2, 3) and
    // ().
    return text + (shape.size() == 1 ? ",)" : ")");
}

/// Recursive-descent reading of the Python dict literal numpy writes.
class DictParser {
public:
    explicit DictParser(std::string text) : m_text(std::move(text)) {}

    // Accepts the keys in any order and a comma before the closing brace. If a key is repeated the
    // last value counts. What follows the brace, normally padding and a newline, is not looked at.
    NpyHeader parse()
    {
        NpyHeader hdr;
        bool have_descr = false, have_order = false, have_shape = false;
        expect('{');
        while (!peek('}')) {
            const std::string key = string_literal();
            expect(':');
            if (key == "descr") {
                hdr.dtype = dtype(have_descr);
            }
            else if (key == "fortran_order") {
                hdr.fortran_order = boolean(have_order);
            }
            else if (key == "shape") {
                hdr.shape = tuple(have_shape);
            }
            else {
                throw FormatError("unexpected key '" + key + "' in .npy header");
            }
            // Without a comma the dict has to end here, which the expect('}') after the loop
            // enforces.
            if (!peek(',')) break;
            expect(',');
        }
        expect('}');
        if (!have_descr || !have_order || !have_shape) {
            throw FormatError(".npy header lacks one of 'descr', 'fortran_order', 'shape': " +
                              m_text);
        }
        return hdr;
    }

private:
    void skip_space()
    {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) {
            ++m_pos;
        }
    }
    // Moves past white space only, never past c itself, so callers can look ahead and then choose
    // a branch. At the end of the text it is false for every c.
    bool peek(char c)
    {
        skip_space();
        return m_pos < m_text.size() && m_text[m_pos] == c;
    }
    void expect(char c)
    {
        if (!peek(c)) {
            throw FormatError(std::string("malformed .npy header (expected '") + c +
                              "' at offset " + std::to_string(m_pos) + "): " + m_text);
        }
        ++m_pos;
    }
    std::string string_literal()
    {
        skip_space();
        const char quote = m_pos < m_text.size() ? m_text[m_pos] : '\0';
        // At this point expect() can only throw, as the character is neither kind of quote; it is
        // called for its error message.
        if (quote != '\'' && quote != '"') expect('\'');
        // The string ends at the next quote of the same kind; backslash escapes are not
        // interpreted.
        const std::size_t end = m_text.find(quote, m_pos + 1);
        if (end == std::string::npos) throw FormatError("unterminated string in .npy header");
        std::string s = m_text.substr(m_pos + 1, end - m_pos - 1);
        m_pos = end + 1;
        return s;
    }
    DType dtype(bool& seen)
    {
        seen = true;
        // A structured type is written as a list of fields, hence the bracket where a string would
        // stand.
        if (peek('[')) throw FormatError("structured .npy arrays are not supported");
        std::string d = string_literal();
        // One-byte types have no byte order; numpy writes '|' but '<' means the same.
        if (d.size() == 3 && d[2] == '1' && d[0] == '<') d[0] = '|';
        for (const auto& t : type_table) {
            if (d == t.descr) return t.dtype;
        }
        // Big-endian types get a message of their own; nothing here swaps bytes.
        if (!d.empty() && d[0] == '>') {
            throw FormatError("big-endian element type '" + d + "' is not supported");
        }
        throw FormatError("unsupported element type '" + d + "'");
    }
    bool boolean(bool& seen)
    {
        seen = true;
        skip_space();
        for (const char* word : {"True", "False"}) {
            // m_pos is at most the text's length, where compare() sees an empty rest and reports a
            // mismatch instead of throwing.
            if (m_text.compare(m_pos, std::char_traits<char>::length(word), word) == 0) {
                m_pos += std::char_traits<char>::length(word);
                return word[0] == 'T';
            }
        }
        throw FormatError("fortran_order is neither True nor False in .npy header: " + m_text);
    }
    std::vector<std::size_t> tuple(bool& seen)
    {
        seen = true;
        std::vector<std::size_t> dims;
        expect('(');
        // Takes (), (5,) and (2, 3) alike: after a comma the loop looks for the closing
        // parenthesis again.
        while (!peek(')')) {
            dims.push_back(integer());
            if (!peek(',')) break;
            expect(',');
        }
        expect(')');
        return dims;
    }
    std::size_t integer()
    {
        skip_space();
        const std::size_t start = m_pos;
        std::size_t value = 0;
        while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos]))) {
            const std::size_t digit = std::size_t(m_text[m_pos] - '0');
            // Equivalent to value * 10 + digit > max, but computed without overflowing.
            if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
                throw FormatError("dimension too large in .npy header: " + m_text);
            }
            value = value * 10 + digit;
            ++m_pos;
        }
        // No digit was read. Signs end up here too, so a dimension of -1 is an error.
        if (m_pos == start) throw FormatError("malformed shape in .npy header: " + m_text);
        return value;
    }

    std::string m_text;
    std::size_t m_pos = 0;
};

}  // namespace

std::string npy_header(DType dtype, const std::vector<std::size_t>& shape, bool fortran_order)
{
    std::string dict = "{'descr': '" + descr(dtype) + "', 'fortran_order': " +
                       (fortran_order ? "True" : "False") + ", 'shape': " + shape_text(shape) +
                       ", }";
    // Version 1.0 has a 2-byte header length, 2.0 a 4-byte one.
    const bool long_header = dict.size() + 12 > 0xffff;
    // 10 bytes for version 1.0, 12 for 2.0: magic, two version bytes and the length field.
    const std::size_t preamble = npy_magic_size + 2 + (long_header ? 4 : 2);
    // Rounds preamble, dict and newline up to a multiple of 64. For '<f8' and shape (3, 4) the
    // dict has 59 characters: 10 + 59 + 1 = 70 becomes 128, so 58 spaces are added.
    const std::size_t total = (preamble + dict.size() + 1 + npy_alignment - 1) / npy_alignment *
                              npy_alignment;
    dict.append(total - preamble - dict.size() - 1, ' ');
    dict.push_back('\n');

    std::string out(npy_magic, npy_magic_size);
    out.push_back(char(long_header ? 2 : 1));
    out.push_back(0);
    // The stored length covers the padding and the newline but not the preamble, 118 in the
    // example above.
    put_le(out, dict.size(), long_header ? 4 : 2);
    return out + dict;
}

NpyHeader parse_npy_header(const std::vector<std::uint8_t>& npy)
{
    // Ten bytes is the shortest preamble, so the magic, the version and a 2-byte length can be
    // read after this test.
    if (npy.size() < npy_magic_size + 4 ||
        std::string(npy.begin(), npy.begin() + npy_magic_size) != std::string(npy_magic, npy_magic_size)) {
        throw FormatError("not an .npy array (bad magic)");
    }
    const int major = npy[npy_magic_size];
    if (major < 1 || major > 3) {
        throw FormatError("unsupported .npy version " + std::to_string(major) + "." +
                          std::to_string(npy[npy_magic_size + 1]));
    }
    // Versions 2 and 3 share the 4-byte length field.
    const int len_bytes = major == 1 ? 2 : 4;
    const std::size_t preamble = npy_magic_size + 2 + len_bytes;
    // Needed again for the 4-byte length, whose preamble is 12 bytes; it also keeps the
    // subtraction below from wrapping.
    if (npy.size() < preamble) throw FormatError("truncated .npy header");
    const std::size_t dict_size = get_le(npy.data() + npy_magic_size + 2, len_bytes);
    if (dict_size > npy.size() - preamble) throw FormatError("truncated .npy header");

    NpyHeader hdr = DictParser(std::string(npy.begin() + preamble,
                                           npy.begin() + preamble + dict_size))
                        .parse();
    hdr.data_offset = preamble + dict_size;
    const std::size_t count = element_count(hdr.shape);
    const std::size_t available = npy.size() - hdr.data_offset;
    const std::string what = "shape " + shape_text(hdr.shape) + " of " + descr(hdr.dtype);
    // Dividing first avoids an overflow of count * item_size for a huge shape, and makes that
    // product safe to form below. Five f8 values with 39 bytes fail here, as 39 / 8 = 4.
    if (count > available / item_size(hdr.dtype)) {
        throw FormatError(what + " needs more than the " + std::to_string(available) +
                          " data bytes the entry holds");
    }
    // Surplus bytes are refused too, so the data fill the entry exactly, as Array::values()
    // demands.
    if (count * item_size(hdr.dtype) != available) {
        throw FormatError(what + " needs " + std::to_string(count * item_size(hdr.dtype)) +
                          " data bytes but the entry holds " + std::to_string(available));
    }
    return hdr;
}

}  // namespace detail
}  // namespace Tarvel::Npz
