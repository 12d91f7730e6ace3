// Whole-file text input and output through zlib, compressed or plain.
#ifndef TARVEL_GEN_GZIPFILE_H
#define TARVEL_GEN_GZIPFILE_H

#include <string>

namespace Tarvel::GzipFile {

/// The content of the file, decompressed when it is gzip data (other files are
/// read as they are); IOError naming the file when it cannot be opened or read,
/// or when its gzip data are cut short.
std::string read(const std::string& path);

/// Write text to the file, gzip-compressed when compress is true; IOError
/// naming the file when it cannot be written.
void write(const std::string& path, const std::string& text, bool compress);

}  // namespace Tarvel::GzipFile

#endif
