/*
 * Keeps each saga as two preference entries: a record under a key built from its subject, and one
 * pointer per saga kind naming the subject and phase in progress. A save writes the record first,
 * so an interruption leaves the pointer missing or behind, which loadPending repairs when the
 * record is one phase ahead. A clear removes the record first, so an interruption leaves a lone
 * pointer, reported with hasRecord false. Reading is shared through the two form structs, while
 * saving and clearing are written separately because their rules differ.
 */
#include "account_ui/sagas/account_saga_stores.h"

#include <algorithm>
#include <array>

#include "account_ui/sagas/saga_codec.h"

namespace orvane::account_ui {

namespace codec = saga_codec;

namespace {

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The order is whatever keys() gives; callers only test for none or exactly one, so it does not
// matter to them.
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
    // The pending key is compared whole and the record keys by prefix, because what follows the
    // prefix varies. The old key is not parsed, so the exception carries no subject.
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
  // Only FormatException is translated; anything else the decoder throws passes through. Callers
  // give no subject when the text itself was to supply it.
  try {
    return decode(text);
  } catch (const FormatException&) {
    throw Corrupted(std::move(subject));
  }
}

// True for exactly one step ahead in the enum's declared order. For a sign-out,
// localCleanupPending (1) follows serverRevocationPending (0), while installationRotationPending
// (2) does not. Equal phases give false, so callers test equality separately.
template <typename Phase>
bool isNextOf(Phase later, Phase earlier) {
  return static_cast<int>(later) == static_cast<int>(earlier) + 1;
}

using Prefs = std::shared_ptr<platform::Preferences>;

// What sets the two sagas' stored forms apart; they are read the same way.
struct SignOutForm {
  using Saga = AccountSignOutSaga;
  using Pending = AccountSignOutPending;
  using Phase = AccountSignOutSagaPhase;
  using Corrupted = AccountSignOutSagaCorruptedException;
  static constexpr const char* kRecordPrefix = codec::kSignOutRecordPrefix;
  static constexpr const char* kPointerKey = codec::kSignOutPointerKey;
  static Saga decodeRecord(const std::string& text) { return codec::decodeSignOutRecord(text); }
  static std::pair<std::string, Phase> decodePointer(const std::string& text) {
    return codec::decodeSignOutPointer(text);
  }
  static std::string encodePointer(const std::string& subject, Phase phase) {
    return codec::encodeSignOutPointer(subject, phase);
  }
  static void legacyCheck(const platform::Preferences& preferences) { signOutLegacyCheck(preferences); }
};

// Has to offer the same member names as SignOutForm, since the templates below are written against
// either one.
struct DeletionForm {
  using Saga = AccountDeletionSaga;
  using Pending = AccountDeletionPending;
  using Phase = AccountDeletionSagaPhase;
  using Corrupted = AccountDeletionSagaCorruptedException;
  static constexpr const char* kRecordPrefix = codec::kDeletionRecordPrefix;
  static constexpr const char* kPointerKey = codec::kDeletionPointerKey;
  static Saga decodeRecord(const std::string& text) { return codec::decodeDeletionRecord(text); }
  static std::pair<std::string, Phase> decodePointer(const std::string& text) {
    return codec::decodeDeletionPointer(text);
  }
  static std::string encodePointer(const std::string& subject, Phase phase) {
    return codec::encodeDeletionPointer(subject, phase);
  }
  static void legacyCheck(const platform::Preferences& preferences) { deletionLegacyCheck(preferences); }
};

// Reads the record alone and never consults the pointer, so the two may still disagree when this
// returns. The arguments are taken by value because the coroutine may outlive the caller's own.
template <typename Form>
Task<std::optional<typename Form::Saga>> loadRecord(Prefs preferences, std::string authSubject) {
  using Corrupted = typename Form::Corrupted;
  Form::legacyCheck(*preferences);
  const auto text = preferences->getString(codec::recordKey(Form::kRecordPrefix, authSubject));
  if (!text) co_return std::nullopt;
  auto saga = decodeOr<Corrupted>(Form::decodeRecord, *text, authSubject);
  // The key was built from the requested subject, so a record naming someone else lies under the
  // wrong key.
  if (saga.authSubject != authSubject) throw Corrupted(authSubject);
  co_return saga;
}

// With no pointer, a single record gets one written for it; more than one
// record, or one under another subject's key, cannot be trusted.
template <typename Form>
Task<std::optional<typename Form::Pending>> backfillPointer(Prefs preferences) {
  using Corrupted = typename Form::Corrupted;
  Form::legacyCheck(*preferences);
  const auto keys = keysWithPrefix(*preferences, Form::kRecordPrefix);
  // Neither pointer nor record means that no run is in progress.
  if (keys.empty()) co_return std::nullopt;
  // Several keys give no text, so that case and a record that yields none end in the same
  // exception.
  const auto text = keys.size() == 1 ? preferences->getString(keys.front()) : std::nullopt;
  if (!text) throw Corrupted();
  const auto record = decodeOr<Corrupted>(Form::decodeRecord, *text, std::nullopt);
  // Rebuilding the key from the decoded subject shows a misplaced record without having to parse
  // the key.
  if (codec::recordKey(Form::kRecordPrefix, record.authSubject) != keys.front()) throw Corrupted();
  co_await preferences->setString(Form::kPointerKey, Form::encodePointer(record.authSubject, record.phase));
  co_return typename Form::Pending{record.authSubject, record.phase, true};
}

// The pointer, brought forward when its record went one phase further.
template <typename Form>
Task<std::optional<typename Form::Pending>> loadPendingRecord(Prefs preferences) {
  using Corrupted = typename Form::Corrupted;
  Form::legacyCheck(*preferences);
  const auto pointerText = preferences->getString(Form::kPointerKey);
  if (!pointerText) co_return co_await backfillPointer<Form>(preferences);
  const auto [subject, pointerPhase] = decodeOr<Corrupted>(Form::decodePointer, *pointerText, std::nullopt);
  const auto recordText = preferences->getString(codec::recordKey(Form::kRecordPrefix, subject));
  if (!recordText) {
    // A pointer without its record is accepted only when no other record exists, which is what a
    // clear stopped halfway leaves. Any record found here belongs to a different key and
    // contradicts the pointer.
    if (!keysWithPrefix(*preferences, Form::kRecordPrefix).empty()) throw Corrupted(subject);
    co_return typename Form::Pending{subject, pointerPhase, false};
  }
  const auto record = decodeOr<Corrupted>(Form::decodeRecord, *recordText, subject);
  if (record.authSubject != subject) throw Corrupted(subject);
  if (record.phase != pointerPhase) {
    // With the pointer at localCleanupPending, a record at installationRotationPending moves the
    // pointer up. A record two phases ahead, or behind the pointer, throws.
    if (!isNextOf(record.phase, pointerPhase)) throw Corrupted(subject);
    co_await preferences->setString(Form::kPointerKey, Form::encodePointer(subject, record.phase));
  }
  co_return typename Form::Pending{subject, record.phase, true};
}

}  // namespace

// ---- sign-out ----

Future<std::optional<AccountSignOutSaga>> PreferencesAccountSignOutSagaStore::load(std::string authSubject) {
  return loadRecord<SignOutForm>(preferences_, std::move(authSubject));
}

Future<std::optional<AccountSignOutPending>> PreferencesAccountSignOutSagaStore::loadPending() {
  return loadPendingRecord<SignOutForm>(preferences_);
}

Future<void> PreferencesAccountSignOutSagaStore::save(AccountSignOutSaga saga) { return saveIn(preferences_, saga); }

// Static, with the preferences passed by value, so a write under way does not depend on the store
// still existing.
Task<void> PreferencesAccountSignOutSagaStore::saveIn(Prefs preferences, AccountSignOutSaga saga) {
  signOutLegacyCheck(*preferences);
  // The record goes first because loadPending can bring a lagging pointer forward by one phase. In
  // the reverse order an interruption could leave the pointer ahead of the record, which is
  // refused.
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
  // False when there is no pointer or it names another subject; the phase check is then skipped
  // and the pointer is left alone.
  const bool named = pointer && pointer->first == authSubject;
  if (named) {
    // The pointer's phase stands when the record is already gone, so a clear that stopped after
    // removing the record can be repeated to remove the pointer.
    AccountSignOutSagaPhase phase = pointer->second;
    if (const auto recordText = preferences->getString(recordKey)) {
      const auto record =
          decodeOr<AccountSignOutSagaCorruptedException>(codec::decodeSignOutRecord, *recordText, authSubject);
      if (record.authSubject != authSubject) throw AccountSignOutSagaCorruptedException(authSubject);
      if (record.phase != phase) {
        if (!isNextOf(record.phase, phase)) throw AccountSignOutSagaCorruptedException(authSubject);
        // Stored even though the pointer may be removed below: if the phase check then throws,
        // pointer and record already agree.
        co_await preferences->setString(codec::kSignOutPointerKey,
                                        codec::encodeSignOutPointer(authSubject, record.phase));
        phase = record.phase;
      }
    }
    // This is the last sign-out phase; clearing at an earlier one would forget steps that are
    // still to be done.
    if (phase != AccountSignOutSagaPhase::identitySignOutPending) {
      throw AccountSignOutSagaCorruptedException(authSubject);
    }
  }
  // The record goes before the pointer. In the other order an interruption would leave a lone
  // record, from which loadPending would write the pointer again.
  co_await preferences->remove(recordKey);
  if (named) co_await preferences->remove(codec::kSignOutPointerKey);
}

// ---- deletion ----

Future<std::optional<AccountDeletionSaga>> PreferencesAccountDeletionSagaStore::load(std::string authSubject) {
  return loadRecord<DeletionForm>(preferences_, std::move(authSubject));
}

Future<std::optional<AccountDeletionPending>> PreferencesAccountDeletionSagaStore::loadPending() {
  return loadPendingRecord<DeletionForm>(preferences_);
}

Future<void> PreferencesAccountDeletionSagaStore::save(AccountDeletionSaga saga) {
  return saveIn(preferences_, std::move(saga));
}

Task<void> PreferencesAccountDeletionSagaStore::saveIn(Prefs preferences, AccountDeletionSaga saga) {
  deletionLegacyCheck(*preferences);
  const std::string subject = saga.authSubject;
  // Stays empty when there is no pointer, as on a first save or after a save that stopped before
  // writing it.
  std::optional<AccountDeletionSagaPhase> pointerPhase;
  if (const auto pointerText = preferences->getString(codec::kDeletionPointerKey)) {
    const auto [pointerSubject, phase] =
        decodeOr<AccountDeletionSagaCorruptedException>(codec::decodeDeletionPointer, *pointerText, std::nullopt);
    // Only one deletion can be in progress. The exception names the subject holding the pointer,
    // not the one being saved.
    if (pointerSubject != subject) throw AccountDeletionSagaCorruptedException(pointerSubject);
    pointerPhase = phase;
  }
  const std::string recordKey = codec::recordKey(codec::kDeletionRecordPrefix, subject);
  if (const auto recordText = preferences->getString(recordKey)) {
    const auto stored =
        decodeOr<AccountDeletionSagaCorruptedException>(codec::decodeDeletionRecord, *recordText, subject);
    // Saving the stored phase again is allowed, so a save that stopped before its pointer write
    // can be repeated. With serverDeletionPending stored, the new phase may be that one or
    // identityDeletionStatusPending, but not localCleanupPending. An account id going from none to
    // a value counts as a change. A pointer, if present, may equal the stored phase or lag it by
    // one.
    const bool consistent =
        stored.authSubject == subject && stored.accountId == saga.accountId &&
        stored.startedAtMs == saga.startedAtMs && (saga.phase == stored.phase || isNextOf(saga.phase, stored.phase)) &&
        (!pointerPhase || stored.phase == *pointerPhase || isNextOf(stored.phase, *pointerPhase));
    if (!consistent) throw AccountDeletionSagaCorruptedException(subject);
  } else if (pointerPhase) {
    // A pointer without a record leaves nothing to compare the new saga with. When both are absent
    // the save goes ahead, whatever its phase.
    throw AccountDeletionSagaCorruptedException(subject);
  }
  // Record before pointer, for the same reason as in the sign-out save.
  co_await preferences->setString(recordKey, codec::encodeDeletionRecord(saga));
  co_await preferences->setString(codec::kDeletionPointerKey, codec::encodeDeletionPointer(subject, saga.phase));
}

Future<void> PreferencesAccountDeletionSagaStore::clear(std::string authSubject) {
  return clearIn(preferences_, std::move(authSubject));
}

Task<void> PreferencesAccountDeletionSagaStore::clearIn(Prefs preferences, std::string authSubject) {
  deletionLegacyCheck(*preferences);
  // This call can write: it fills in a missing pointer or advances a lagging one, so the check
  // below sees the record's phase.
  const auto pending = co_await loadPendingRecord<DeletionForm>(preferences);
  if (!pending) co_return;
  // A pending entry without a record passes too if subject and phase fit, which lets a clear
  // stopped between the two removals finish on a second call.
  if (pending->authSubject != authSubject || pending->phase != AccountDeletionSagaPhase::identitySignOutConfirmed) {
    throw AccountDeletionSagaCorruptedException(authSubject);
  }
  co_await preferences->remove(codec::recordKey(codec::kDeletionRecordPrefix, authSubject));
  co_await preferences->remove(codec::kDeletionPointerKey);
}

}  // namespace orvane::account_ui
