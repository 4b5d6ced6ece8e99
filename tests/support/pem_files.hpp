#pragma once

#include <openssl/evp.h>

#include <fstream>
#include <string>

#include "core/bytes.hpp"

namespace tamrin::test {

// Writes DER bytes as a PEM file with the given label ("CERTIFICATE", "PRIVATE KEY").
inline void write_pem(const std::string& path, const std::string& label, ByteView der) {
  std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der.data(),
                                   static_cast<int>(der.size()));
  base64.resize(static_cast<std::size_t>(size));
  std::ofstream out(path);
  out << "-----BEGIN " << label << "-----\n";
  for (std::size_t i = 0; i < base64.size(); i += 64) {
    out << base64.substr(i, 64) << '\n';
  }
  out << "-----END " << label << "-----\n";
}

}  // namespace tamrin::test
