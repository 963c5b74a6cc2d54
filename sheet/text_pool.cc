#include "sheet/text_pool.h"

#include <algorithm>
#include <cstring>

namespace glimro::sheet {
namespace {
// Texts are copied into chunks of this size; a longer text gets a chunk of its own.
constexpr std::size_t kChunkSize = 256 * 1024;
}  // namespace

textPool::textPool() { Views.emplace_back(); }

std::uint32_t textPool::add(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() > Left) {
    std::size_t size = std::max(kChunkSize, text.size());
    Chunks.push_back(std::make_unique_for_overwrite<char[]>(size));
    Free = Chunks.back().get();
    Left = size;
  }
  std::memcpy(Free, text.data(), text.size());
  Views.emplace_back(Free, text.size());
  Free += text.size();
  Left -= text.size();
  return static_cast<std::uint32_t>(Views.size() - 1);
}

std::uint32_t textPool::adopt(std::string&& text) {
  if (text.size() < kChunkSize) return add(text);
  Adopted.push_back(std::make_unique<std::string>(std::move(text)));
  Views.emplace_back(*Adopted.back());
  return static_cast<std::uint32_t>(Views.size() - 1);
}

}  // namespace glimro::sheet
