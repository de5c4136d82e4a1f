/*
 * Checks the journal's stored text, the reader's refusals and the store, using a fake loop and a
 * fake keychain. The refusal cases mostly start from one valid sample and alter a single key of
 * its stored form, so that the expected error can be traced to one rule. The store test is a
 * single sequence on one keychain item, from empty through written, refused and damaged to
 * cleared, so its steps depend on their order.
 */
#include "account_ui/enrollment/device_enrollment_journal.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/json.h"
#include "platform/account_support/fake/fake_secure_store.h"

namespace orvane::account_ui {
namespace {

const std::string kOrigin = "https://api.example.com";
const std::string kToken(43, 'T');

// Each token repeats a different letter, so two fields swapped by encode or decode would show up
// in a comparison. The code and the secret have to differ anyway, or decode would refuse the
// sample.
DeviceEnrollmentJournal journal() {
  return DeviceEnrollmentJournal{kOrigin,          "device-this-mac",      std::string(43, 'P'),
                                 "Ada's Mac",      std::string(43, 'C'),   std::string(43, 'K'),
                                 std::string(43, 'S'), std::string(43, 'R'), DeviceEnrollmentPhase::pending,
                                 std::string(36, 'e')};
}

// The journal's stored object with one key changed (or removed when the
// value is "absent").
std::string storedWith(const std::string& key, Value value) {
  // Editing the parsed object instead of the struct allows records that the struct cannot express,
  // such as version 2, an unknown phase or a missing key.
  ValueMap object = parseJson(journal().encode()).asMap();
  if (value.isString() && value.asString() == "absent") {
    object.remove(key);
  } else {
    object.set(key, std::move(value));
  }
  return toJson(Value(object));
}

// Gives "accepted" when nothing is thrown, so a record that wrongly passes shows up as a plain
// text mismatch. Exceptions other than FormatException are not caught and fail the test by
// themselves.
std::string decodeFailure(const std::string& text, const std::string& origin = kOrigin) {
  try {
    DeviceEnrollmentJournal::decode(text, origin);
    return "accepted";
  } catch (const FormatException& error) {
    return error.message();
  }
}

TEST(DeviceEnrollmentJournalTest, EncodesElevenKeysInOrderAndReadsThemBack) {
  // Comparing the whole text, not a parsed object, is what pins the order of the keys.
  EXPECT_EQ(journal().encode(),
            R"({"v":1,"server":"https://api.example.com","deviceId":"device-this-mac","publicKey":")" +
                std::string(43, 'P') + R"(","displayName":"Ada's Mac","createRequestId":")" + std::string(43, 'C') +
                R"(","code":")" + std::string(43, 'K') + R"(","redeemSecret":")" + std::string(43, 'S') +
                R"(","redeemRequestId":")" + std::string(43, 'R') + R"(","phase":"pending","enrollmentId":")" +
                std::string(36, 'e') + R"("})");
  EXPECT_EQ(DeviceEnrollmentJournal::decode(journal().encode(), kOrigin), journal());
  // Without an id the key must still appear, as null, or the reader would count ten keys and
  // refuse the record.
  auto withoutId = journal();
  withoutId.enrollmentId.reset();
  EXPECT_EQ(DeviceEnrollmentJournal::decode(withoutId.encode(), kOrigin).enrollmentId, std::nullopt);
  EXPECT_NE(withoutId.encode().find(R"("enrollmentId":null)"), std::string::npos);
  EXPECT_EQ(journal().withPhase(DeviceEnrollmentPhase::cancelling).enrollmentId, journal().enrollmentId);
}

TEST(DeviceEnrollmentJournalTest, ReaderRefusesEveryBreachWithItsOwnText) {
  const std::string record = "Invalid device enrollment recovery record";
  const std::string binding = "Invalid device enrollment recovery binding";
  const std::string fields = "Invalid device enrollment recovery fields";
  const std::string proof = "Invalid device enrollment recovery proof";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  std::string padded = journal().encode();
  // Spaces before the closing brace keep the JSON valid, so only the length is wrong. A text of n
  // characters gets 4097 - n spaces and ends up at 4,097, one above the limit.
  padded.insert(padded.size() - 1, std::string(4097 - padded.size(), ' '));
  // The eleven required keys are still there, so it is the comparison of sizes that refuses this
  // record.
  ValueMap twelve = parseJson(journal().encode()).asMap();
  twelve.set("extra", 1);
  const std::vector<Case> cases = {
      {"4,097 characters", padded, record},
      {"twelfth key", toJson(Value(twelve)), binding},
      {"no enrollmentId", storedWith("enrollmentId", "absent"), binding},
      {"another origin", storedWith("server", "https://other.example.com"), binding},
      {"version 2", storedWith("v", 2), binding},
      {"not JSON", "{", binding},
      {"7-character device id", storedWith("deviceId", "1234567"), fields},
      {"129-character device id", storedWith("deviceId", std::string(129, 'd')), fields},
      {"device id with a space", storedWith("deviceId", "device one"), fields},
      {"display name with a leading space", storedWith("displayName", " Ada"), fields},
      {"81-character display name", storedWith("displayName", std::string(81, 'n')), fields},
      {"display name with a tab", storedWith("displayName", "Ada\tMac"), fields},
      {"35-character enrollment id", storedWith("enrollmentId", std::string(35, 'e')), fields},
      // 36 bytes, but 18 characters as the record counts them.
      {"enrollment id of two-byte characters", storedWith("enrollmentId", [] {
         std::string text;
         for (int i = 0; i < 18; ++i) text += "\xC3\xA9";
         return text;
       }()),
       fields},
      {"phase done", storedWith("phase", "done"), fields},
      {"code equals the secret", storedWith("code", std::string(43, 'S')), fields},
      {"42-character code", storedWith("code", std::string(42, 'K')), proof},
      {"public key with padding", storedWith("publicKey", std::string(42, 'P') + "="), proof},
  };
  // The loop goes on after a mismatch, and the name tells which case it was.
  for (const Case& c : cases) EXPECT_EQ(decodeFailure(c.text), c.expected) << c.name;
  const std::string wideId = std::string(35, 'e') + "\xC3\xA9";  // 36 characters in 37 bytes
  // The accepted counterpart of the two-byte case above: a limit counted in bytes would refuse
  // this id.
  EXPECT_EQ(DeviceEnrollmentJournal::decode(storedWith("enrollmentId", wideId), kOrigin).enrollmentId, wideId);
  // The record itself is valid here; the plain http origin is refused before the record is read.
  EXPECT_EQ(decodeFailure(journal().encode(), "http://api.example.com"),
            "Computer enrollment requires an exact HTTPS origin");
}

TEST(DeviceEnrollmentJournalTest, StoreKeepsOneItemPerOriginAndWritesOnlyWhatReadsBack) {
  FakeLoop loop;
  auto keychain = std::make_shared<platform::FakeSecureStore>();
  SecureDeviceEnrollmentJournalStore store(kOrigin, keychain);
  // The colon becomes %3A and each slash %2F, while letters and dots stay as they are.
  EXPECT_EQ(store.key(), "pellidor.device_enrollment.v1.https%3A%2F%2Fapi.example.com");
  EXPECT_EQ(loop.resultOf(store.read()), std::nullopt);

  loop.resultOf(store.write(journal()));
  EXPECT_EQ(loop.resultOf(store.read()), journal());

  auto tooLong = journal();
  tooLong.displayName = std::string(81, 'n');
  // The refusal arrives through the returned future, so the call itself does not throw and the
  // exception appears at get.
  auto refused = store.write(tooLong);
  loop.runUntilIdle();
  EXPECT_THROW(refused.get(), FormatException);
  // Valid in itself, this journal is refused for belonging to an origin other than the store's.
  auto foreign = journal();
  foreign.server = "https://other.example.com";
  auto other = store.write(foreign);
  loop.runUntilIdle();
  try {
    other.get();
    ADD_FAILURE() << "accepted";
  } catch (const FormatException& error) {
    EXPECT_EQ(error.message(), "Device enrollment recovery uses another service");
  }
  EXPECT_EQ(loop.resultOf(store.read()), journal()) << "refused writes leave the item unchanged";

  // Seeding goes around write, which would refuse to store this text.
  keychain->seed(SecureDeviceEnrollmentJournalStore::kService, store.key(), "{");
  auto broken = store.read();
  loop.runUntilIdle();
  EXPECT_THROW(broken.get(), FormatException);
  // Clearing does not decode the item, so it works on a damaged one too; the controller's restart
  // depends on that.
  loop.resultOf(store.clear());
  EXPECT_EQ(loop.resultOf(store.read()), std::nullopt);
}

}  // namespace
}  // namespace orvane::account_ui
