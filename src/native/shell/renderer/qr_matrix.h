// QR code modules from libqrencode.
#pragma once

#include <string>
#include <vector>

namespace orvane::shell {

struct QrMatrix {
  int width = 0;
  // width * width entries, row by row; true for a dark module.
  std::vector<bool> dark;
};

// Byte mode, error correction level M. FormatException when the data does
// not fit in a QR code.
QrMatrix encodeQr(const std::string& data);

}  // namespace orvane::shell
