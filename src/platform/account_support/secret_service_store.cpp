#include "platform/account_support/secret_service_store.h"

// The D-Bus path search tells locked items apart without making an item
// object for each; it is part of libsecret's "unstable" API.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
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

// Told on the worker thread when an unlock prompt of the Secret Service
// appears and when the user has answered it.
struct PromptListener {
  virtual void promptChanged(bool showing) = 0;

 protected:
  ~PromptListener() = default;
};

// libsecret runs every prompt through its service object's prompt methods;
// this service reports each prompt around the default handling.
struct PromptReportingService {
  SecretService parent;
  PromptListener* listener;
};

struct PromptReportingServiceClass {
  SecretServiceClass parent;
};

G_DEFINE_TYPE(PromptReportingService, prompt_reporting_service, SECRET_TYPE_SERVICE)

PromptListener* listenerOf(SecretService* service) {
  return reinterpret_cast<PromptReportingService*>(service)->listener;
}

GVariant* promptSync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                     const GVariantType* returnType, GError** error) {
  PromptListener* listener = listenerOf(self);
  listener->promptChanged(true);
  GVariant* result = SECRET_SERVICE_CLASS(prompt_reporting_service_parent_class)
                         ->prompt_sync(self, prompt, cancellable, returnType, error);
  listener->promptChanged(false);
  return result;
}

struct PromptInProgress {
  PromptListener* listener;
  GAsyncReadyCallback callback;
  gpointer userData;
};

void promptDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PromptInProgress> prompt(static_cast<PromptInProgress*>(data));
  prompt->listener->promptChanged(false);
  prompt->callback(source, result, prompt->userData);
}

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType,
                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
  PromptListener* listener = listenerOf(self);
  listener->promptChanged(true);
  SECRET_SERVICE_CLASS(prompt_reporting_service_parent_class)
      ->prompt_async(self, prompt, returnType, cancellable, promptDone,
                     new PromptInProgress{listener, callback, userData});
}

void prompt_reporting_service_init(PromptReportingService* service) { service->listener = nullptr; }

void prompt_reporting_service_class_init(PromptReportingServiceClass* serviceClass) {
  serviceClass->parent.prompt_sync = promptSync;
  serviceClass->parent.prompt_async = promptAsync;
}

// An error of libsecret turned into our exception; errors that mean there
// is no Secret Service to talk to, or no keyring it could open, and a
// keyring that stayed locked are told apart from other failures.
std::exception_ptr toException(GError* error) {
  // D-Bus and I/O errors: no session bus, no Secret Service on it, or no
  // default keyring (a new one is made only through a prompt). Spawn errors:
  // with no bus address but a display, GLib tries to launch a session bus
  // for the display, and that failed.
  const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                           error->domain == G_SPAWN_ERROR || error->domain == G_SPAWN_EXIT_ERROR;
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

GHashTable* attributesOf(const std::string& service, const std::string& key) {
  return secret_attributes_build(schema(), "service", service.c_str(), "key", key.c_str(), nullptr);
}

using Outcome = std::variant<std::monostate, std::optional<std::string>, std::exception_ptr>;

// libsecret answers a lookup with no secret both when there is no item and
// when the item's keyring stayed locked (its unlock prompt was dismissed or
// could not be shown). A search that does not unlock tells the two apart: a
// locked item is a failure, never an absent one.
Outcome absentOrLocked(SecretService* secrets, const std::string& service, const std::string& key) {
  GError* error = nullptr;
  GHashTable* attributes = attributesOf(service, key);
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  secret_service_search_for_dbus_paths_sync(secrets, schema(), attributes, nullptr, &unlocked, &locked, &error);
  const bool isLocked = locked != nullptr && locked[0] != nullptr;
  g_strfreev(unlocked);
  g_strfreev(locked);
  g_hash_table_unref(attributes);
  if (error) return toException(error);
  if (isLocked) {
    return std::make_exception_ptr(PlatformException(kSecureStoreLocked, "The keyring holding the item is locked"));
  }
  return std::optional<std::string>();
}

Outcome lookup(SecretService* secrets, const std::string& service, const std::string& key) {
  GError* error = nullptr;
  GHashTable* attributes = attributesOf(service, key);
  SecretValue* secret = secret_service_lookup_sync(secrets, schema(), attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) return toException(error);
  if (!secret) return absentOrLocked(secrets, service, key);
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

Outcome store(SecretService* secrets, const std::string& service, const std::string& key, const std::string& value) {
  GError* error = nullptr;
  const std::string label = "Orvane: " + service + " " + key;
  GHashTable* attributes = attributesOf(service, key);
  SecretValue* secret = secret_value_new(value.c_str(), static_cast<gssize>(value.size()), "text/plain");
  secret_service_store_sync(secrets, schema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr,
                            &error);
  secret_value_unref(secret);
  g_hash_table_unref(attributes);
  if (error) return toException(error);
  return std::monostate{};
}

Outcome clear(SecretService* secrets, const std::string& service, const std::string& key) {
  GError* error = nullptr;
  GHashTable* attributes = attributesOf(service, key);
  // Removes only the items of unlocked keyrings, and answers false without
  // an error when there was none.
  secret_service_clear_sync(secrets, schema(), attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) return toException(error);
  // An item left behind in a locked keyring is still there: a failure.
  Outcome remaining = absentOrLocked(secrets, service, key);
  if (std::holds_alternative<std::exception_ptr>(remaining)) return remaining;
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

// Hands prompt changes from the worker to the store while the store lives.
struct SecretServiceStore::PromptRelay {
  SecretServiceStore* store;
};

struct SecretServiceStore::Worker final : PromptListener {
  struct Job {
    std::function<Outcome(SecretService*)> run;
    std::function<void(Outcome)> deliver;  // runs on the loop
  };

  Worker(Loop& loop, std::shared_ptr<PromptRelay> relay) : loop(loop), relay(std::move(relay)), thread([this] { serve(); }) {}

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

  void promptChanged(bool showing) override {
    loop.post([relay = relay, showing] {
      if (relay->store) relay->store->reportPrompt(showing);
    });
  }

  void serve() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping) break;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      Outcome outcome = perform(job);
      // The delivery (and with it the completer) is destroyed on the loop.
      loop.post([deliver = std::move(job.deliver), outcome = std::move(outcome)]() mutable {
        deliver(std::move(outcome));
      });
    }
    if (secrets) g_object_unref(secrets);
  }

  // The service is opened on first use, and again after a failed opening.
  Outcome perform(const Job& job) {
    if (!secrets) {
      GError* error = nullptr;
      SecretService* opened = secret_service_open_sync(prompt_reporting_service_get_type(), nullptr,
                                                       SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
      if (error) {
        if (opened) g_object_unref(opened);
        return toException(error);
      }
      reinterpret_cast<PromptReportingService*>(opened)->listener = this;
      secrets = opened;
    }
    return job.run(secrets);
  }

  Loop& loop;
  const std::shared_ptr<PromptRelay> relay;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  bool stopping = false;
  SecretService* secrets = nullptr;  // worker thread only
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

SecretServiceStore::SecretServiceStore()
    : relay_(std::make_shared<PromptRelay>(PromptRelay{this})),
      worker_(std::make_shared<Worker>(Loop::current(), relay_)) {}

SecretServiceStore::~SecretServiceStore() { relay_->store = nullptr; }

void SecretServiceStore::reportPrompt(bool showing) {
  if (showing) {
    promptShown();
  } else {
    promptAnswered();
  }
}

Future<std::optional<std::string>> SecretServiceStore::get(std::string service, std::string key) {
  checkItem(service, key);
  Completer<std::optional<std::string>> completer;
  worker_->submit({[service, key](SecretService* secrets) { return lookup(secrets, service, key); },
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
  worker_->submit({[service, key, value](SecretService* secrets) { return store(secrets, service, key, value); },
                   completing(completer)});
  return completer.future();
}

Future<void> SecretServiceStore::remove(std::string service, std::string key) {
  checkItem(service, key);
  Completer<void> completer;
  worker_->submit({[service, key](SecretService* secrets) { return clear(secrets, service, key); },
                   completing(completer)});
  return completer.future();
}

}  // namespace orvane::platform
