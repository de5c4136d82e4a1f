/*
 * Turns the record of an unfinished enrollment into JSON text and back, and keeps that text as one
 * secure-store item per control-server origin. Decoding works in stages: the origin, the length,
 * the shape and binding, the plain fields, then the tokens; the first stage that fails decides the
 * error text. Writing passes its own encoded text through the decoder before storing it, so the
 * rules of the reader also bind the writer and live in one place.
 */
#include "account_ui/enrollment/device_enrollment_journal.h"

#include <algorithm>
#include <array>

#include "account_api/account_api_json.h"
#include "account_api/device_enrollment.h"
#include "core/async/timeout.h"
#include "core/json.h"
#include "core/percent_encoding.h"
#include "core/text.h"

namespace orvane::account_ui {

namespace {

// Indexed by the numeric value of the phase in nameOf, and searched in decode, where the position
// found is cast back to the enum. The order must therefore match DeviceEnrollmentPhase:
// "redeeming" is at position 2 and becomes the third enumerator. Renaming an entry makes records
// stored under the old name unreadable.
constexpr std::array<std::string_view, 4> kPhaseNames = {"creating", "pending", "redeeming", "cancelling"};
constexpr std::size_t kMaxRecordLength = 4096;
constexpr const char* kTimeoutMessage = "The keyring did not answer in time";

// The length is counted in UTF-16 units, so 80 two-byte letters still fit although they take 160
// bytes. Comparing sizes after trimming is enough to find outer white space, since trimming can
// only shorten the text.
bool validDisplayName(const std::string& name) {
  const std::size_t length = utf16Length(name);
  if (length < 1 || length > 80 || trimUnicode(name).size() != name.size()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // character without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x1F || byte == 0x7F;
  });
}

const std::string* textAt(const ValueMap& object, std::string_view key) { return object.get(key).ifString(); }

}  // namespace

std::string_view nameOf(DeviceEnrollmentPhase phase) { return kPhaseNames[static_cast<std::size_t>(phase)]; }

DeviceEnrollmentJournal DeviceEnrollmentJournal::withPhase(DeviceEnrollmentPhase next,
                                                           std::optional<std::string> newEnrollmentId) const {
  DeviceEnrollmentJournal copy = *this;
  copy.phase = next;
  if (newEnrollmentId) copy.enrollmentId = std::move(newEnrollmentId);
  return copy;
}

std::string DeviceEnrollmentJournal::encode() const {
  // A missing enrollment id is written as null instead of being left out, because decode demands
  // that all eleven keys are present.
  return toJson(Value(ValueMap{{"v", 1},
                               {"server", Value(server)},
                               {"deviceId", Value(deviceId)},
                               {"publicKey", Value(publicKey)},
                               {"displayName", Value(displayName)},
                               {"createRequestId", Value(createRequestId)},
                               {"code", Value(code)},
                               {"redeemSecret", Value(redeemSecret)},
                               {"redeemRequestId", Value(redeemRequestId)},
                               {"phase", Value(std::string(nameOf(phase)))},
                               {"enrollmentId", enrollmentId ? Value(*enrollmentId) : Value(nullptr)}}));
}

DeviceEnrollmentJournal DeviceEnrollmentJournal::decode(const std::string& text, std::string_view origin) {
  // Runs before the text is looked at, so an unacceptable origin is reported by its own error even
  // when the record is sound.
  const std::string server = account_api::requireEnrollmentOrigin(origin);
  if (utf16Length(text) > kMaxRecordLength) throw FormatException("Invalid device enrollment recovery record");
  static constexpr std::array<std::string_view, 11> kKeys = {
      "v", "server", "deviceId", "publicKey", "displayName", "createRequestId",
      "code", "redeemSecret", "redeemRequestId", "phase", "enrollmentId"};
  Value parsed;
  try {
    parsed = parseJson(text);
  } catch (const FormatException&) {
    throw FormatException("Invalid device enrollment recovery binding");
  }
  const ValueMap* object = parsed.ifMap();
  // The equal size together with the presence of each listed key leaves no room for an extra or a
  // missing key. The tests rely on short-circuiting: the later ones dereference what the earlier
  // ones have found.
  const bool bound = object && object->size() == kKeys.size() &&
                     std::all_of(kKeys.begin(), kKeys.end(), [object](std::string_view k) { return object->find(k); }) &&
                     object->get("v").ifInt() && *object->get("v").ifInt() == 1 && textAt(*object, "server") &&
                     *textAt(*object, "server") == server;
  if (!bound) throw FormatException("Invalid device enrollment recovery binding");

  const std::string* deviceId = textAt(*object, "deviceId");
  const std::string* displayName = textAt(*object, "displayName");
  const std::string* phaseName = textAt(*object, "phase");
  const Value& enrollmentId = object->get("enrollmentId");
  const std::string* code = textAt(*object, "code");
  const std::string* secret = textAt(*object, "redeemSecret");
  const auto phase = phaseName ? std::find(kPhaseNames.begin(), kPhaseNames.end(), *phaseName) : kPhaseNames.end();
  // A code or secret that is not a string gets past this stage and is refused by the token loop
  // below. Two equal ones are refused here, so they count as a field error even when both are
  // well-formed tokens.
  const bool fieldsValid =
      deviceId && account_api::isValidDeviceId(*deviceId) && displayName && validDisplayName(*displayName) &&
      (enrollmentId.isNull() || (enrollmentId.ifString() && utf16Length(*enrollmentId.ifString()) == 36)) &&
      phase != kPhaseNames.end() && !(code && secret && *code == *secret);
  if (!fieldsValid) throw FormatException("Invalid device enrollment recovery fields");

  for (const char* key : {"publicKey", "createRequestId", "code", "redeemSecret", "redeemRequestId"}) {
    const std::string* token = textAt(*object, key);
    if (!token || !account_api::validEnrollmentToken(*token)) {
      throw FormatException("Invalid device enrollment recovery proof");
    }
  }
  // The stages above have shown every pointer dereferenced from here on to be non-null.
  DeviceEnrollmentJournal journal;
  journal.server = server;
  journal.deviceId = *deviceId;
  journal.publicKey = *textAt(*object, "publicKey");
  journal.displayName = *displayName;
  journal.createRequestId = *textAt(*object, "createRequestId");
  journal.code = *code;
  journal.redeemSecret = *secret;
  journal.redeemRequestId = *textAt(*object, "redeemRequestId");
  journal.phase = static_cast<DeviceEnrollmentPhase>(phase - kPhaseNames.begin());
  if (!enrollmentId.isNull()) journal.enrollmentId = enrollmentId.asString();
  return journal;
}

std::string SecureDeviceEnrollmentJournalStore::key() const { return kKeyPrefix + encodeUriComponent(origin_); }

Future<std::optional<DeviceEnrollmentJournal>> SecureDeviceEnrollmentJournalStore::read() {
  return readFrom(keychain_, key(), origin_);
}

// Static, with its arguments taken by value, so the suspended coroutine owns what it needs and
// does not depend on the store object still existing when the keychain answers.
Task<std::optional<DeviceEnrollmentJournal>> SecureDeviceEnrollmentJournalStore::readFrom(
    std::shared_ptr<platform::SecureStore> keychain, std::string key, std::string origin) {
  const auto text = co_await timeout(keychain->get(kService, key), kOperationLimit, kTimeoutMessage);
  if (!text) co_return std::nullopt;
  co_return DeviceEnrollmentJournal::decode(*text, origin);
}

Future<void> SecureDeviceEnrollmentJournalStore::write(DeviceEnrollmentJournal journal) {
  // Errors raised before the keychain call are turned into a failed future, so callers meet
  // refusals and keychain failures in the same way.
  try {
    if (journal.server != origin_) throw FormatException("Device enrollment recovery uses another service");
    std::string text = journal.encode();
    // Called for its exceptions alone. A journal with an 81-character display name, for example,
    // stops here and the item already stored stays as it was.
    DeviceEnrollmentJournal::decode(text, origin_);
    return timeout(keychain_->put(kService, key(), std::move(text)), kOperationLimit, kTimeoutMessage);
  } catch (...) {
    Completer<void> failed;
    failed.completeError(std::current_exception());
    return failed.future();
  }
}

Future<void> SecureDeviceEnrollmentJournalStore::clear() {
  return timeout(keychain_->remove(kService, key()), kOperationLimit, kTimeoutMessage);
}

}  // namespace orvane::account_ui
