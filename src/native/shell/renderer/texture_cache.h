// Images decoded from PNG files into OpenGL textures, loaded once per path.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace orvane::shell {

struct Texture {
  unsigned id = 0;
  int width = 0;
  int height = 0;
};

class TextureCache {
 public:
  TextureCache() = default;
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;
  ~TextureCache();

  // The texture of the file, or none when it cannot be read (remembered).
  std::optional<Texture> get(const std::string& path);

 private:
  std::map<std::string, std::optional<Texture>> textures_;
};

}  // namespace orvane::shell
