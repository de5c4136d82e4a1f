/*
 * Checks how names are ordered and how the collation locale is derived from the environment. The
 * ordering test puts the same pairs through both comparisons and then separates them by digit
 * runs; the locale test swaps the process's variables for each case and reads the resulting id.
 */
#include "native/host_bridge/bridge/name_collation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace orvane::native {
namespace {

// Reduces a result to -1, 0 or 1, since the comparisons promise only a sign.
int sign(int value) { return (value > 0) - (value < 0); }

TEST(NameCollationTest, IgnoresCaseButNotAccentsBeyondAscii) {
  struct Pair {
    const char* a;
    const char* b;
    int order;
  };
  // The literals are split after the escapes because a hex escape takes every hex digit that
  // follows, and the "c" of "cran" and the "d" of "diteur" would be read as part of it.
  const Pair pairs[] = {
      {"Dock", "\xC3\x89" "cran", -1},                  // Dock < Écran
      {"\xC3\x89" "cran", "Finder", -1},                // Écran < Finder
      {"\xC3\xA9" "diteur", "\xC3\x89" "diteur", 0},    // éditeur = Éditeur
      {"software cursor", "SOFTWARE CURSOR", 0},
      {"Ecran", "\xC3\x89" "cran", -1},                 // the accent still counts
      {"zeta", "Alpha", 1},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(sign(compareLocalizedCaseInsensitive(p.a, p.b)), p.order) << p.a << " / " << p.b;
    EXPECT_EQ(sign(compareLocalizedStandard(p.a, p.b)), p.order) << p.a << " / " << p.b;
  }
  // Only the standard comparison reads digit runs as numbers.
  EXPECT_LT(compareLocalizedStandard("App 2", "App 10"), 0);
  // Compared character by character, "1" sorts before "2", which puts "App 10" ahead of "App 2".
  EXPECT_GT(compareLocalizedCaseInsensitive("App 2", "App 10"), 0);
}

// Sets the locale variables for one case and restores them after it.
class LocaleVariables {
 public:
  explicit LocaleVariables(const std::map<std::string, std::string>& values) {
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
      // Copied into a string before the variable is changed, because the pointer from getenv may
      // not survive setenv or unsetenv.
      if (const char* old = std::getenv(name)) saved_[name] = old;
      auto it = values.find(name);
      if (it == values.end()) {
        unsetenv(name);
      } else {
        setenv(name, it->second.c_str(), 1);
      }
    }
  }
  ~LocaleVariables() {
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
      auto it = saved_.find(name);
      // A variable that was unset before is unset again, not left as an empty string.
      if (it == saved_.end()) {
        unsetenv(name);
      } else {
        setenv(name, it->second.c_str(), 1);
      }
    }
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST(NameCollationTest, TheLocaleComesFromTheCollationVariables) {
  struct Case {
    std::map<std::string, std::string> variables;
    const char* id;
  };
  // The id is cut at the first "." or "@", so "C.UTF-8" becomes "C" and then the root order. In
  // the last case the empty LC_ALL is passed over and LANG decides.
  const Case cases[] = {
      {{}, ""},
      {{{"LANG", "C.UTF-8"}}, ""},
      {{{"LANG", "POSIX"}}, ""},
      {{{"LANG", "de_DE.UTF-8"}}, "de_DE"},
      {{{"LANG", "sr_RS@latin"}}, "sr_RS"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_COLLATE", "sv_SE.UTF-8"}}, "sv_SE"},
      {{{"LC_COLLATE", "sv_SE.UTF-8"}, {"LC_ALL", "fr_FR.UTF-8"}}, "fr_FR"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}}, "de_DE"},
  };
  for (const auto& c : cases) {
    // Lives for one iteration, so each case starts from the original environment.
    LocaleVariables scope(c.variables);
    EXPECT_EQ(collationLocaleId(), c.id);
  }
}

}  // namespace
}  // namespace orvane::native
