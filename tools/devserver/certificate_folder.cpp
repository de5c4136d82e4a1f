/*
 * Reuses the stored CA, server certificate and key only as a complete set whose two certificates
 * both last long enough, and otherwise replaces all three. Files are read and written relative to
 * one opened directory.
 */
#include "certificate_folder.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

#include "platform/files.h"

namespace orvane::devserver {

namespace {

constexpr int kValidDays = 365;
constexpr std::size_t kMaxPem = 64 * 1024;
constexpr const char* kServerFileName = "server.pem";
constexpr const char* kKeyFileName = "server-key.pem";

std::optional<std::string> readText(const platform::UniqueFd& folder, const std::string& name) {
  auto file = platform::openExistingFileAt(folder, name);
  if (!file) return std::nullopt;
  const Bytes bytes = platform::readAll(*file, kMaxPem);
  return std::string(bytes.begin(), bytes.end());
}

// True when the certificate parses and is valid for at least another day.
bool lastsADay(const std::string& pem) {
  // The BIO reads the string's memory without copying it, so pem must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return false;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return false;
  std::time_t tomorrow = std::time(nullptr) + 24 * 3600;
  // X509_cmp_time returns 0 on an error, so an unreadable expiry date counts as expired.
  return X509_cmp_time(X509_get0_notAfter(cert.get()), &tomorrow) > 0;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

platform::testing::TestCertificates loadOrCreateCertificates(const std::filesystem::path& folder) {
  const platform::UniqueFd directory = platform::openOwnDirectory(folder, true);
  const auto ca = readText(directory, kCaFileName);
  const auto server = readText(directory, kServerFileName);
  const auto key = readText(directory, kKeyFileName);
  if (ca && server && key && lastsADay(*ca) && lastsADay(*server)) {
    return platform::testing::TestCertificates{*ca, *server, *key};
  }
  // The folder holds no CA key, so a server certificate cannot be renewed alone under the old CA.
  auto made = platform::testing::TestCertificates::create({"localhost"}, {"127.0.0.1"}, kValidDays);
  // On a first start the CA is written last, so a run stopped midway leaves an incomplete set,
  // which the next call replaces.
  platform::replaceFileAt(directory, kKeyFileName, bytesOf(made.serverKeyPem));
  platform::replaceFileAt(directory, kServerFileName, bytesOf(made.serverCertificatePem));
  platform::replaceFileAt(directory, kCaFileName, bytesOf(made.caPem));
  return made;
}

}  // namespace orvane::devserver
