/*
 * Covers the links parsePairingLink accepts, with and without the optional parts, and a table of
 * links it must refuse.
 */
#include "pairing_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"

namespace orvane::phone {
namespace {

TEST(PairingLinkTest, ReadsCodeServerAndHostKey) {
  // The server is percent-encoded here and must come out decoded.
  const auto link = parsePairingLink(
      "pellidor://pair?code=ABCD2345&server=https%3A%2F%2F127.0.0.1%3A8443&version=1&hostKey=key_-A");
  EXPECT_EQ(link.code, "ABCD2345");
  EXPECT_EQ(link.server, "https://127.0.0.1:8443");
  EXPECT_EQ(link.hostKey, "key_-A");

  // The order of the parameters does not matter, an unencoded server is read too, and its final
  // slash is dropped.
  const auto plain = parsePairingLink("pellidor://pair?server=https://127.0.0.1:9000/&code=WXYZ");
  EXPECT_EQ(plain.server, "https://127.0.0.1:9000");
  EXPECT_FALSE(plain.hostKey.has_value());
}

TEST(PairingLinkTest, RefusesWhatIsNotAPairingLink) {
  // Each link breaks one rule. The code of 65 characters is one over the limit, and the last link
  // is valid but for its length: its 2048 filler bytes alone use up the whole allowance.
  for (const std::string& link : std::vector<std::string>{
           "https://pair?code=A&server=https://127.0.0.1",     // another scheme
           "pellidor://join?code=A&server=https://127.0.0.1",  // another target
           "pellidor://pair?server=https://127.0.0.1",         // no code
           "pellidor://pair?code=A",                           // no server
           "pellidor://pair?code=A&server=http://127.0.0.1",   // not https
           "pellidor://pair?code=A&server=https://127.0.0.1/x",
           "pellidor://pair?code=A&server=https://u@127.0.0.1",
           "pellidor://pair?code=A&server=https://127.0.0.1&version=2",
           "pellidor://pair?code=A&server=https://127.0.0.1&hostKey=",
           "pellidor://pair?code=" + std::string(65, 'A') + "&server=https://127.0.0.1",
           "pellidor://pair?code=A&server=https://127.0.0.1&x=" + std::string(2048, 'x'),
       }) {
    EXPECT_THROW(parsePairingLink(link), FormatException) << link;
  }
}

}  // namespace
}  // namespace orvane::phone
