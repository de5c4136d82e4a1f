// Replaces the access token of a confirmed pairing with a fresh one every
// 30 days, in two steps with the control plane (prepare, then commit) and a
// crash-safe journal in between. Only the new token's SHA-256 hash goes out
// with the prepare; the token itself is journaled before the commit, so an
// attempt interrupted after the prepare is committed (or discarded) by the
// next one. The rotator keeps no state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "session/control_plane/control_plane_client.h"
#include "session/credentials/pairing_credential_rotation_journal.h"
#include "session/records/pairing_record.h"

namespace orvane::session {

inline constexpr std::int64_t kPairingCredentialRotationPeriodMs = 2'592'000'000;

// The UTC clock in milliseconds since the epoch (the running loop's clock).
std::int64_t utcNowMilliseconds();

// True for a confirmed credential that was never rotated or was rotated a
// period or more before now (default: the current UTC time); false in every
// other phase.
bool pairingCredentialRotationDue(const PairingCredential& credential,
                                  std::optional<std::int64_t> nowMs = std::nullopt,
                                  std::int64_t periodMs = kPairingCredentialRotationPeriodMs);

class PairingCredentialRotator : public std::enable_shared_from_this<PairingCredentialRotator> {
 public:
  using ReadPairingStatus =
      std::function<Future<PairingStatus>(std::string deviceId, PairingCredential pairing)>;
  using LoadJournal = std::function<Future<std::optional<PairingCredentialRotationJournal>>()>;
  using SaveJournal = std::function<Future<void>(PairingCredentialRotationJournal)>;
  using ClearJournal = std::function<Future<void>()>;
  using PersistCredential = std::function<Future<void>(PairingCredential)>;
  using UtcClockMs = std::function<std::int64_t()>;

  struct Callbacks {
    PreparePairingCredentialRotation prepare;
    CommitPairingCredentialRotation commit;
    // Reads the pairing with the given credential's token; tells whether a
    // journaled token is already the one the server accepts.
    ReadPairingStatus readPairingStatus;
    LoadJournal loadJournal;
    SaveJournal saveJournal;
    ClearJournal clearJournal;
    PersistCredential persistCredential;
  };

  static std::shared_ptr<PairingCredentialRotator> create(
      Callbacks callbacks, std::int64_t periodMs = kPairingCredentialRotationPeriodMs,
      UtcClockMs clock = utcNowMilliseconds);

  // The credential to use from now on: the rotated one, or the given one
  // when no rotation was due or the journaled rotation was discarded.
  // Failures of the control plane and of the journal storage pass on.
  Future<PairingCredential> rotateIfNeeded(std::string deviceId, PairingCredential credential);

 private:
  PairingCredentialRotator(Callbacks callbacks, std::int64_t periodMs, UtcClockMs clock);

  Task<PairingCredential> rotate(std::string deviceId, PairingCredential credential);
  Task<std::optional<PairingStatus>> statusAcceptingToken(std::string deviceId,
                                                          PairingCredential next);
  Task<void> clearJournalBestEffort();

  Callbacks callbacks_;
  std::int64_t periodMs_;
  UtcClockMs clock_;
};

}  // namespace orvane::session
