#include "sheet/download/body_decoder.h"

#include <algorithm>

#include "platform/ascii.h"

namespace glimro::sheet {
namespace {

// Output given to one inflate call, so that avail_out fits zlib's uInt.
constexpr std::size_t kPieceBytes = 64 * 1024;

}  // namespace

// 32 added to the window bits: zlib recognises the gzip or the zlib header by itself.
bodyDecoder::bodyDecoder() : Ready(inflateInit2(&Stream, MAX_WBITS + 32) == Z_OK) {}

bodyDecoder::~bodyDecoder() {
  if (Ready) inflateEnd(&Stream);
}

bool bodyDecoder::decodes(std::string_view contentEncoding) {
  contentEncoding = ascii::trimBlanks(contentEncoding);
  return ascii::equalFold(contentEncoding, "gzip") || ascii::equalFold(contentEncoding, "x-gzip") ||
         ascii::equalFold(contentEncoding, "deflate");
}

bool bodyDecoder::feed(std::string_view in, std::string& out, std::size_t cap) {
  if (!Ready) return false;
  if (Ended) return true;  // bytes after the end of the stream are ignored
  Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  Stream.avail_in = static_cast<uInt>(in.size());
  // Runs until the input is used up and zlib holds nothing back (its output buffer was not
  // filled), or the cap is reached.
  for (bool more = true; more && out.size() < cap;) {
    const std::size_t before = out.size();
    const std::size_t room = std::min(cap - before, kPieceBytes);
    out.resize(before + room);
    Stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    Stream.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&Stream, Z_NO_FLUSH);
    out.resize(before + room - Stream.avail_out);
    if (rc == Z_STREAM_END) {
      Ended = true;
      return true;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    more = Stream.avail_in > 0 || Stream.avail_out == 0;
  }
  return true;
}

}  // namespace glimro::sheet
