/*
 * Decodes image files into RGBA textures on first request and answers later requests for the same
 * path from a map. Uploading and destruction both make GL calls, so the context that owns the
 * textures must be current for each.
 */
#include "native/shell/renderer/texture_cache.h"

#include <GL/gl.h>
#include <stb_image.h>

namespace orvane::shell {

TextureCache::~TextureCache() {
  for (auto& [path, texture] : textures_) {
    if (texture) glDeleteTextures(1, &texture->id);
  }
}

std::optional<Texture> TextureCache::get(const std::string& path) {
  auto it = textures_.find(path);
  if (it != textures_.end()) return it->second;
  Texture texture;
  unsigned char* pixels = stbi_load(path.c_str(), &texture.width, &texture.height, nullptr, 4);
  if (!pixels) {
    // A failed load is kept too, so a file that appears later is not picked up.
    textures_.emplace(path, std::nullopt);
    return std::nullopt;
  }
  glGenTextures(1, &texture.id);
  glBindTexture(GL_TEXTURE_2D, texture.id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // stb_image returns rows without gaps; a row length left set by other GL code would skew the
  // upload.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, texture.width, texture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  stbi_image_free(pixels);
  textures_.emplace(path, texture);
  return texture;
}

}  // namespace orvane::shell
