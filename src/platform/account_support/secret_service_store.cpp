#include "platform/account_support/secret_service_store.h"

// The D-Bus path search tells locked items apart without making an item
// object for each; it is part of libsecret's "unstable" API.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

#include "core/async/loop.h"
#include "core/text.h"

namespace orvane::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.orvane.SecureStore",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// An error of libsecret turned into our exception; errors that mean there
// is no Secret Service to talk to, or no keyring it could open, and a
// keyring that stayed locked are told apart from other failures.
std::exception_ptr toException(GError* error) {
  // D-Bus and I/O errors: no session bus, no Secret Service on it, or no
  // default keyring (a new one is made only through a prompt).
  const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  const bool locked = error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
  std::string message = error->message ? error->message : "unknown error";
  g_error_free(error);
  if (unreachable) {
    return std::make_exception_ptr(
        PlatformException(kSecureStoreUnavailable, "The Secret Service is unavailable: " + message));
  }
  if (locked) {
    return std::make_exception_ptr(
        PlatformException(kSecureStoreLocked, "The Secret Service keyring is locked: " + message));
  }
  return std::make_exception_ptr(PlatformException(kSecureStoreFailed, "The Secret Service failed: " + message));
}

using Outcome = std::variant<std::monostate, std::optional<std::string>, std::exception_ptr>;

// libsecret answers a lookup with no secret both when there is no item and
// when the item's keyring stayed locked (its unlock prompt was dismissed or
// could not be shown). A search that does not unlock tells the two apart: a
// locked item is a failure, never an absent one.
Outcome absentOrLocked(const std::string& service, const std::string& key) {
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (error) return toException(error);
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", service.c_str(), "key", key.c_str(), nullptr);
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  secret_service_search_for_dbus_paths_sync(secrets, schema(), attributes, nullptr, &unlocked, &locked, &error);
  const bool isLocked = locked != nullptr && locked[0] != nullptr;
  g_strfreev(unlocked);
  g_strfreev(locked);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  if (error) return toException(error);
  if (isLocked) {
    return std::make_exception_ptr(PlatformException(kSecureStoreLocked, "The keyring holding the item is locked"));
  }
  return std::optional<std::string>();
}

Outcome lookup(const std::string& service, const std::string& key) {
  GError* error = nullptr;
  SecretValue* secret = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                           "key", key.c_str(), nullptr);
  if (error) return toException(error);
  if (!secret) return absentOrLocked(service, key);
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret, &length);
  const gchar* contentType = secret_value_get_content_type(secret);
  Outcome outcome;
  try {
    outcome = std::optional<std::string>(
        secretTextOf(contentType ? contentType : "", std::string_view(bytes ? bytes : "", bytes ? length : 0)));
  } catch (...) {
    outcome = std::current_exception();
  }
  secret_value_unref(secret);
  return outcome;
}

Outcome store(const std::string& service, const std::string& key, const std::string& value) {
  GError* error = nullptr;
  const std::string label = "Orvane: " + service + " " + key;
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                             "service", service.c_str(), "key", key.c_str(), nullptr);
  if (error) return toException(error);
  return std::monostate{};
}

Outcome clear(const std::string& service, const std::string& key) {
  GError* error = nullptr;
  // False without an error means there was nothing to remove.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "key", key.c_str(), nullptr);
  if (error) return toException(error);
  return std::monostate{};
}

void checkItem(const std::string& service, const std::string& key) {
  if (service.empty() || key.empty()) throw ArgumentError("Secure store service and key must not be empty");
  if (!isValidUtf8(service) || !isValidUtf8(key)) throw ArgumentError("Secure store names must be UTF-8");
}

// Completes a write's future with the worker's outcome.
std::function<void(Outcome)> completing(Completer<void> completer) {
  return [completer](Outcome outcome) {
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
      completer.completeError(*error);
    } else {
      completer.complete();
    }
  };
}

}  // namespace

struct SecretServiceStore::Worker {
  struct Job {
    std::function<Outcome()> run;
    std::function<void(Outcome)> deliver;  // runs on the loop
  };

  explicit Worker(Loop& loop) : loop(loop), thread([this] { serve(); }) {}

  ~Worker() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      jobs.clear();
    }
    wake.notify_all();
    thread.join();
  }

  void submit(Job job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
  }

  void serve() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      Outcome outcome = job.run();
      // The delivery (and with it the completer) is destroyed on the loop.
      loop.post([deliver = std::move(job.deliver), outcome = std::move(outcome)]() mutable {
        deliver(std::move(outcome));
      });
    }
  }

  Loop& loop;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  bool stopping = false;
  std::thread thread;
};

std::string secretTextOf(std::string_view contentType, std::string_view secret) {
  const bool text = contentType == "text/plain" || contentType.empty() || contentType == "application/octet-stream";
  if (!text) {
    throw PlatformException(kSecureStoreFailed, "The Secret Service item is not text");
  }
  if (secret.size() > kMaxSecretBytes) throw PlatformException(kSecureStoreFailed, "The Secret Service item is too large");
  if (!isValidUtf8(secret) || secret.find('\0') != std::string_view::npos) {
    throw PlatformException(kSecureStoreFailed, "The Secret Service item is not UTF-8 text");
  }
  return std::string(secret);
}

SecretServiceStore::SecretServiceStore() : worker_(std::make_shared<Worker>(Loop::current())) {}

SecretServiceStore::~SecretServiceStore() = default;

Future<std::optional<std::string>> SecretServiceStore::get(std::string service, std::string key) {
  checkItem(service, key);
  Completer<std::optional<std::string>> completer;
  worker_->submit({[service, key] { return lookup(service, key); },
                   [completer](Outcome outcome) {
                     if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
                       completer.completeError(*error);
                     } else {
                       completer.complete(std::get<std::optional<std::string>>(outcome));
                     }
                   }});
  return completer.future();
}

Future<void> SecretServiceStore::put(std::string service, std::string key, std::string value) {
  checkItem(service, key);
  if (!isValidUtf8(value) || value.find('\0') != std::string::npos) {
    throw ArgumentError("Secure store values must be UTF-8 text");
  }
  Completer<void> completer;
  worker_->submit({[service, key, value] { return store(service, key, value); },
                   completing(completer)});
  return completer.future();
}

Future<void> SecretServiceStore::remove(std::string service, std::string key) {
  checkItem(service, key);
  Completer<void> completer;
  worker_->submit({[service, key] { return clear(service, key); },
                   completing(completer)});
  return completer.future();
}

}  // namespace orvane::platform
