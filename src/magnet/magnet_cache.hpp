#pragma once
// Magnet links found on torrent detail pages, kept for 72 hours in
// <data dir>/discovery/magnet_cache.json. Every change is written through at once.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace discovery {

inline constexpr std::string_view kDataDirVariable = "KOVRA_DATA_DIR";
inline constexpr std::uint64_t kMagnetTtlSeconds = 259'200;
inline constexpr std::size_t kMagnetCacheMaxEntries = 512;
inline constexpr std::uint64_t kMagnetTtlHours = 72;

struct CacheEntry {
  std::string magnet;
  std::uint64_t expires_at = 0;
};

std::optional<std::filesystem::path> default_data_dir();
std::filesystem::path resolve_cache_root(const std::optional<std::filesystem::path>& data_dir);
std::uint64_t unix_now();  // whole seconds since the epoch, 0 before it

class MagnetCache {
 public:
  static Result<std::unique_ptr<MagnetCache>> create(const std::optional<std::filesystem::path>& data_dir);

  std::optional<std::string> get(std::string_view key);
  void set(std::string_view key, std::string_view magnet);
  std::size_t size();
  Result<void> cleanup_expired();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit MagnetCache(std::filesystem::path path) : path_(std::move(path)) {}
  Result<void> flush_locked();
  Result<void> write_locked(const std::string& bytes);  // the file's new bytes, written whole

  std::filesystem::path path_;
  std::mutex mutex_;
  std::map<std::string, CacheEntry> entries_;
};

// The file's entries, or nothing when it is not a cache file (any malformed entry, or
// nesting deeper than any JSON the program reads). An entry is an object with "magnet"
// and "expires_at" or a two-element array. Given `now`, entries that expire at or before
// it are left out as they are read.
std::optional<std::map<std::string, CacheEntry>> parse_cache_file(std::string_view text,
                                                                   std::optional<std::uint64_t> now = std::nullopt);
std::optional<std::map<std::string, CacheEntry>> read_cache_file(std::istream& in, std::uint64_t now);
std::string serialize_cache_file(const std::map<std::string, CacheEntry>& entries);

}  // namespace discovery
