#include "shell/image/image.hpp"

#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace movrel_desktop_lib::shell::image {

namespace {

Result<Image> from_pixbuf(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return std::unexpected(ShellError{ShellError::Kind::Image, "not an 8-bit RGB image"});
  }
  Image out{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const guint8* p = pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * channels;
      std::uint8_t* q = &out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4];
      std::memcpy(q, p, 3);
      q[3] = channels == 4 ? p[3] : 255;
    }
  }
  return out;
}

}  // namespace

Result<Image> decode(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // The loader must be closed whatever happened, or it complains when freed.
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  Result<Image> out = std::unexpected(ShellError{ShellError::Kind::Image, error != nullptr ? error->message : "unreadable"});
  if (ok) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) out = from_pixbuf(pixbuf);
  }
  if (error) g_error_free(error);
  g_object_unref(loader);
  return out;
}

}  // namespace movrel_desktop_lib::shell::image
