/*
 * Scans text by hand for sizes, counts, numbers, hosts and query words, without regular
 * expressions or state kept between calls. The size readers share one strict idea of a number and
 * a closed list of units, and give back the size as text; parse_size_bytes does its own looser
 * split to turn such text into bytes. The two number extractors run over one digit scanner and
 * differ only in when their visitor stops it. Text that does not fit gives an empty optional
 * rather than an error.
 */
#include "torrent/text_helpers.hpp"

#include <charconv>
#include <limits>

#include "common/text.hpp"

namespace discovery {
namespace {

// A plain range test also holds for bytes above 127, which may be negative as char and must not be
// passed to std::isdigit.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The runs of ASCII digits of a text, each with its value when it fits in 32 bits.
template <class Visit>
void for_each_digit_piece(std::string_view text, Visit&& visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_ascii_digit(text[i])) {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    bool fits = true;
    while (i < text.size() && is_ascii_digit(text[i])) {
      // Once a run exceeds 32 bits its value is left alone, so the 64-bit accumulator cannot wrap
      // however long the run is. The remaining digits are still consumed, so the tail is not taken
      // for a number of its own.
      if (fits) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) fits = false;
      }
      ++i;
    }
    // The visitor returns false to end the scan; a run that was too large reaches it as nullopt.
    if (!visit(fits ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(value)) : std::nullopt)) return;
  }
}

bool ends_with_size_unit(std::string_view lower) {
  return lower.size() >= 2 && (lower.ends_with("gb") || lower.ends_with("mb") || lower.ends_with("kb") ||
                               lower.ends_with("tb"));
}

// A unit that parse_size_bytes knows, any letter case.
bool is_size_unit(std::string_view token) {
  static constexpr std::string_view kUnits[] = {"kb", "kib", "mb", "mib", "gb", "gib", "tb", "tib"};
  const std::string lower = to_lower_ascii(token);
  for (auto unit : kUnits) {
    if (lower == unit) return true;
  }
  return false;
}

// The number of a size: digits with at most one decimal point or comma inside ("9.6", "1,5").
bool is_size_number(std::string_view token) {
  bool digits = false;
  bool separator = false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    if (is_ascii_digit(c)) {
      // A separator needs a digit before it and a character after it, and the next round accepts
      // only a digit there. So "1,5" passes, while ".5", "5." and "1,234.5" do not.
      digits = true;
    } else if ((c == '.' || c == ',') && digits && !separator && i + 1 < token.size()) {
      separator = true;
    } else {
      return false;
    }
  }
  return digits;
}

}  // namespace

std::string compact_text(std::string_view text) { return collapse_whitespace(text); }

std::string extract_host(std::string_view url) {
  while (url.starts_with("https://")) url.remove_prefix(8);
  while (url.starts_with("http://")) url.remove_prefix(7);
  return std::string(url.substr(0, url.find('/')));
}

std::optional<std::string> extract_size(std::string_view text) {
  const auto tokens = split_whitespace(text);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view token = tokens[i];
    // Most indexes write the number and the unit apart, and a list may follow: "Size 456.3 MiB, ULed by".
    if (i + 1 < tokens.size()) {
      // The separate number and unit are tried before the single token. In "Size 456.3 MiB, ULed
      // by" the pair starting at "Size" fails, then "456.3" with "MiB," stripped of its comma
      // gives "456.3 MiB".
      std::string_view number = token;
      while (!number.empty() && (number.front() == ';' || number.front() == ',')) number.remove_prefix(1);
      std::string_view unit = tokens[i + 1];
      while (!unit.empty() && (unit.back() == ';' || unit.back() == ',')) unit.remove_suffix(1);
      if (is_size_number(number) && is_size_unit(unit)) return std::string(number) + " " + std::string(unit);
    }
    if (!ends_with_size_unit(to_lower_ascii(token))) continue;
    while (!token.empty() && (token.front() == ';' || token.front() == ',')) token.remove_prefix(1);
    while (!token.empty() && (token.back() == ';' || token.back() == ',')) token.remove_suffix(1);
    return std::string(token);
  }
  return std::nullopt;
}

std::optional<std::string> whole_size(std::string_view text) {
  // A size is short; looking no further keeps a check of every cell cheap.
  constexpr std::size_t kLongestSize = 32;
  text = trim(text);
  if (text.size() > kLongestSize) return std::nullopt;
  const auto tokens = split_whitespace(text);
  if (tokens.size() == 2 && is_size_number(tokens[0]) && is_size_unit(tokens[1])) {
    return std::string(tokens[0]) + " " + std::string(tokens[1]);
  }
  if (tokens.size() != 1) return std::nullopt;
  const std::string_view token = tokens[0];
  // Walks back to just after the last digit: "5.7GB" splits at 3 into "5.7" and "GB". Without a
  // digit the number part is empty, which is_size_number refuses.
  std::size_t unit_at = token.size();
  while (unit_at > 0 && !is_ascii_digit(token[unit_at - 1])) --unit_at;
  if (!is_size_number(token.substr(0, unit_at)) || !is_size_unit(token.substr(unit_at))) return std::nullopt;
  return std::string(token);
}

std::optional<std::uint32_t> parse_count(std::string_view text) {
  text = trim(text);
  if (text.empty() || !is_ascii_digit(text.front())) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t group = 0;   // digits since the last comma
  bool grouped = false;    // a comma was seen
  for (const char c : text) {
    if (c == ',') {
      // The first group may have one to three digits and each later one exactly three. "5,938"
      // reaches the comma with group 1 and passes; "1234,567" arrives with 4 and is refused.
      if ((grouped && group != 3) || group == 0 || (!grouped && group > 3)) return std::nullopt;
      grouped = true;
      group = 0;
      continue;
    }
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    ++group;
  }
  // No comma follows the last group, so it is checked here: "5,93" ends with group 2 and is
  // refused.
  if (grouped && group != 3) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string resolve_href(std::string_view base, std::string_view href) {
  if (href.starts_with("http://") || href.starts_with("https://") || href.starts_with("magnet:?")) {
    return std::string(href);
  }
  while (base.ends_with('/')) base.remove_suffix(1);
  while (href.starts_with('/')) href.remove_prefix(1);
  std::string out(base);
  out += '/';
  out += href;
  return out;
}

std::optional<std::uint32_t> extract_number(std::string_view text) {
  std::optional<std::uint32_t> found;
  for_each_digit_piece(text, [&](std::optional<std::uint32_t> value) {
    // Runs beyond 32 bits are passed over, so the result is the first number that fits.
    if (!value) return true;
    found = value;
    return false;
  });
  return found;
}

std::optional<std::uint32_t> extract_second_number(std::string_view text, std::optional<std::uint32_t> first) {
  if (!first) return std::nullopt;
  std::optional<std::uint32_t> found;
  bool passed_first = false;
  for_each_digit_piece(text, [&](std::optional<std::uint32_t> value) {
    if (!value) return true;
    // Tested before the comparison below, so a second number equal to the first still counts: "5 /
    // 5" with first 5 gives 5. The first is found by value, not by position.
    if (passed_first) {
      found = value;
      return false;
    }
    if (*value == *first) passed_first = true;
    return true;
  });
  return found;
}

std::vector<std::string> torrent_query_words(std::string_view query) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < query.size()) {
    std::size_t j = i;
    while (j < query.size() && is_ascii_alnum(query[j])) ++j;
    if (j - i >= 3) words.push_back(to_lower_ascii(query.substr(i, j - i)));
    // Steps over the byte that ended the run; at the end of the query this goes past its size,
    // which ends the loop.
    i = j + 1;
  }
  return words;
}

bool torrent_row_matches_query(std::string_view title, std::string_view row_text, std::string_view query) {
  const std::vector<std::string> words = torrent_query_words(query);
  if (words.empty()) return true;
  std::string haystack = to_lower_ascii(title);
  // Words hold only letters and digits, so the space stops one from matching across the end of the
  // title and the start of the row text. Inside either, a word may match as part of a longer one.
  haystack += ' ';
  haystack += to_lower_ascii(row_text);
  for (const auto& word : words) {
    if (haystack.find(word) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::uint64_t> parse_size_bytes(std::string_view text) {
  // A comma counts as a decimal point: "1,5 GB" becomes 1.5 times 1073741824, that is 1610612736.
  // With both marks, as in "1,234.5 MB", there are two dots and the text is refused below.
  const std::string cleaned = replace_all(trim(text), ",", ".");
  std::string number;
  std::string unit;
  std::size_t pos = 0;
  while (pos < cleaned.size()) {
    const char c = cleaned[pos];
    if (is_ascii_digit(c) || c == '.') {
      number += c;
      ++pos;
      continue;
    }
    // Decodes whole characters so that Unicode spaces, such as a no-break space between number and
    // unit, are dropped instead of ending up in the unit.
    const auto [code, length] = decode_utf8_at(cleaned, pos);
    if (!is_unicode_whitespace(code)) unit.append(cleaned, pos, length);
    pos += length;
  }
  std::size_t dots = 0;
  for (char c : number) dots += c == '.' ? 1 : 0;
  if (number.empty() || dots > 1 || number == ".") return std::nullopt;
  double value = 0;
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole number must be consumed; a value out of double's range is refused too.
  if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size()) return std::nullopt;

  const std::string lower = to_lower_unicode(unit);
  double multiplier = 0;
  // A bare number is taken as bytes, while an unknown unit gives no size.
  if (lower.empty()) {
    multiplier = 1;
  } else if (lower == "kb" || lower == "kib") {
    multiplier = 1024.0;
  } else if (lower == "mb" || lower == "mib") {
    multiplier = 1048576.0;
  } else if (lower == "gb" || lower == "gib") {
    multiplier = 1073741824.0;
  } else if (lower == "tb" || lower == "tib") {
    multiplier = 1099511627776.0;
  } else {
    return std::nullopt;
  }
  const double bytes = value * multiplier;
  // 2^64 is exactly representable; anything at or above it saturates.
  if (!(bytes < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  // The cast drops any fraction of a byte: "0.3 KB" is 307.2 and gives 307.
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace discovery
