/*
 * Turns a desktop entry file into a launchable CatalogApplication, or into none at the first rule
 * it breaks. readDesktopEntry settles the canonical path, the extension and the bundle id and
 * reads the size-limited text; applicationOfEntry then filters the main group's keys, splits Exec
 * and resolves its program. The key map holds values still escaped, so Exec goes through two
 * layers: value escapes first, then quoting and field codes. Nothing is kept between calls, but
 * the result depends on the file system and on PATH at the time of the call.
 */
#include "native/host_bridge/applications/desktop_entry.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "core/text.h"
#include "native/host_bridge/bridge/arguments.h"

namespace orvane::native {
namespace {

constexpr std::uintmax_t kMaxEntryBytes = 64 * 1024;
constexpr std::size_t kMaxNameBytes = 512;

// An unknown escape keeps its backslash, so an escaped quote or dollar sign in Exec reaches
// parseExecLine unchanged. A lone backslash at the end is copied as it is. Example: a\sb\q becomes
// "a b\q".
std::string unescapeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char c = value[++i];
      switch (c) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += c; break;
      }
    } else {
      out += value[i];
    }
  }
  return out;
}

// The size is asked before reading, so an oversized file is refused without loading it.
// readMainGroup measures the text again, which also covers text handed straight to
// applicationOfEntry.
std::optional<std::string> readEntryFile(const std::filesystem::path& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  if (error || size > kMaxEntryBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Strict inside the main group: a line without "=", an empty key or a second main group rejects
// the whole file. Lines of other groups are skipped unchecked, so an Exec in an action group
// cannot replace the main one. Values come back trimmed but still escaped.
std::optional<std::map<std::string, std::string>> readMainGroup(std::string_view text) {
  if (text.size() > kMaxEntryBytes || !isValidUtf8(text)) return std::nullopt;
  std::map<std::string, std::string> keys;
  bool inMain = false;
  bool sawMain = false;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // getline leaves the carriage return of a CRLF file in place; with it the group header below
    // would not match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inMain = line == "[Desktop Entry]";
      if (inMain) {
        if (sawMain) return std::nullopt;
        sawMain = true;
      }
      continue;
    }
    if (!inMain) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string key = trimmed(std::string_view(line).substr(0, eq));
    std::string value = std::string(trimUnicode(std::string_view(line).substr(eq + 1)));
    if (key.empty()) return std::nullopt;
    // Localized keys are not read; a repeated key makes the file invalid.
    if (key.find('[') != std::string::npos) continue;
    if (!keys.emplace(key, value).second) return std::nullopt;
  }
  if (!sawMain) return std::nullopt;
  return keys;
}

// A missing key counts as false, and so does a value outside these three words; case is ignored,
// so "True" and "YES" count as true.
bool flagTrue(const std::map<std::string, std::string>& keys, const char* key) {
  auto it = keys.find(key);
  if (it == keys.end()) return false;
  std::string v = asciiLower(it->second);
  return v == "true" || v == "1" || v == "yes";
}

std::optional<std::string> valueOf(const std::map<std::string, std::string>& keys, const char* key) {
  auto it = keys.find(key);
  if (it == keys.end()) return std::nullopt;
  return unescapeValue(it->second);
}

// Drops NUL characters and cuts between characters, not inside one: with 511 bytes written, a
// two-byte character would make 513, so the name ends there.
std::string cleanName(const std::string& name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    auto cp = decodeUtf8(std::string_view(name).substr(i));
    // The name may be a file stem, which was not checked for UTF-8. An undecodable byte counts as
    // one byte, so the loop still advances.
    std::size_t length = cp.length == 0 ? 1 : cp.length;
    if (cp.length != 0 && cp.value == 0) {
      i += length;
      continue;
    }
    if (out.size() + length > kMaxNameBytes) break;
    out.append(name, i, length);
    i += length;
  }
  return out;
}

}  // namespace

bool isUsableBundleIdentifier(std::string_view id) {
  return !trimUnicode(id).empty() && id.size() <= 512 && id.find('\0') == std::string_view::npos;
}

std::optional<std::string> desktopFileId(const std::filesystem::path& root, const std::filesystem::path& file) {
  std::error_code error;
  // relative() resolves symbolic links on both sides, so a link that leads out of the root yields
  // a path starting with ".." and gets no id. Below /apps, /apps/tools/edit.desktop becomes
  // "tools-edit.desktop".
  auto relative = std::filesystem::relative(file, root, error);
  if (error || relative.empty() || *relative.begin() == "..") return std::nullopt;
  std::string id = relative.generic_string();
  for (char& c : id) {
    if (c == '/') c = '-';
  }
  return id;
}

std::optional<std::filesystem::path> resolveProgram(const std::string& program) {
  if (program.empty() || program.find('\0') != std::string::npos) return std::nullopt;
  // Links are followed first, so the checks and the returned path concern the link's target, not
  // the link.
  auto usable = [](const std::filesystem::path& p) -> std::optional<std::filesystem::path> {
    std::error_code error;
    auto canonical = std::filesystem::canonical(p, error);
    if (error || !std::filesystem::is_regular_file(canonical, error)) return std::nullopt;
    if (access(canonical.c_str(), X_OK) != 0) return std::nullopt;
    return canonical;
  };
  if (program.find('/') != std::string::npos) {
    // A relative path with a slash would depend on the current directory, so it is refused.
    if (program[0] != '/') return std::nullopt;
    return usable(program);
  }
  const char* path = std::getenv("PATH");
  // The fallback list serves an unset PATH; a PATH that is set but empty finds nothing.
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // Empty and relative PATH parts, which a shell would take from the current directory, are
    // skipped.
    if (!dir.empty() && dir[0] == '/') {
      if (auto found = usable(std::filesystem::path(dir) / program)) return found;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

// One pass over the text, where the space is the sole separator. With the name Editor, "/opt/My
// App/run" --title=%c %U gives two arguments: /opt/My App/run and --title=Editor. Field codes are
// expanded outside quotes; inside them a percent sign stays literal.
std::optional<std::vector<std::string>> parseExecLine(std::string_view exec, const std::string& name,
                                                      const std::optional<std::string>& icon,
                                                      const std::string& entryPath) {
  std::vector<std::string> argv;
  std::size_t i = 0;
  auto isReserved = [](char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; };
  while (i < exec.size()) {
    while (i < exec.size() && exec[i] == ' ') ++i;
    if (i >= exec.size()) break;
    std::string arg;
    bool dropped = false;
    if (exec[i] == '"') {
      ++i;
      bool closed = false;
      while (i < exec.size()) {
        char c = exec[i];
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        if (c == '\\') {
          // Within quotes a backslash may stand before the four reserved characters and nothing
          // else; \$ yields $, while \n rejects the line.
          if (i + 1 >= exec.size() || !isReserved(exec[i + 1])) return std::nullopt;
          arg += exec[i + 1];
          i += 2;
          continue;
        }
        if (c == '`' || c == '$') return std::nullopt;
        arg += c;
        ++i;
      }
      // A closing quote must end the argument, so "a"b is malformed. An empty pair of quotes is
      // kept as an empty argument.
      if (!closed || (i < exec.size() && exec[i] != ' ')) return std::nullopt;
      argv.push_back(std::move(arg));
      continue;
    }
    while (i < exec.size() && exec[i] != ' ') {
      char c = exec[i];
      // Characters with a meaning to a shell must be quoted; a bare one makes the line malformed
      // instead of being passed on literally.
      if (c == '"' || c == '\'' || c == '`' || c == '$' || c == '\\' || c == '<' || c == '>' || c == '|' ||
          c == ';' || c == '&' || c == '*' || c == '?' || c == '#' || c == '(' || c == ')' || c == '~') {
        return std::nullopt;
      }
      if (c == '%') {
        if (i + 1 >= exec.size()) return std::nullopt;
        char code = exec[i + 1];
        i += 2;
        switch (code) {
          case '%': arg += '%'; break;
          case 'f': case 'F': case 'u': case 'U': case 'd': case 'D': case 'n': case 'N': case 'v': case 'm':
            dropped = true;
            break;
          case 'i':
            // A %i that begins a word makes two arguments, --icon and the icon value. Without an
            // icon, or after other text in the word, it is dropped.
            if (icon && arg.empty()) {
              argv.push_back("--icon");
              arg = *icon;
            } else {
              dropped = true;
            }
            break;
          case 'c': arg += name; break;
          case 'k': arg += entryPath; break;
          default: return std::nullopt;
        }
        continue;
      }
      arg += c;
      ++i;
    }
    // A word made of dropped codes alone, such as %U, vanishes, while --file=%f remains as
    // --file=.
    if (!arg.empty() || !dropped) argv.push_back(std::move(arg));
  }
  if (argv.empty() || argv.front().empty()) return std::nullopt;
  return argv;
}

std::optional<CatalogApplication> readDesktopEntry(const std::filesystem::path& file, const std::string& bundleId,
                                                   const std::optional<std::string>& ownBundleId) {
  std::error_code error;
  auto path = std::filesystem::canonical(file, error);
  // The extension is tested after links are resolved, so a link named a.desktop to a file with
  // another extension does not qualify.
  if (error || path.extension() != ".desktop") return std::nullopt;
  if (!isUsableBundleIdentifier(bundleId) || (ownBundleId && bundleId == *ownBundleId)) return std::nullopt;
  const auto text = readEntryFile(path);
  if (!text) return std::nullopt;
  return applicationOfEntry(*text, path, bundleId);
}

// The name is settled before Exec is split because %c inserts it. The program is resolved last and
// its canonical path replaces the first argument, so argv names the very file that was checked.
std::optional<CatalogApplication> applicationOfEntry(std::string_view text, const std::filesystem::path& path,
                                                     const std::string& bundleId) {
  auto keys = readMainGroup(text);
  if (!keys) return std::nullopt;
  // valueOf gives none for a missing Type, which differs from "Application", so such an entry is
  // refused too.
  if (valueOf(*keys, "Type") != std::optional<std::string>("Application")) return std::nullopt;
  if (flagTrue(*keys, "NoDisplay") || flagTrue(*keys, "Hidden") || flagTrue(*keys, "Terminal")) return std::nullopt;
  auto exec = keys->find("Exec");
  if (exec == keys->end() || exec->second.empty()) return std::nullopt;
  if (auto tryExec = valueOf(*keys, "TryExec")) {
    if (!resolveProgram(*tryExec)) return std::nullopt;
  }
  std::string name = valueOf(*keys, "Name").value_or("");
  if (trimmed(name).empty()) {
    // A blank name falls back to the file name without its last extension:
    // org.example.Editor.desktop gives org.example.Editor.
    name = path.stem().string();
  } else {
    name = trimmed(name);
  }
  name = cleanName(name);
  if (name.empty()) return std::nullopt;
  auto icon = valueOf(*keys, "Icon");
  // The Exec value's own escapes come first, then its quoting.
  auto argv = parseExecLine(unescapeValue(exec->second), name, icon, path.string());
  if (!argv) return std::nullopt;
  auto program = resolveProgram(argv->front());
  if (!program) return std::nullopt;
  (*argv)[0] = program->string();
  return CatalogApplication{bundleId, name, path, std::move(*argv), icon, valueOf(*keys, "StartupWMClass")};
}

}  // namespace orvane::native
