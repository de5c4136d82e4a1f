/*
 * Checks the enrollment values from creation to reading: tokens and fingerprints, the origin rule,
 * the invitation link, and the reader that turns a server envelope into a snapshot. Futures are
 * run to their result on a fake loop, so no server or real waiting is involved. The reader cases
 * start from one valid envelope and spoil a single field each, so the expected message points at
 * that field alone.
 */
#include "account_api/device_enrollment.h"

#include <gtest/gtest.h>

#include "account_api/account_api_exception.h"
#include "core/async/fake/fake_loop.h"

namespace orvane::account_api {
namespace {

// 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding. One
// character fewer is already no token.
const std::string kToken(43, 'A');

// A valid envelope without a code. The id mixes upper and lower case, so the reader has to accept
// both.
ValueMap snapshotAnswer(std::string status = "pending") {
  return ValueMap{{"enrollment", ValueMap{{"enrollmentId", "123E4567-e89b-42d3-a456-426614174000"},
                                          {"publicKeyFingerprint", kToken},
                                          {"displayName", "Ada's Mac"},
                                          {"expiresAtMs", 5000},
                                          {"status", std::move(status)}}},
                  {"serverTimeMs", 1000}};
}

TEST(DeviceEnrollmentTest, TokensFingerprintsAndOrigins) {
  FakeLoop loop;
  const std::string token = newDeviceEnrollmentToken();
  EXPECT_TRUE(validEnrollmentToken(token));
  EXPECT_NE(token, newDeviceEnrollmentToken());
  const std::string fingerprint = loop.resultOf(deviceEnrollmentFingerprint(kToken));
  EXPECT_TRUE(validEnrollmentToken(fingerprint));
  EXPECT_EQ(fingerprint, loop.resultOf(deviceEnrollmentFingerprint(kToken)));
  // The refusal arrives through the future, so it is resultOf that throws here.
  EXPECT_THROW(loop.resultOf(deviceEnrollmentFingerprint("short")), FormatException);
  // Known answer computed outside this code base: the fingerprint hashes the
  // key's text, not the bytes it encodes.
  //   printf '%s' 11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo | openssl dgst -sha256 -binary |
  //     base64 | tr '+/' '-_' | tr -d '='
  // (The RFC 8032 section 7.1 test 1 public key; its decoded bytes would hash
  // to If4x36FUomFia_hUBG_SJxt77UtqvkWqWId-9H-XIbk.)
  EXPECT_EQ(loop.resultOf(deviceEnrollmentFingerprint("11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo")),
            "48rNXC2TEpWmT2w7s_bqWMOpslO5kOMsWrzkPC-UxWQ");

  EXPECT_EQ(requireEnrollmentOrigin("https://api.example.com:8443"), "https://api.example.com:8443");
  // Each entry breaks one part of the rule: the scheme, a bare trailing slash, user info, a query,
  // a path, and an encoded slash inside the host.
  for (const char* bad : {"http://api.example.com", "https://api.example.com/", "https://u@api.example.com",
                          "https://api.example.com?x=1", "https://api.example.com/v1",
                          "https://api.example.com%2F.other.example"}) {
    try {
      requireEnrollmentOrigin(bad);
      // Unlike FAIL, this does not leave the test, so the remaining origins are still tried.
      ADD_FAILURE() << bad;
    } catch (const FormatException& error) {
      EXPECT_EQ(error.message(), "Computer enrollment requires an exact HTTPS origin");
    }
  }
}

TEST(DeviceEnrollmentTest, InvitationLink) {
  // Code and fingerprint use different letters, so swapping them in the link would show up.
  const DeviceEnrollmentInvitation invitation("https://api.example.com:8443", kToken, std::string(43, 'f'));
  EXPECT_EQ(invitation.uri(), "orvane://add-mac?v=1&server=https%3A%2F%2Fapi.example.com%3A8443&code=" + kToken +
                                  "&fingerprint=" + std::string(43, 'f'));
  try {
    // 42 characters, one short of a token, while the origin and the fingerprint are valid, so only
    // the code can cause the refusal.
    DeviceEnrollmentInvitation("https://api.example.com", std::string(42, 'A'), kToken);
    FAIL();
  } catch (const FormatException& error) {
    EXPECT_EQ(error.message(), "Invalid computer invitation proof");
  }
  EXPECT_EQ(encodeQueryComponent("a b~*'()!"), "a+b~*'()!");
}

TEST(DeviceEnrollmentTest, SnapshotReader) {
  const auto snapshot = DeviceEnrollmentSnapshot::fromEnvelope(snapshotAnswer());
  EXPECT_EQ(snapshot.status, DeviceEnrollmentStatus::pending);
  EXPECT_EQ(snapshot.serverTimeMs, 1000);
  EXPECT_EQ(snapshot.code, std::nullopt);
  // Turns the outcome into text. "accepted" matches no expected message, so a wrongly accepted
  // envelope fails the comparison instead of passing unnoticed.
  auto failure = [](const ValueMap& answer, bool includesCode) {
    try {
      DeviceEnrollmentSnapshot::fromEnvelope(answer, includesCode);
      return std::string("accepted");
    } catch (const AccountApiException& error) {
      return error.error();
    }
  };
  // The same envelope was read without trouble above; asking for the code makes its absence an
  // error.
  EXPECT_EQ(failure(snapshotAnswer(), true), "Account API response has an unexpected shape");
  EXPECT_EQ(failure(snapshotAnswer("done"), false), "Account API response field status is invalid");
  ValueMap badProof = snapshotAnswer();
  // Edits the nested map in place, so the other fields stay valid.
  badProof.find("enrollment")->asMap().set("publicKeyFingerprint", "short");
  EXPECT_EQ(failure(badProof, false), "Account API response field enrollment proof is invalid");
  ValueMap badId = snapshotAnswer();
  badId.find("enrollment")->asMap().set("enrollmentId", "not-a-uuid");
  EXPECT_EQ(failure(badId, false), "Account API response field enrollmentId is invalid");
}

}  // namespace
}  // namespace orvane::account_api
