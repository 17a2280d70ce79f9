#include "magnet/magnet_cache.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <istream>
#include <limits>
#include <set>
#include <system_error>
#include <vector>

#include <ext/stdio_filebuf.h>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/settings.hpp"
#include "common/text.hpp"

namespace discovery {
namespace fs = std::filesystem;
namespace {

constexpr const char* kCacheFileName = "magnet_cache.json";
constexpr const char* kTempExtension = "json.tmp";

// Unset, not UTF-8 or blank: absent.
std::optional<std::string> data_dir_from_environment() {
  const auto value = environment_text(kDataDirVariable);
  if (!value) return std::nullopt;
  std::string_view trimmed = trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<fs::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return fs::path(entry->pw_dir);
  }
  return std::nullopt;
}

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Several processes (a host often starts a few at once) rewrite the same cache file.
// Each writes through the same temporary name, so the write-and-rename runs under an
// exclusive lock on the cache directory: no process truncates another's temporary file
// or renames a half-written one over the cache.
class DirectoryLock {
 public:
  explicit DirectoryLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_;
};

Result<void> write_file(const fs::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fail("failed to write " + path.string() + ": " + system_error_text(errno));
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail("failed to write " + path.string() + ": " + system_error_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail("failed to write " + path.string() + ": " + system_error_text(errno));
  return {};
}

void prune_expired_entries(std::map<std::string, CacheEntry>& entries) {
  const std::uint64_t now = unix_now();
  std::erase_if(entries, [now](const auto& item) { return item.second.expires_at <= now; });
}

void enforce_max_entries(std::map<std::string, CacheEntry>& entries) {
  if (entries.size() <= kMagnetCacheMaxEntries) return;
  std::vector<std::pair<std::uint64_t, std::string>> by_expiry;
  by_expiry.reserve(entries.size());
  for (const auto& [key, entry] : entries) by_expiry.emplace_back(entry.expires_at, key);
  std::stable_sort(by_expiry.begin(), by_expiry.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t excess = entries.size() - kMagnetCacheMaxEntries;
  for (std::size_t i = 0; i < excess; ++i) entries.erase(by_expiry[i].second);
}

// The cache file opened for reading when it is a regular file, else nothing: anything else
// at its path (a directory, a named pipe, a device, a socket, a dangling or looping link)
// counts as unreadable. Looked at before it is opened, so that no device is ever opened
// and no pipe can block, and again once open, in case the path changed in between.
std::FILE* open_regular_file(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

// Whether the file holds exactly these bytes: compared a block at a time, so that a large
// file is never held whole (one of another size is not read at all).
bool file_holds(const fs::path& path, std::string_view bytes) {
  std::FILE* file = open_regular_file(path);
  if (file == nullptr) return false;
  struct stat info {};
  std::array<char, 16384> block;
  std::size_t at = 0;
  bool same = ::fstat(::fileno(file), &info) == 0 && static_cast<std::size_t>(info.st_size) == bytes.size();
  while (same && at < bytes.size()) {
    const std::size_t got = std::fread(block.data(), 1, std::min(block.size(), bytes.size() - at), file);
    same = got > 0 && bytes.compare(at, got, std::string_view(block.data(), got)) == 0;
    at += got;
  }
  same = same && std::fgetc(file) == EOF;
  std::fclose(file);
  return same;
}

}  // namespace

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<fs::path> default_data_dir() {
  if (auto dir = data_dir_from_environment()) return fs::path(*dir);
  if (auto home = home_directory()) return *home / ".kovra";
  return std::nullopt;
}

fs::path resolve_cache_root(const std::optional<fs::path>& data_dir) {
  if (auto dir = data_dir_from_environment()) return fs::path(*dir) / "discovery";
  if (data_dir) return *data_dir / "discovery";
  return home_directory().value_or(fs::path(".")) / ".kovra" / "discovery";
}

namespace {

// Reads the cache file as it streams by, into entries alone: no tree of the document and
// no copy of its text is held, so a large file of stale entries costs what its live entries
// do. An entry is {"magnet": text, "expires_at": whole seconds} (other members ignored) or
// [text, seconds]; any other entry makes the whole file unreadable. As in a parsed
// document, a key written twice counts with its last value.
class CacheFileReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit CacheFileReader(std::optional<std::uint64_t> now) : now_(now) {}

  // The entries read, or nothing when the file is not a cache file.
  std::optional<std::map<std::string, CacheEntry>> take() {
    if (failed_ || !invalid_keys_.empty()) return std::nullopt;
    return std::move(entries_);
  }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t value) override {
    if (depth_ == 2 && field() == Field::expires) {
      expires_ = value;
      assigned_ = true;
    }
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (depth_ == 2 && field() == Field::magnet) {
      magnet_ = std::move(value);
      assigned_ = true;
    }
    return scalar();
  }
  bool binary(binary_t&) override { return scalar(); }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      key_ = std::move(name);
    } else if (depth_ == 2) {
      member_ = name == "magnet" ? Field::magnet : name == "expires_at" ? Field::expires : Field::other;
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failed_ = true;
    return false;
  }

 private:
  enum class Field : std::uint8_t { none, magnet, expires, other };
  // The value being read at the entry's level: which field it will fill.
  Field field() const {
    if (!array_entry_) return member_;
    return index_ == 0 ? Field::magnet : index_ == 1 ? Field::expires : Field::other;
  }

  // A scalar, or a nested value just closed: at the top it cannot be a cache file; as an
  // entry it is invalid; inside an entry it is the next member or element.
  bool scalar() {
    if (depth_ == 0) return fail();
    if (depth_ == 1) {
      entries_.erase(key_);
      invalid_keys_.insert(std::move(key_));
      return true;
    }
    if (depth_ == 2) {
      // A field last given a value of the wrong kind is unset.
      if (!assigned_ && field() == Field::magnet) magnet_.reset();
      if (!assigned_ && field() == Field::expires) expires_.reset();
      assigned_ = false;
      if (array_entry_) ++index_;
    }
    return true;
  }

  bool open(bool array) {
    if (++depth_ > kMaxJsonDepth) return fail();
    if (depth_ == 1) return !array || fail();
    if (depth_ == 2) {
      array_entry_ = array;
      index_ = 0;
      member_ = Field::none;
      magnet_.reset();
      expires_.reset();
    }
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) return finish_entry();
    if (depth_ == 2) return scalar();  // a nested value inside an entry is no field's value
    return true;
  }

  bool finish_entry() {
    const bool valid = magnet_ && expires_ && (!array_entry_ || index_ == 2);
    if (!valid) {
      entries_.erase(key_);
      invalid_keys_.insert(std::move(key_));
      return true;
    }
    invalid_keys_.erase(key_);
    if (now_ && *expires_ <= *now_) {
      entries_.erase(key_);
    } else {
      entries_.insert_or_assign(std::move(key_), CacheEntry{std::move(*magnet_), *expires_});
    }
    return true;
  }

  bool fail() {
    failed_ = true;
    return false;
  }

  std::optional<std::uint64_t> now_;
  std::size_t depth_ = 0;
  std::string key_;
  bool array_entry_ = false;
  std::size_t index_ = 0;
  Field member_ = Field::none;
  bool assigned_ = false;  // the value just read filled its field
  std::optional<std::string> magnet_;
  std::optional<std::uint64_t> expires_;
  std::map<std::string, CacheEntry> entries_;
  std::set<std::string> invalid_keys_;
  bool failed_ = false;
};

template <class Input>
std::optional<std::map<std::string, CacheEntry>> read_entries(Input&& input, std::optional<std::uint64_t> now) {
  CacheFileReader reader(now);
  try {
    nlohmann::json::sax_parse(std::forward<Input>(input), &reader);
  } catch (const std::exception&) {  // malformed, or a failed read (which a file buffer throws)
    return std::nullopt;
  }
  return reader.take();
}

}  // namespace

std::optional<std::map<std::string, CacheEntry>> parse_cache_file(std::string_view text,
                                                                   std::optional<std::uint64_t> now) {
  return read_entries(text, now);
}

std::optional<std::map<std::string, CacheEntry>> read_cache_file(std::istream& in, std::uint64_t now) {
  return read_entries(in, now);
}

std::string serialize_cache_file(const std::map<std::string, CacheEntry>& entries) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [key, entry] : entries) {
    doc[key] = nlohmann::ordered_json{{"magnet", entry.magnet}, {"expires_at", entry.expires_at}};
  }
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::unique_ptr<MagnetCache>> MagnetCache::create(const std::optional<fs::path>& data_dir) {
  const fs::path root = resolve_cache_root(data_dir);
  std::error_code error;
  fs::create_directories(root, error);
  if (error) {
    return fail("failed to create cache directory " + root.string() + ": " + error.message());
  }
  auto cache = std::unique_ptr<MagnetCache>(new MagnetCache(root / kCacheFileName));
  const std::uint64_t now = unix_now();
  if (std::FILE* file = open_regular_file(cache->path_)) {
    // Read as it streams by, expired entries left out at once: a large stale file costs
    // no more memory than its live entries.
    {
      __gnu_cxx::stdio_filebuf<char> buffer(file, std::ios::in);
      std::istream in(&buffer);
      if (auto entries = read_cache_file(in, now)) cache->entries_ = std::move(*entries);
    }
    std::fclose(file);
  }

  // Cleaned and written back. Every command starts here, and replacing a file by rename
  // makes the file system wait for the new file's data (milliseconds, more than the rest of
  // start-up): so a file that already holds exactly what would be written is kept as it
  // is, when the directory is writable, which the write needs and which is all that could
  // make the write fail but a full or failing disk.
  std::lock_guard lock(cache->mutex_);
  prune_expired_entries(cache->entries_);
  enforce_max_entries(cache->entries_);
  std::string bytes = serialize_cache_file(cache->entries_);
  if (file_holds(cache->path_, bytes) && ::access(root.c_str(), W_OK) == 0) return cache;
  if (auto written = cache->write_locked(bytes); !written) return std::unexpected(written.error());
  return cache;
}

std::optional<std::string> MagnetCache::get(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return std::nullopt;
  if (unix_now() < it->second.expires_at) return it->second.magnet;
  entries_.erase(it);
  (void)flush_locked();
  return std::nullopt;
}

void MagnetCache::set(std::string_view key, std::string_view magnet) {
  std::lock_guard lock(mutex_);
  prune_expired_entries(entries_);
  const std::uint64_t now = unix_now();
  const std::uint64_t expires_at = now > std::numeric_limits<std::uint64_t>::max() - kMagnetTtlSeconds
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : now + kMagnetTtlSeconds;
  entries_[std::string(key)] = CacheEntry{std::string(magnet), expires_at};
  enforce_max_entries(entries_);
  (void)flush_locked();
}

std::size_t MagnetCache::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Result<void> MagnetCache::cleanup_expired() {
  std::lock_guard lock(mutex_);
  prune_expired_entries(entries_);
  enforce_max_entries(entries_);
  return flush_locked();
}

Result<void> MagnetCache::flush_locked() { return write_locked(serialize_cache_file(entries_)); }

Result<void> MagnetCache::write_locked(const std::string& bytes) {
  fs::path temp = path_;
  temp.replace_extension(kTempExtension);
  DirectoryLock lock(path_.parent_path());
  if (auto written = write_file(temp, bytes); !written) return written;
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    return fail("failed to rename " + temp.string() + " to " + path_.string() + ": " + system_error_text(errno));
  }
  return {};
}

}  // namespace discovery
