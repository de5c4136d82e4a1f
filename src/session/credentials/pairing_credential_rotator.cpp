/*
 * Runs a rotation attempt as a coroutine over callbacks: load the journal, prepare and save a new
 * one if none fits, commit, persist the rotated credential, clear the journal. A journal found at
 * the start skips the due check and the prepare, so the attempt resumes at the commit with the
 * same rotation id and token. Saving comes before the commit and persisting before the clear, so
 * that a token the server may have accepted is held in storage throughout. When the commit reports
 * the rotation as ended, a status read with the new token decides which credential survives.
 */
#include "session/credentials/pairing_credential_rotator.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/async/loop.h"
#include "core/base64.h"
#include "core/errors.h"
#include "platform/crypto.h"
#include "session/control_plane/control_plane_exception.h"

namespace orvane::session {

namespace {

// Holds the plain token beside its hash: the hash goes out with the prepare, while the token goes
// into the journal.
struct RotationDraft {
  std::string rotationId;
  std::string nextAccessToken;
  std::string nextAccessTokenHash;
};

RotationDraft makeDraft(const PairingCredential& credential) {
  if (credential.pairingId().empty()) throw FormatException("pairingId is invalid");
  RotationDraft draft;
  draft.rotationId = base64UrlEncode(platform::secureRandomBytes(kRotationIdBytes));
  draft.nextAccessToken = base64UrlEncode(platform::secureRandomBytes(kTokenBytes));
  // The hash covers the characters of the encoded token, not the 32 random bytes behind it;
  // hashing the bytes would give a different value.
  draft.nextAccessTokenHash =
      base64UrlEncode(platform::sha256(platform::bytesOf(draft.nextAccessToken)));
  checkBase64UrlField(draft.rotationId, kRotationIdBytes, "rotationId");
  checkBase64UrlField(draft.nextAccessToken, kTokenBytes, "nextAccessToken");
  return draft;
}

// The server ended this rotation: the commit can never succeed now.
bool endsTheRotation(const std::exception_ptr& error) {
  // An exception_ptr can be inspected only by rethrowing it, so the catch clauses do the type
  // test.
  try {
    std::rethrow_exception(error);
  } catch (const ControlPlaneException& refusal) {
    // The code alone decides and must match exactly. A 409 with one of these codes ends the
    // rotation; a 401 without a code does not.
    static constexpr std::array kCodes{"pairing_auth_invalid", "credential_rotation_expired",
                                       "credential_rotation_not_prepared"};
    const auto& code = refusal.code();
    return code && std::find(kCodes.begin(), kCodes.end(), *code) != kCodes.end();
  } catch (...) {
    return false;
  }
}

// The server refuses the credential for good (as opposed to failing now).
bool refusesCredential(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ControlPlaneException& refusal) {
    const int status = refusal.statusCode();
    return status == 401 || status == 403 || status == 404 || status == 410;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::int64_t utcNowMilliseconds() {
  const std::int64_t micros = Loop::current().utcNowMicroseconds();
  std::int64_t millis = micros / 1000;
  // Division truncates toward zero, so negative times need a step down: -1500 gives -1 with
  // remainder -500, and the result becomes -2.
  if (micros % 1000 < 0) --millis;
  return millis;
}

bool pairingCredentialRotationDue(const PairingCredential& credential,
                                  std::optional<std::int64_t> nowMs, std::int64_t periodMs) {
  if (credential.phase() != PairingPhase::confirmed) return false;
  const std::int64_t rotatedAt = credential.credentialRotatedAtMs();
  // Zero or a negative time counts as never rotated, so such a credential is due whatever the
  // clock says.
  if (rotatedAt <= 0) return true;
  // A rotation time ahead of the clock is not due. Once it is known to be positive and not after
  // now, the difference lies between 0 and now and cannot overflow, whereas adding the period to a
  // huge rotation time could.
  const std::int64_t now = nowMs ? *nowMs : utcNowMilliseconds();
  // Written as a difference: the rotation time comes from the server.
  return now >= rotatedAt && now - rotatedAt >= periodMs;
}

std::shared_ptr<PairingCredentialRotator> PairingCredentialRotator::create(Callbacks callbacks,
                                                                           std::int64_t periodMs,
                                                                           UtcClockMs clock) {
  // The constructor is private, which rules out make_shared. A shared owner is required because
  // the coroutines call shared_from_this().
  return std::shared_ptr<PairingCredentialRotator>(
      new PairingCredentialRotator(std::move(callbacks), periodMs, std::move(clock)));
}

PairingCredentialRotator::PairingCredentialRotator(Callbacks callbacks, std::int64_t periodMs,
                                                   UtcClockMs clock)
    : callbacks_(std::move(callbacks)), periodMs_(periodMs), clock_(std::move(clock)) {}

Future<PairingCredential> PairingCredentialRotator::rotateIfNeeded(std::string deviceId,
                                                                   PairingCredential credential) {
  return rotate(std::move(deviceId), std::move(credential));
}

Task<PairingCredential> PairingCredentialRotator::rotate(std::string deviceId,
                                                         PairingCredential credential) {
  // Keeps the rotator alive across the awaits, even if the caller drops its pointer right after
  // the call.
  auto self = shared_from_this();
  Future<std::optional<PairingCredentialRotationJournal>> loading = callbacks_.loadJournal();
  std::optional<PairingCredentialRotationJournal> journal = co_await loading;
  // Committing another pairing's or role's token with this credential would mix up two rotations.
  // The local copy is reset even if clearing the stored one fails, so the attempt goes on as if
  // none had been found.
  if (journal &&
      (journal->pairingId != credential.pairingId() || journal->role != credential.role())) {
    co_await clearJournalBestEffort();
    journal.reset();
  }

  if (!journal) {
    if (!pairingCredentialRotationDue(credential, clock_(), periodMs_)) co_return credential;
    const RotationDraft draft = makeDraft(credential);
    // Arguments and futures are named before they are awaited: GCC 12
    // mishandles temporaries inside co_await expressions.
    PrepareRotationArguments arguments{deviceId, credential, draft.rotationId,
                                       draft.nextAccessTokenHash};
    Future<PairingCredentialRotationPreparation> preparing =
        callbacks_.prepare(std::move(arguments));
    const PairingCredentialRotationPreparation prepared = co_await preparing;
    // Thrown before the save, so no journal remains and the next attempt draws a new id and token.
    if (prepared.rotationId() != draft.rotationId) {
      throw FormatException("Control plane returned a different credential rotation");
    }
    journal = PairingCredentialRotationJournal{credential.pairingId(),    credential.role(),
                                               draft.rotationId,          draft.nextAccessToken,
                                               draft.nextAccessTokenHash, prepared.expiresAtMs()};
    // A failed save leaves the coroutine here. Committing anyway could make the server accept a
    // token that exists only in memory.
    Future<void> saving = callbacks_.saveJournal(*journal);
    co_await saving;
  }

  const PairingCredential next = credential.withAccessToken(journal->nextAccessToken);
  std::optional<PairingStatus> status;
  // The failure is carried out of the handler because co_await is not allowed inside a catch
  // block, and the status read below has to be awaited.
  std::exception_ptr commitFailure;
  try {
    CommitRotationArguments arguments{deviceId, next, journal->rotationId};
    Future<PairingStatus> committing = callbacks_.commit(std::move(arguments));
    status = co_await committing;
  } catch (...) {
    commitFailure = std::current_exception();
  }
  if (commitFailure) {
    if (!endsTheRotation(commitFailure)) std::rethrow_exception(commitFailure);
    // An earlier commit of this rotation may have succeeded with its answer
    // lost: the server then accepts only the journaled token, and dropping it
    // would lock this host out of the pairing. Keep whichever token the
    // server accepts.
    Future<std::optional<PairingStatus>> reading = statusAcceptingToken(deviceId, next);
    status = co_await reading;
    // No status means the server refused the new token, so the given credential is returned
    // unchanged and nothing is persisted.
    if (!status) {
      co_await clearJournalBestEffort();
      co_return credential;
    }
  }

  const PairingCredential rotated = next.withStatus(*status);
  // If persisting fails, the exception skips the clear and the journaled token is there for the
  // next attempt.
  Future<void> persisting = callbacks_.persistCredential(rotated);
  co_await persisting;
  co_await clearJournalBestEffort();
  co_return rotated;
}

Task<std::optional<PairingStatus>> PairingCredentialRotator::statusAcceptingToken(
    std::string deviceId, PairingCredential next) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    Future<PairingStatus> reading =
        callbacks_.readPairingStatus(std::move(deviceId), std::move(next));
    co_return co_await reading;
  } catch (...) {
    failure = std::current_exception();
  }
  // Any other failure leaves the question open: the journal stays for the
  // next attempt.
  if (!refusesCredential(failure)) std::rethrow_exception(failure);
  // An empty result stands for a definite refusal only; an undecided outcome leaves this coroutine
  // as an exception.
  co_return std::nullopt;
}

Task<void> PairingCredentialRotator::clearJournalBestEffort() {
  auto self = shared_from_this();
  // The callback is called inside the try, so an immediate throw is swallowed just like a failed
  // future. A clear that fails cannot undo a result already settled.
  try {
    Future<void> clearing = callbacks_.clearJournal();
    co_await clearing;
  } catch (...) {
    // A journal left behind is discarded or committed by the next attempt.
  }
}

}  // namespace orvane::session
