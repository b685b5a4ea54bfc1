// Semantic versions.
#include "releases/semver.hpp"

#include <algorithm>
#include <charconv>

namespace releases {

namespace {

// Turns version texts into three numbers and two identifier lists, and orders the results. Parsing
// cuts from the right-hand parts inwards and gives no version at all when one piece is malformed.
// The comparisons build on one another: one pair of identifiers, then the first difference between
// two lists, then precedence, then build metadata as the last tie-break, which is also what the
// minimum check uses.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Refuses the empty text, "01" and numbers past 64 bits such as 18446744073709551616; "0" alone
// passes.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits at dots and refuses empty parts, so "a..b", "a." and "" all fail. With `pre` a numeric
// part may not have leading zeros: "1.0.0-01" is refused while "1.0.0+01" is kept.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!identifier_chars(part)) return std::nullopt;
    if (pre && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

int cmp(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int cmp_text(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Numeric identifiers by value (without leading zeros after parse; `zeros_decide` for build metadata).
int cmp_identifier(const std::string& a, const std::string& b, bool zeros_decide) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Numbers are compared as digit texts, so their length has no bound. The min handles an
    // all-zero text, where the search finds nothing: "000" is stripped to an empty text.
    const auto ta = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    const auto tb = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer text is the larger number: "9" is below "10", although it
    // sorts higher as text.
    if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
    if (int c = cmp_text(ta, tb); c != 0) return c;
    if (zeros_decide && a.size() != b.size()) return a.size() > b.size() ? 1 : -1;
    return 0;
  }
  if (na) return -1;
  if (nb) return 1;
  return cmp_text(a, b);
}

int cmp_list(const std::vector<std::string>& a, const std::vector<std::string>& b, bool zeros_decide) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int c = cmp_identifier(a[i], b[i], zeros_decide); c != 0) return c;
  }
  // When the common part is equal the shorter list is lower: "alpha" comes before "alpha.1".
  return cmp(a.size(), b.size());
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The plus is looked for first because build metadata may contain hyphens, as in "1.2.3+a-b".
  // The pre-release goes next because it may contain dots, as in "1.2.3-rc.1", which would upset
  // the split of the core.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const auto hyphen = text.find('-');
  if (hyphen != std::string_view::npos) {
    auto pre = identifiers(text.substr(hyphen + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, hyphen);
  }
  const auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, d1));
  auto minor = number(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_precedence(const SemVer& a, const SemVer& b) {
  if (int c = cmp(a.major, b.major); c != 0) return c;
  if (int c = cmp(a.minor, b.minor); c != 0) return c;
  if (int c = cmp(a.patch, b.patch); c != 0) return c;
  // A pre-release comes before its release: 1.0.0-rc is below 1.0.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  return cmp_list(a.pre, b.pre, false);
}

int compare_with_build(const SemVer& a, const SemVer& b) {
  if (int c = compare_precedence(a, b); c != 0) return c;
  // The opposite of the pre-release rule: 1.0.0 is below 1.0.0+1.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return cmp_list(a.build, b.build, true);
}

bool below_minimum(std::string_view running, std::string_view min_version) {
  while (!min_version.empty() && min_version.front() == 'v') min_version.remove_prefix(1);
  auto minimum = SemVer::parse(min_version);
  auto current = SemVer::parse(running);
  if (!minimum || !current) return false;
  // Build metadata counts here: a running 1.2.0 is below a minimum of 1.2.0+1.
  return compare_with_build(*current, *minimum) < 0;
}

}  // namespace releases
