// Undoes a gzip or deflate content encoding of a downloaded body as its pieces arrive, for
// HTTP clients that do not do it themselves (WinHTTP before Windows 8.1, and Wine's).
// A bodyDecoder belongs to one thread.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace glimro::sheet {

class bodyDecoder {
 public:
  bodyDecoder();
  bodyDecoder(const bodyDecoder&) = delete;
  bodyDecoder& operator=(const bodyDecoder&) = delete;
  ~bodyDecoder();

  // Whether a Content-Encoding value names an encoding this decoder undoes.
  static bool decodes(std::string_view contentEncoding);

  // Appends what `in` decodes to onto `out`, until `out` holds `cap` bytes; what would go
  // past the cap is dropped. False on data that is not gzip or zlib; bytes after the end of
  // the encoded stream are ignored.
  bool feed(std::string_view in, std::string& out, std::size_t cap);

  // Whether the encoded stream has come to its proper end.
  bool ended() const { return Ended; }

 private:
  z_stream Stream{};
  bool Ready = false;
  bool Ended = false;
};

}  // namespace glimro::sheet
