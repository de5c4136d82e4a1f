/*
 * Carries one computer's enrollment from a fresh or resumed journal to an installed session, or to
 * its cancellation. A start takes the origin's lease, loads the identity, adopts or writes the
 * journal and asks the server; polling repeats that question until the enrollment is approved, and
 * redeeming then installs the session. Phases are stored before the steps that depend on them, so
 * a later run can repeat a step with the same tokens. Runs carry a generation number: cancelling,
 * restarting or disposing raises the shared counter, and an older run stops at its next check.
 */
#include "account_ui/enrollment/host_device_enrollment_controller.h"

#include <map>

#include "account_api/account_api_exception.h"
#include "account_ui/identity/registration_display_name.h"
#include "core/async/async_mutex.h"
#include "core/async/spawn.h"

namespace orvane::account_ui {

using account::AccountAuthErrorCode;
using account::AccountAuthException;
using account_api::AccountApiException;
using account_api::DeviceEnrollmentSnapshot;
using account_api::DeviceEnrollmentStatus;
using Phase = DeviceEnrollmentPhase;

namespace {

// Shared by every controller of the process, by origin: the lease each
// controller waits for, and the chain of journal operations.
std::map<std::string, std::shared_ptr<Completer<void>>>& leases() {
  static std::map<std::string, std::shared_ptr<Completer<void>>> map;
  return map;
}

// Controllers of one origin that exist at the same time get the same mutex, so their journal
// operations run one after another. The map holds weak pointers: once the last holder is gone,
// lock gives null and the next caller puts a new mutex in the same slot.
std::shared_ptr<AsyncMutex> storageChainOf(const std::string& origin) {
  static std::map<std::string, std::weak_ptr<AsyncMutex>> chains;
  auto chain = chains[origin].lock();
  if (!chain) {
    chain = std::make_shared<AsyncMutex>();
    chains[origin] = chain;
  }
  return chain;
}

// Completes when the work ends, whatever its outcome.
template <typename T>
Task<void> settled(Future<T> work) {
  // The failure is dropped here because a cancellation has to go on after a failed request. The
  // run that awaits the original future still receives the error.
  try {
    co_await work;
  } catch (...) {
  }
}

std::optional<std::string> apiCodeOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AccountApiException& api) {
    return api.code();
  } catch (...) {
    return std::nullopt;
  }
}

// An interruption that carries a cause does not count as one: something really failed, and the
// user should see a message for it. The exception thrown by check has no cause and stays silent.
bool isInterruption(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AccountAuthException& auth) {
    return auth.code() == AccountAuthErrorCode::interrupted && !auth.cause();
  } catch (...) {
    return false;
  }
}

}  // namespace

// An authentication error is judged by its cause, however deeply nested, so a wrapped
// "device_quota_exceeded" still gives the device limit text. Known codes win over the cancelling
// flag, which merely picks between the two general texts at the end.
std::string deviceEnrollmentMessage(const std::exception_ptr& error, bool cancelling) {
  try {
    std::rethrow_exception(error);
  } catch (const AccountAuthException& auth) {
    if (auth.cause()) return deviceEnrollmentMessage(auth.cause(), cancelling);
  } catch (...) {
  }
  const std::string code = apiCodeOf(error).value_or("");
  if (code == "enrollment_expired" || code == "enrollment_cancelled" || code == "enrollment_consumed") {
    return "This code is no longer available. Create a new code on your computer.";
  }
  if (code == "device_identity_changed") {
    return "This computer already has an account setup. Sign in on the computer, or review it in Devices on your "
           "phone.";
  }
  if (code == "device_quota_exceeded") return "This account has reached its device limit. Remove an unused device and try again.";
  if (code == "enrollment_approval_invalid" || code == "enrollment_account_mismatch" ||
      code == "enrollment_controller_required") {
    return "Your account or device access changed. Sign in again before adding this computer.";
  }
  if (code == "enrollment_rate_limited") return "Too many attempts. Wait a moment, then try again.";
  if (cancelling) return "This setup could not be cancelled yet. Check your connection and try again.";
  return "This computer could not be added yet. Check your connection and try again.";
}

// Watching starts after construction because shared_from_this needs a shared pointer that already
// owns the object.
std::shared_ptr<HostDeviceEnrollmentController> HostDeviceEnrollmentController::create(
    HostDeviceEnrollmentControllerProps props) {
  auto controller = std::shared_ptr<HostDeviceEnrollmentController>(new HostDeviceEnrollmentController(std::move(props)));
  controller->watchAuthenticator();
  return controller;
}

// An origin that breaks the enrollment rule throws from here, before the controller has subscribed
// to anything or taken a lease.
HostDeviceEnrollmentController::HostDeviceEnrollmentController(HostDeviceEnrollmentControllerProps props)
    : props_(std::move(props)),
      origin_(account_api::requireEnrollmentOrigin(props_.controlServer)),
      storage_(storageChainOf(origin_)) {}

void HostDeviceEnrollmentController::notify() {
  // A cancellation can finish after dispose, and its last notification must not reach the
  // listeners.
  if (!disposed_) notifyListeners();
}

// A sign-in by another route, or an error on the state stream, cancels the enrollment. The
// enrolled_ flag keeps the session installed by redeem from being taken for such a sign-in. The
// callbacks hold a weak pointer because the controller owns the subscription and would otherwise
// keep itself alive.
void HostDeviceEnrollmentController::watchAuthenticator() {
  std::weak_ptr<HostDeviceEnrollmentController> weak = shared_from_this();
  const auto signedInElsewhere = [weak] {
    auto self = weak.lock();
    if (self && !self->enrolled_ && !self->disposed_) spawn(self->cancel());
  };
  subscription_ = props_.auth->authStateChanges().listen(
      [signedInElsewhere](const account::AccountAuthState& state) {
        if (state.user) signedInElsewhere();
      },
      [signedInElsewhere](std::exception_ptr) { signedInElsewhere(); });
}

// Needed after each suspension that may outlast the run. If a run began as generation 3 and cancel
// raised the counter to 4 while it waited, the run throws here before it acts on old state. A user
// who has signed in meanwhile stops it too.
void HostDeviceEnrollmentController::check(std::uint64_t generation) const {
  if (disposed_ || cancelling_ || generation != generation_ || props_.auth->currentState().user) {
    throw AccountAuthException(AccountAuthErrorCode::interrupted, account::AccountAuthOperation::installDeviceEnrollmentSession);
  }
}

// Needs identity_ to be loaded. The request ids are drawn once and kept in the journal, so
// repeated requests carry the same ones.
DeviceEnrollmentJournal HostDeviceEnrollmentController::newJournal(const std::string& displayName) const {
  DeviceEnrollmentJournal journal;
  journal.server = origin_;
  journal.deviceId = identity_->deviceId;
  journal.publicKey = identity_->identity.publicKey();
  journal.displayName = registrationDisplayName(displayName);
  journal.code = account_api::newDeviceEnrollmentToken();
  // Drawn again on a match, because the journal's decoder refuses a code equal to the secret and
  // the write would fail.
  do {
    journal.redeemSecret = account_api::newDeviceEnrollmentToken();
  } while (journal.redeemSecret == journal.code);
  journal.createRequestId = account_api::newDeviceEnrollmentToken();
  journal.redeemRequestId = account_api::newDeviceEnrollmentToken();
  journal.phase = Phase::creating;
  return journal;
}

// ---- lease and journal chain ----

Future<void> HostDeviceEnrollmentController::takeLease() {
  if (leaseWait_) return *leaseWait_;
  auto& entry = leases()[origin_];
  const auto previous = entry;
  lease_ = std::make_shared<Completer<void>>();
  entry = lease_;
  leaseWait_ = previous ? previous->future() : makeReadyFuture();
  return *leaseWait_;
}

void HostDeviceEnrollmentController::releaseLease() {
  if (!lease_) return;
  if (!lease_->isCompleted()) lease_->complete();
  auto it = leases().find(origin_);
  // A later controller may have put its own lease in the map by now; erasing that one would let
  // the next arrival start without waiting.
  if (it != leases().end() && it->second == lease_) leases().erase(it);
}

Future<std::optional<DeviceEnrollmentJournal>> HostDeviceEnrollmentController::readJournal() {
  return storage_->run<std::optional<DeviceEnrollmentJournal>>([store = props_.journalStore] { return store->read(); });
}

Future<void> HostDeviceEnrollmentController::writeJournal(DeviceEnrollmentJournal journal) {
  return storage_->run<void>([store = props_.journalStore, journal] { return store->write(journal); });
}

Future<void> HostDeviceEnrollmentController::clearJournal() {
  return storage_->run<void>([store = props_.journalStore] { return store->clear(); });
}

Future<void> HostDeviceEnrollmentController::clearOwned(DeviceEnrollmentJournal journal) {
  // Reading and clearing form one operation on the chain, so another controller's write cannot
  // slip in between them.
  return storage_->run<void>([store = props_.journalStore, journal] { return clearOwnedNow(store, journal); });
}

// Compares redeemRequestId because it is drawn anew for each journal and survives phase changes.
// It calls the store directly: the caller already holds the chain, and going through readJournal
// would queue behind itself.
Task<void> HostDeviceEnrollmentController::clearOwnedNow(std::shared_ptr<SecureDeviceEnrollmentJournalStore> store,
                                                         DeviceEnrollmentJournal journal) {
  const auto stored = co_await store->read();
  if (stored && stored->redeemRequestId == journal.redeemRequestId) co_await store->clear();
}

// ---- start and advance ----

Future<void> HostDeviceEnrollmentController::start() { return startRun(shared_from_this()); }

// The shared pointer in the parameter keeps the controller alive while the coroutine is suspended.
// A call while a run is busy, cancelling or finished does nothing.
Task<void> HostDeviceEnrollmentController::startRun(Self self) {
  if (self->disposed_ || self->busy_ || self->enrolled_ || self->cancelling_) co_return;
  const std::uint64_t generation = ++self->generation_;
  self->busy_ = true;
  self->error_.reset();
  self->notify();
  std::exception_ptr failure;
  try {
    co_await startSteps(self, generation);
  } catch (...) {
    failure = std::current_exception();
  }
  // A run that has been overtaken must leave busy_ and error_ alone, since they now belong to the
  // cancellation or the newer run.
  const bool current = generation == self->generation_ && !self->disposed_;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const FormatException&) {
      // Without an adopted journal, a format error can mean a stored record that does not decode.
      // There is then nothing to cancel with, so restart is told to clear the item instead.
      if (!self->journal_) self->journalInvalid_ = true;
    } catch (...) {
    }
    if (current && !isInterruption(failure)) self->error_ = deviceEnrollmentMessage(failure, self->cancelling_);
  }
  if (current) {
    self->busy_ = false;
    self->notify();
  }
}

Task<void> HostDeviceEnrollmentController::startSteps(Self self, std::uint64_t generation) {
  // Comes before the journal is read, because an earlier controller of this origin may still be
  // cancelling and clearing that same record.
  co_await self->takeLease();
  self->check(generation);
  InstalledDeviceIdentity identity = co_await self->props_.identityStore->loadOrCreate();
  self->identity_ = identity;
  self->check(generation);
  std::optional<DeviceEnrollmentJournal> stored = co_await self->readJournal();
  self->check(generation);
  if (!stored) {
    const std::string displayName = co_await self->props_.displayNameProvider();
    self->check(generation);
    DeviceEnrollmentJournal fresh = self->newJournal(displayName);
    // Made current only once stored: a journal that fails its own check is
    // never the one later steps act on.
    co_await self->writeJournal(fresh);
    // Set before the check: the record is stored by now, so a run interrupted during the write
    // still leaves its journal for the cancellation to use.
    self->journal_ = fresh;
    self->check(generation);
  } else {
    self->journal_ = stored;
  }
  const auto& journal = *self->journal_;
  // Requests are made with the current identity, so a journal made for another device id or key
  // cannot be continued. The flag is set by hand because startRun sets it just when no journal was
  // adopted.
  if (journal.server != self->origin_ || journal.deviceId != identity.deviceId ||
      journal.publicKey != identity.identity.publicKey()) {
    self->journalInvalid_ = true;
    throw FormatException("The installation changed during setup");
  }
  // An earlier run recorded this cancellation without completing it. It is finished now, and the
  // enrollment is not taken up again.
  if (journal.phase == Phase::cancelling) {
    self->cancelling_ = true;
    co_await cancelPersisted(self);
  } else {
    co_await advance(self, generation);
  }
}

Task<void> HostDeviceEnrollmentController::advance(Self self, std::uint64_t generation) {
  self->check(generation);
  // Copied, because a cancellation may replace or reset journal_ while this step waits for the
  // server.
  const DeviceEnrollmentJournal journal = *self->journal_;
  // Approval is already on record, so the status is not asked again.
  if (journal.phase == Phase::redeeming) {
    co_await redeem(self, generation);
    co_return;
  }
  const InstalledDeviceIdentity identity = *self->identity_;
  const auto api = self->props_.apiClient;
  Future<DeviceEnrollmentSnapshot> answer = journal.phase == Phase::creating
                                                ? api->createDeviceEnrollment(journal.code, identity.deviceId,
                                                                              journal.displayName, identity.identity,
                                                                              journal.redeemSecret, journal.createRequestId)
                                                : api->deviceEnrollmentStatus(journal.code, identity.deviceId,
                                                                              identity.identity);
  // Lets a cancellation wait until the create request has settled; a cancel request that overtook
  // it could leave a live enrollment behind. A status request changes nothing and is not tracked.
  if (journal.phase == Phase::creating) self->mutation_ = settled(answer);
  const DeviceEnrollmentSnapshot snapshot = co_await answer;
  self->check(generation);
  // The first answer has no stored id to be compared with; once one is stored, later answers must
  // carry the same id.
  if (journal.enrollmentId && snapshot.enrollmentId != *journal.enrollmentId) {
    throw FormatException("The enrollment changed during setup");
  }
  self->snapshot_ = snapshot;
  // Both times come from the server, so this computer's clock does not matter. Equal times count
  // as expired: at 1000 with an expiry of 1000 the code is gone. The error uses the expired code
  // so that the user is told to create a new one.
  if (snapshot.status == DeviceEnrollmentStatus::cancelled || snapshot.status == DeviceEnrollmentStatus::consumed ||
      snapshot.serverTimeMs >= snapshot.expiresAtMs) {
    throw AccountApiException(account_api::AccountApiErrorKind::server, "The enrollment is no longer available",
                              std::nullopt, std::string("enrollment_expired"));
  }
  const Phase next = snapshot.status == DeviceEnrollmentStatus::approved ? Phase::redeeming : Phase::pending;
  const DeviceEnrollmentJournal advanced = journal.withPhase(next, snapshot.enrollmentId);
  // The redeeming phase is stored before the redeem request goes out, so a run cut off in between
  // resumes with the same secret and request id.
  co_await self->writeJournal(advanced);
  self->journal_ = advanced;
  self->check(generation);
  if (next == Phase::pending) {
    // Each pending poll comes through here again, and the test keeps it from starting a second
    // timer. The timer holds a weak pointer because the controller owns it.
    if (!self->pollTimer_.isActive()) {
      std::weak_ptr<HostDeviceEnrollmentController> weak = self;
      self->pollTimer_ = Timer::periodic(kPollInterval, [weak] {
        if (auto s = weak.lock()) spawn(s->poll());
      });
    }
    co_return;
  }
  co_await redeem(self, generation);
}

Task<void> HostDeviceEnrollmentController::redeem(Self self, std::uint64_t generation) {
  self->check(generation);
  // The invitation disappears in the redeeming phase, so listeners are told before the long step
  // begins.
  self->notify();
  const DeviceEnrollmentJournal journal = *self->journal_;
  const InstalledDeviceIdentity identity = *self->identity_;
  std::weak_ptr<HostDeviceEnrollmentController> weak = self;
  const auto api = self->props_.apiClient;
  // The first callback answers false once the run is cancelled, disposed or overtaken, the second
  // marks the enrollment as done, and the third sends the redeem request. The third captures
  // copies, so the request does not depend on the controller's later state.
  Future<void> installed = self->props_.auth->installDeviceEnrollmentSession(
      self->origin_,
      [weak, generation] {
        auto s = weak.lock();
        return s && !s->disposed_ && !s->cancelling_ && s->generation_ == generation;
      },
      [weak] {
        if (auto s = weak.lock()) {
          s->enrolled_ = true;
          s->stopPolling();
        }
      },
      [api, journal, identity] {
        return api->redeemDeviceEnrollment(journal.code, identity.deviceId, identity.identity, journal.redeemSecret,
                                           journal.redeemRequestId);
      });
  // Recorded before the wait so that a cancellation holds back its own request until this
  // installation has settled.
  self->mutation_ = settled(installed);
  co_await installed;
  self->enrolled_ = true;
  self->stopPolling();
  // Cleared after the installation, since until then the journal is what lets a later run repeat
  // the redeem request.
  co_await self->clearOwned(journal);
  self->journal_.reset();
}

// ---- poll, cancel, restart, dispose ----

Future<void> HostDeviceEnrollmentController::poll() { return pollRun(shared_from_this()); }

Task<void> HostDeviceEnrollmentController::pollRun(Self self) {
  // A timer tick that arrives while the previous poll is still waiting is dropped, so requests do
  // not pile up.
  if (self->disposed_ || self->busy_ || self->cancelling_ || self->enrolled_ || !self->journal_) co_return;
  // The generation is kept, not raised, because a poll continues the run that start began.
  const std::uint64_t generation = self->generation_;
  self->busy_ = true;
  self->error_.reset();
  self->notify();
  std::exception_ptr failure;
  try {
    co_await advance(self, generation);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !self->disposed_ && !self->cancelling_ && generation == self->generation_) {
    // A failed poll ends the polling; a later start takes the stored journal up again.
    self->stopPolling();
    if (!isInterruption(failure)) self->error_ = deviceEnrollmentMessage(failure, false);
  }
  if (generation == self->generation_ && !self->disposed_) {
    self->busy_ = false;
    self->notify();
  }
}

Future<bool> HostDeviceEnrollmentController::cancel() { return cancelRun(shared_from_this()); }

// The result tells whether the setup can be left behind: true when enrolled, cancelled, or
// recorded as cancelling.
Task<bool> HostDeviceEnrollmentController::cancelRun(Self self) {
  if (self->enrolled_) co_return true;
  // The flag and the counter change before the first suspension, so a running start or poll stops
  // at its next check.
  self->cancelling_ = true;
  ++self->generation_;
  self->stopPolling();
  self->busy_ = true;
  self->error_.reset();
  self->notify();
  std::exception_ptr failure;
  try {
    // Without a lease wait, start has not run here, and this controller has written no journal
    // that needs cancelling.
    if (self->leaseWait_) {
      co_await *self->leaseWait_;
      co_await cancelPersisted(self);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Recorded as cancelling, the next attempt finishes the cancellation, so
  // nothing is left behind when the dialog closes now (offline, say).
  const bool recorded = self->journal_ && self->journal_->phase == Phase::cancelling;
  if (failure) self->error_ = deviceEnrollmentMessage(failure, true);
  self->busy_ = false;
  self->notify();
  co_return !failure || recorded;
}

Task<void> HostDeviceEnrollmentController::cancelPersisted(Self self) {
  std::optional<DeviceEnrollmentJournal> journal = self->journal_;
  // A start interrupted before it adopted a journal may still have a record in storage, including
  // one left by an earlier session.
  if (!journal) journal = co_await self->readJournal();
  if (!journal) co_return;
  const DeviceEnrollmentJournal cancelling = journal->withPhase(Phase::cancelling);
  // Stored before the server is asked: if the request fails, the next start finds this phase and
  // finishes the cancellation.
  co_await self->writeJournal(cancelling);
  self->journal_ = cancelling;
  if (self->mutation_) co_await *self->mutation_;
  // The cancellation may have come before start loaded the identity, which the request needs.
  if (!self->identity_) {
    InstalledDeviceIdentity loaded = co_await self->props_.identityStore->loadOrCreate();
    self->identity_ = loaded;
  }
  const InstalledDeviceIdentity identity = *self->identity_;
  if (identity.deviceId != cancelling.deviceId || identity.identity.publicKey() != cancelling.publicKey) {
    throw FormatException("The installation changed during setup");
  }
  std::optional<DeviceEnrollmentSnapshot> answer;
  try {
    answer = co_await self->props_.apiClient->cancelDeviceEnrollment(cancelling.code, identity.deviceId,
                                                                     identity.identity);
  } catch (const AccountApiException& error) {
    // Already gone on the server, consumed included: nothing is left to
    // cancel, and refusing would fail every later start for good.
    const auto code = error.code().value_or("");
    if (code != "enrollment_expired" && code != "enrollment_cancelled" && code != "enrollment_consumed") throw;
  }
  // There is no answer to compare when the server reported the enrollment as already gone.
  if (answer && cancelling.enrollmentId && answer->enrollmentId != *cancelling.enrollmentId) {
    throw FormatException("The cancelled enrollment does not match this setup");
  }
  co_await self->clearOwned(cancelling);
  self->journal_.reset();
  self->snapshot_.reset();
}

Future<void> HostDeviceEnrollmentController::restart() { return restartRun(shared_from_this()); }

// Has two routes. An invalid journal cannot be cancelled on the server, so its item is simply
// cleared; a usable one is cancelled first. Both reset cancelling_ before calling start, which
// would otherwise return at once.
Task<void> HostDeviceEnrollmentController::restartRun(Self self) {
  if (self->disposed_ || self->enrolled_) co_return;
  if (self->journalInvalid_) {
    ++self->generation_;
    std::exception_ptr failure;
    try {
      // Uses clearJournal and not clearOwned, because clearOwned would have to decode the record
      // that may be unreadable.
      co_await self->clearJournal();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      self->error_ = deviceEnrollmentMessage(failure, false);
      self->notify();
      co_return;
    }
    self->journal_.reset();
    self->journalInvalid_ = false;
    self->cancelling_ = false;
    co_await self->start();
    co_return;
  }
  // False means the cancellation was neither completed nor recorded, so no new setup begins and
  // its error stays visible. If it was recorded but failed, start goes on to retry it.
  if (!co_await self->cancel()) co_return;
  self->cancelling_ = false;
  self->stopPolling();
  co_await self->start();
}

void HostDeviceEnrollmentController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  subscription_.cancel();
  ++generation_;
  stopPolling();
  // With the session installed there is nothing to cancel, so the lease and the client are let go
  // at once.
  if (enrolled_) {
    releaseLease();
    props_.apiClient->close();
    return;
  }
  cancelling_ = true;
  // The cancellation goes on after dispose returns. The lease is held until it ends, so the next
  // controller of this origin does not read a record that is about to be cleared.
  spawn(disposeInBackground(shared_from_this()));
}

Task<void> HostDeviceEnrollmentController::disposeInBackground(Self self) {
  try {
    if (self->leaseWait_) {
      co_await *self->leaseWait_;
      co_await cancelPersisted(self);
    }
  } catch (...) {
    // Left for the journal: the next attempt finishes the cancellation.
  }
  // Reached after a failure as well; otherwise the next controller in the queue would wait
  // forever. The client is closed last because the cancellation sends its request through it.
  self->releaseLease();
  self->props_.apiClient->close();
}

// Needs the server's answer besides the journal, because the key fingerprint comes from the
// snapshot. A resumed setup therefore has no invitation until its first status answer.
std::optional<account_api::DeviceEnrollmentInvitation> HostDeviceEnrollmentController::invitation() const {
  if (cancelling_ || !journal_ || !snapshot_ || journal_->phase == Phase::redeeming) return std::nullopt;
  return account_api::DeviceEnrollmentInvitation(origin_, journal_->code, snapshot_->publicKeyFingerprint);
}

}  // namespace orvane::account_ui
