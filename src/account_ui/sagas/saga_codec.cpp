#include "account_ui/sagas/saga_codec.h"

#include <algorithm>

#include "core/base64.h"
#include "core/json.h"

namespace orvane::account_ui::saga_codec {

namespace {

FormatException invalid(const std::string& what) { return FormatException("Invalid stored saga " + what); }

ValueMap objectWithKeys(const std::string& text, std::initializer_list<std::string_view> keys) {
  Value parsed = parseJson(text);
  ValueMap* object = parsed.ifMap() ? &parsed.asMap() : nullptr;
  if (!object || object->size() != keys.size() ||
      !std::all_of(keys.begin(), keys.end(), [object](std::string_view key) { return object->find(key); })) {
    throw invalid("shape");
  }
  return std::move(*object);
}

void requireVersion(const ValueMap& object, std::int64_t version) {
  const std::int64_t* stored = object.get("version").ifInt();
  if (!stored || *stored != version) throw invalid("version");
}

std::string nonEmpty(const ValueMap& object, std::string_view key) {
  const std::string* text = object.get(key).ifString();
  if (!text || text->empty()) throw invalid(std::string(key));
  return *text;
}

std::int64_t startedAt(const ValueMap& object) {
  const std::int64_t* value = object.get("startedAtMs").ifInt();
  if (!value || *value < 0) throw invalid("startedAtMs");
  return *value;
}

template <typename Phase>
Phase phaseOf(const ValueMap& object, std::optional<Phase> (*named)(std::string_view)) {
  const std::string* text = object.get("phase").ifString();
  const std::optional<Phase> phase = text ? named(*text) : std::nullopt;
  if (!phase) throw invalid("phase");
  return *phase;
}

}  // namespace

std::string recordKey(const char* prefix, const std::string& authSubject) {
  return prefix + base64UrlEncodePadded(authSubject);
}

std::string encodeSignOutRecord(const AccountSignOutSaga& saga) {
  return toJson(Value(ValueMap{{"version", 2},
                               {"authSubject", Value(saga.authSubject)},
                               {"accountId", Value(saga.accountId)},
                               {"phase", Value(std::string(nameOf(saga.phase)))},
                               {"startedAtMs", Value(saga.startedAtMs)}}));
}

AccountSignOutSaga decodeSignOutRecord(const std::string& text) {
  const ValueMap object = objectWithKeys(text, {"version", "authSubject", "accountId", "phase", "startedAtMs"});
  requireVersion(object, 2);
  return AccountSignOutSaga{nonEmpty(object, "authSubject"), nonEmpty(object, "accountId"),
                            phaseOf<AccountSignOutSagaPhase>(object, signOutPhaseNamed), startedAt(object)};
}

std::string encodeSignOutPointer(const std::string& authSubject, AccountSignOutSagaPhase phase) {
  return toJson(Value(ValueMap{
      {"version", 2}, {"authSubject", Value(authSubject)}, {"phase", Value(std::string(nameOf(phase)))}}));
}

std::pair<std::string, AccountSignOutSagaPhase> decodeSignOutPointer(const std::string& text) {
  const ValueMap object = objectWithKeys(text, {"version", "authSubject", "phase"});
  requireVersion(object, 2);
  return {nonEmpty(object, "authSubject"), phaseOf<AccountSignOutSagaPhase>(object, signOutPhaseNamed)};
}

std::string encodeDeletionRecord(const AccountDeletionSaga& saga) {
  return toJson(Value(ValueMap{{"version", 3},
                               {"authSubject", Value(saga.authSubject)},
                               {"accountId", saga.accountId ? Value(*saga.accountId) : Value(nullptr)},
                               {"phase", Value(std::string(nameOf(saga.phase)))},
                               {"startedAtMs", Value(saga.startedAtMs)}}));
}

AccountDeletionSaga decodeDeletionRecord(const std::string& text) {
  const ValueMap object = objectWithKeys(text, {"version", "authSubject", "accountId", "phase", "startedAtMs"});
  requireVersion(object, 3);
  std::optional<std::string> accountId;
  if (!object.get("accountId").isNull()) accountId = nonEmpty(object, "accountId");
  return AccountDeletionSaga{nonEmpty(object, "authSubject"), std::move(accountId),
                             phaseOf<AccountDeletionSagaPhase>(object, deletionPhaseNamed), startedAt(object)};
}

std::string encodeDeletionPointer(const std::string& authSubject, AccountDeletionSagaPhase phase) {
  return toJson(Value(ValueMap{{"authSubject", Value(authSubject)}, {"phase", Value(std::string(nameOf(phase)))}}));
}

std::pair<std::string, AccountDeletionSagaPhase> decodeDeletionPointer(const std::string& text) {
  const ValueMap object = objectWithKeys(text, {"authSubject", "phase"});
  return {nonEmpty(object, "authSubject"), phaseOf<AccountDeletionSagaPhase>(object, deletionPhaseNamed)};
}

}  // namespace orvane::account_ui::saga_codec
