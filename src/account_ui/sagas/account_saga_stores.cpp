#include "account_ui/sagas/account_saga_stores.h"

#include <algorithm>
#include <array>

#include "account_ui/sagas/saga_codec.h"

namespace orvane::account_ui {

namespace codec = saga_codec;

namespace {

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<std::string> keysWithPrefix(const platform::Preferences& preferences, std::string_view prefix) {
  std::vector<std::string> found;
  for (const auto& key : preferences.keys()) {
    if (startsWith(key, prefix)) found.push_back(key);
  }
  return found;
}

// Earlier formats are never read or written; their presence means the
// stored state cannot be trusted.
void signOutLegacyCheck(const platform::Preferences& preferences) {
  for (const auto& key : preferences.keys()) {
    if (key == "pellidor.account_sign_out_saga.pending.v1" || startsWith(key, "pellidor.account_sign_out_saga.v1.")) {
      throw AccountSignOutSagaCorruptedException();
    }
  }
}

void deletionLegacyCheck(const platform::Preferences& preferences) {
  for (const auto& key : preferences.keys()) {
    if (key == "pellidor.account_deletion_saga.pending.v1" || key == "pellidor.account_deletion_saga.pending.v2" ||
        startsWith(key, "pellidor.account_deletion_saga.v1.") || startsWith(key, "pellidor.account_deletion_saga.v2.")) {
      throw AccountDeletionSagaCorruptedException();
    }
  }
}

// Decodes with the codec, turning its format errors into the store's
// corrupted exception for the subject.
template <typename Corrupted, typename Decode>
auto decodeOr(Decode decode, const std::string& text, std::optional<std::string> subject) {
  try {
    return decode(text);
  } catch (const FormatException&) {
    throw Corrupted(std::move(subject));
  }
}

template <typename Phase>
bool isNextOf(Phase later, Phase earlier) {
  return static_cast<int>(later) == static_cast<int>(earlier) + 1;
}

}  // namespace

// ---- sign-out ----

Future<std::optional<AccountSignOutSaga>> PreferencesAccountSignOutSagaStore::load(std::string authSubject) {
  return loadIn(preferences_, std::move(authSubject));
}

Task<std::optional<AccountSignOutSaga>> PreferencesAccountSignOutSagaStore::loadIn(Prefs preferences, std::string authSubject) {
  signOutLegacyCheck(*preferences);
  const auto text = preferences->getString(codec::recordKey(codec::kSignOutRecordPrefix, authSubject));
  if (!text) co_return std::nullopt;
  auto saga = decodeOr<AccountSignOutSagaCorruptedException>(codec::decodeSignOutRecord, *text, authSubject);
  if (saga.authSubject != authSubject) throw AccountSignOutSagaCorruptedException(authSubject);
  co_return saga;
}

Future<std::optional<AccountSignOutPending>> PreferencesAccountSignOutSagaStore::loadPending() {
  return loadPendingIn(preferences_);
}

Task<std::optional<AccountSignOutPending>> PreferencesAccountSignOutSagaStore::loadPendingIn(Prefs preferences) {
  signOutLegacyCheck(*preferences);
  const auto pointerText = preferences->getString(codec::kSignOutPointerKey);
  if (!pointerText) co_return co_await backfill(preferences);
  const auto [subject, pointerPhase] =
      decodeOr<AccountSignOutSagaCorruptedException>(codec::decodeSignOutPointer, *pointerText, std::nullopt);
  const auto recordText = preferences->getString(codec::recordKey(codec::kSignOutRecordPrefix, subject));
  if (!recordText) {
    if (!keysWithPrefix(*preferences, codec::kSignOutRecordPrefix).empty()) {
      throw AccountSignOutSagaCorruptedException(subject);
    }
    co_return AccountSignOutPending{subject, pointerPhase, false};
  }
  const auto record = decodeOr<AccountSignOutSagaCorruptedException>(codec::decodeSignOutRecord, *recordText, subject);
  if (record.authSubject != subject) throw AccountSignOutSagaCorruptedException(subject);
  if (record.phase != pointerPhase) {
    if (!isNextOf(record.phase, pointerPhase)) throw AccountSignOutSagaCorruptedException(subject);
    co_await preferences->setString(codec::kSignOutPointerKey, codec::encodeSignOutPointer(subject, record.phase));
  }
  co_return AccountSignOutPending{subject, record.phase, true};
}

Task<std::optional<AccountSignOutPending>> PreferencesAccountSignOutSagaStore::backfill(Prefs preferences) {
  signOutLegacyCheck(*preferences);
  const auto keys = keysWithPrefix(*preferences, codec::kSignOutRecordPrefix);
  if (keys.empty()) co_return std::nullopt;
  const auto text = keys.size() == 1 ? preferences->getString(keys.front()) : std::nullopt;
  if (!text) throw AccountSignOutSagaCorruptedException();
  const auto record = decodeOr<AccountSignOutSagaCorruptedException>(codec::decodeSignOutRecord, *text, std::nullopt);
  if (codec::recordKey(codec::kSignOutRecordPrefix, record.authSubject) != keys.front()) {
    throw AccountSignOutSagaCorruptedException();
  }
  co_await preferences->setString(codec::kSignOutPointerKey,
                                  codec::encodeSignOutPointer(record.authSubject, record.phase));
  co_return AccountSignOutPending{record.authSubject, record.phase, true};
}

Future<void> PreferencesAccountSignOutSagaStore::save(AccountSignOutSaga saga) { return saveIn(preferences_, saga); }

Task<void> PreferencesAccountSignOutSagaStore::saveIn(Prefs preferences, AccountSignOutSaga saga) {
  signOutLegacyCheck(*preferences);
  co_await preferences->setString(codec::recordKey(codec::kSignOutRecordPrefix, saga.authSubject),
                                  codec::encodeSignOutRecord(saga));
  co_await preferences->setString(codec::kSignOutPointerKey, codec::encodeSignOutPointer(saga.authSubject, saga.phase));
}

Future<void> PreferencesAccountSignOutSagaStore::clear(std::string authSubject) {
  return clearIn(preferences_, std::move(authSubject));
}

Task<void> PreferencesAccountSignOutSagaStore::clearIn(Prefs preferences, std::string authSubject) {
  signOutLegacyCheck(*preferences);
  const std::string recordKey = codec::recordKey(codec::kSignOutRecordPrefix, authSubject);
  const auto pointerText = preferences->getString(codec::kSignOutPointerKey);
  std::optional<std::pair<std::string, AccountSignOutSagaPhase>> pointer;
  if (pointerText) {
    pointer = decodeOr<AccountSignOutSagaCorruptedException>(codec::decodeSignOutPointer, *pointerText, std::nullopt);
  }
  const bool named = pointer && pointer->first == authSubject;
  if (named) {
    AccountSignOutSagaPhase phase = pointer->second;
    if (const auto recordText = preferences->getString(recordKey)) {
      const auto record =
          decodeOr<AccountSignOutSagaCorruptedException>(codec::decodeSignOutRecord, *recordText, authSubject);
      if (record.authSubject != authSubject) throw AccountSignOutSagaCorruptedException(authSubject);
      if (record.phase != phase) {
        if (!isNextOf(record.phase, phase)) throw AccountSignOutSagaCorruptedException(authSubject);
        co_await preferences->setString(codec::kSignOutPointerKey,
                                        codec::encodeSignOutPointer(authSubject, record.phase));
        phase = record.phase;
      }
    }
    if (phase != AccountSignOutSagaPhase::identitySignOutPending) {
      throw AccountSignOutSagaCorruptedException(authSubject);
    }
  }
  co_await preferences->remove(recordKey);
  if (named) co_await preferences->remove(codec::kSignOutPointerKey);
}

// ---- deletion ----

Future<std::optional<AccountDeletionSaga>> PreferencesAccountDeletionSagaStore::load(std::string authSubject) {
  return loadIn(preferences_, std::move(authSubject));
}

Task<std::optional<AccountDeletionSaga>> PreferencesAccountDeletionSagaStore::loadIn(Prefs preferences, std::string authSubject) {
  deletionLegacyCheck(*preferences);
  const auto text = preferences->getString(codec::recordKey(codec::kDeletionRecordPrefix, authSubject));
  if (!text) co_return std::nullopt;
  auto saga = decodeOr<AccountDeletionSagaCorruptedException>(codec::decodeDeletionRecord, *text, authSubject);
  if (saga.authSubject != authSubject) throw AccountDeletionSagaCorruptedException(authSubject);
  co_return saga;
}

Future<std::optional<AccountDeletionPending>> PreferencesAccountDeletionSagaStore::loadPending() {
  return loadPendingIn(preferences_);
}

Task<std::optional<AccountDeletionPending>> PreferencesAccountDeletionSagaStore::loadPendingIn(Prefs preferences) {
  deletionLegacyCheck(*preferences);
  const auto pointerText = preferences->getString(codec::kDeletionPointerKey);
  if (!pointerText) co_return co_await backfill(preferences);
  const auto [subject, pointerPhase] =
      decodeOr<AccountDeletionSagaCorruptedException>(codec::decodeDeletionPointer, *pointerText, std::nullopt);
  const auto recordText = preferences->getString(codec::recordKey(codec::kDeletionRecordPrefix, subject));
  if (!recordText) {
    if (!keysWithPrefix(*preferences, codec::kDeletionRecordPrefix).empty()) {
      throw AccountDeletionSagaCorruptedException(subject);
    }
    co_return AccountDeletionPending{subject, pointerPhase, false};
  }
  const auto record =
      decodeOr<AccountDeletionSagaCorruptedException>(codec::decodeDeletionRecord, *recordText, subject);
  if (record.authSubject != subject) throw AccountDeletionSagaCorruptedException(subject);
  if (record.phase != pointerPhase) {
    if (!isNextOf(record.phase, pointerPhase)) throw AccountDeletionSagaCorruptedException(subject);
    co_await preferences->setString(codec::kDeletionPointerKey, codec::encodeDeletionPointer(subject, record.phase));
  }
  co_return AccountDeletionPending{subject, record.phase, true};
}

Task<std::optional<AccountDeletionPending>> PreferencesAccountDeletionSagaStore::backfill(Prefs preferences) {
  deletionLegacyCheck(*preferences);
  const auto keys = keysWithPrefix(*preferences, codec::kDeletionRecordPrefix);
  if (keys.empty()) co_return std::nullopt;
  const auto text = keys.size() == 1 ? preferences->getString(keys.front()) : std::nullopt;
  if (!text) throw AccountDeletionSagaCorruptedException();
  const auto record =
      decodeOr<AccountDeletionSagaCorruptedException>(codec::decodeDeletionRecord, *text, std::nullopt);
  if (codec::recordKey(codec::kDeletionRecordPrefix, record.authSubject) != keys.front()) {
    throw AccountDeletionSagaCorruptedException();
  }
  co_await preferences->setString(codec::kDeletionPointerKey,
                                  codec::encodeDeletionPointer(record.authSubject, record.phase));
  co_return AccountDeletionPending{record.authSubject, record.phase, true};
}

Future<void> PreferencesAccountDeletionSagaStore::save(AccountDeletionSaga saga) {
  return saveIn(preferences_, std::move(saga));
}

Task<void> PreferencesAccountDeletionSagaStore::saveIn(Prefs preferences, AccountDeletionSaga saga) {
  deletionLegacyCheck(*preferences);
  const std::string subject = saga.authSubject;
  std::optional<AccountDeletionSagaPhase> pointerPhase;
  if (const auto pointerText = preferences->getString(codec::kDeletionPointerKey)) {
    const auto [pointerSubject, phase] =
        decodeOr<AccountDeletionSagaCorruptedException>(codec::decodeDeletionPointer, *pointerText, std::nullopt);
    if (pointerSubject != subject) throw AccountDeletionSagaCorruptedException(pointerSubject);
    pointerPhase = phase;
  }
  const std::string recordKey = codec::recordKey(codec::kDeletionRecordPrefix, subject);
  if (const auto recordText = preferences->getString(recordKey)) {
    const auto stored =
        decodeOr<AccountDeletionSagaCorruptedException>(codec::decodeDeletionRecord, *recordText, subject);
    const bool consistent =
        stored.authSubject == subject && stored.accountId == saga.accountId &&
        stored.startedAtMs == saga.startedAtMs && (saga.phase == stored.phase || isNextOf(saga.phase, stored.phase)) &&
        (!pointerPhase || stored.phase == *pointerPhase || isNextOf(stored.phase, *pointerPhase));
    if (!consistent) throw AccountDeletionSagaCorruptedException(subject);
  } else if (pointerPhase) {
    throw AccountDeletionSagaCorruptedException(subject);
  }
  co_await preferences->setString(recordKey, codec::encodeDeletionRecord(saga));
  co_await preferences->setString(codec::kDeletionPointerKey, codec::encodeDeletionPointer(subject, saga.phase));
}

Future<void> PreferencesAccountDeletionSagaStore::clear(std::string authSubject) {
  return clearIn(preferences_, std::move(authSubject));
}

Task<void> PreferencesAccountDeletionSagaStore::clearIn(Prefs preferences, std::string authSubject) {
  deletionLegacyCheck(*preferences);
  const auto pending = co_await loadPendingIn(preferences);
  if (!pending) co_return;
  if (pending->authSubject != authSubject || pending->phase != AccountDeletionSagaPhase::identitySignOutConfirmed) {
    throw AccountDeletionSagaCorruptedException(authSubject);
  }
  co_await preferences->remove(codec::recordKey(codec::kDeletionRecordPrefix, authSubject));
  co_await preferences->remove(codec::kDeletionPointerKey);
}

}  // namespace orvane::account_ui
