// Pictures: images from files and QR codes.
#pragma once

#include <string>

#include "ui/widget.h"

namespace orvane::ui {

struct ImageProps {
  Key key{};
  double width = 0;
  double height = 0;
  double opacity = 1;
  std::string semanticLabel{};
};

// A PNG file drawn at the given size.
class Image final : public RenderWidget {
 public:
  Image(std::string path, ImageProps props) : RenderWidget(props.key), path_(std::move(path)), props_(std::move(props)) {}
  const std::string& path() const { return path_; }
  const ImageProps& props() const { return props_; }
  const std::string* semanticLabel() const override {
    return props_.semanticLabel.empty() ? nullptr : &props_.semanticLabel;
  }
  Size layout(Element&, const Constraints& constraints) const override {
    return constraints.constrain({props_.width, props_.height});
  }

 private:
  std::string path_;
  ImageProps props_;
};

inline WidgetPtr image(std::string path, ImageProps props) { return make<Image>(std::move(path), std::move(props)); }

// The QR code of data, dark modules on a white square of size points
// (quiet zone included).
class QrView final : public RenderWidget {
 public:
  QrView(std::string data, double size, Key key = {}) : RenderWidget(std::move(key)), data_(std::move(data)), size_(size) {}
  const std::string& data() const { return data_; }
  double size() const { return size_; }
  Size layout(Element&, const Constraints& constraints) const override { return constraints.constrain({size_, size_}); }

 private:
  std::string data_;
  double size_;
};

inline WidgetPtr qrView(std::string data, double size, Key key = {}) {
  return make<QrView>(std::move(data), size, std::move(key));
}

}  // namespace orvane::ui
