/*
 * Has libqrencode encode the bytes, then copies its modules into a matrix that owns them.
 */
#include "native/shell/renderer/qr_matrix.h"

#include <qrencode.h>

#include <memory>

#include "core/errors.h"

namespace orvane::shell {

QrMatrix encodeQr(const std::string& data) {
  // Version 0 lets the library pick the smallest size that fits.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) throw FormatException("The text does not fit in a QR code");
  QrMatrix matrix;
  matrix.width = code->width;
  matrix.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
  // Bit 0 alone is the colour; the higher bits tell the module's role.
  for (std::size_t i = 0; i < matrix.dark.size(); ++i) matrix.dark[i] = (code->data[i] & 1) != 0;
  return matrix;
}

}  // namespace orvane::shell
