// The text pool of one read: owns every text of a sheet's data and hands out indexes into it.
// Not thread-safe while it fills; once the reader has returned it is only read, and views
// into it stay valid for the pool's lifetime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace glimro::sheet {

// Owns every text of one read. Texts[0] is the empty text; views stay valid for the
// lifetime of the pool (chunks never move).
class textPool {
 public:
  textPool();
  textPool(const textPool&) = delete;
  textPool& operator=(const textPool&) = delete;
  textPool(textPool&&) noexcept = default;
  textPool& operator=(textPool&&) noexcept = default;

  // Copies text into the pool and gives its index; the empty text is always index 0.
  std::uint32_t add(std::string_view text);
  // Takes the storage of a long text instead of copying it (so that it is held once), and
  // gives its index; short texts are copied as add does.
  std::uint32_t adopt(std::string&& text);
  std::string_view operator[](std::uint32_t index) const { return Views[index]; }
  std::size_t size() const { return Views.size(); }

 private:
  std::vector<std::string_view> Views;
  std::vector<std::unique_ptr<char[]>> Chunks;
  std::vector<std::unique_ptr<std::string>> Adopted;
  char* Free = nullptr;
  std::size_t Left = 0;
};

}  // namespace glimro::sheet
