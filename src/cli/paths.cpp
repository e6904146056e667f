#include "cli/paths.h"

#include <vector>

namespace nimbrel::cli {

std::string clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // The bound includes the size itself, so a trailing slash yields one last empty element, which
  // is dropped.
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view e = p.substr(start, end - start);
    start = end + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A ".." with nothing to remove stays in a relative path: "a/../../b" gives "../b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (rooted) continue;  // nothing above the root
    }
    kept.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(kept[k]);
  }
  return out.empty() ? "." : out;
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    // A doubled slash, as from "/" and "a", is left for clean() to merge.
    if (!joined.empty()) joined.push_back('/');
    joined.append(part);
  }
  return joined.empty() ? joined : clean(joined);
}

std::string baseName(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  const std::size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Trailing slashes are not removed first, unlike in baseName: "a/b/" gives "a/b".
std::string dirName(std::string_view p) {
  const std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(p.substr(0, slash == 0 ? 1 : slash));
}

bool within(std::string_view root, std::string_view p, std::string_view& rel) {
  if (p == root) {
    rel = {};
    return true;
  }
  if (root == ".") {
    if (p.starts_with('/') || p == ".." || p.starts_with("../")) return false;
    rel = p;
    return true;
  }
  const std::size_t n = root == "/" ? 0 : root.size();
  if (p.size() <= n + 1 || !p.starts_with(root) || p[n] != '/') return false;
  rel = p.substr(n + 1);
  return true;
}

}  // namespace nimbrel::cli
