/*
 * Builds a self-signed CA and a server certificate signed by it with OpenSSL, and returns them as
 * PEM text with the server's key. newCertificate fills in what both have in common; create then
 * sets the issuer, adds the extensions and signs, in that order, because a signature covers
 * everything set before it. A failed step checked by require ends in a std::runtime_error, and the
 * smart pointers free what was made so far.
 */
#include "platform/testing/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace orvane::platform::testing {

namespace {

// The free function is a template argument, so the deleter holds no state and each pointer type is
// tied to its own OpenSSL function.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  return key;
}

// Parses value in OpenSSL's configuration syntax. The context gives it the certificates that some
// values are derived from: "hash" needs the public key of cert, "keyid:always" the key identifier
// of issuer, so those must be set first.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  require(extension != nullptr, "extension");
  // Appends a copy (-1 means at the end), so the extension is still ours to free.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// The result has no issuer, extensions or signature yet; the caller adds them.
CertPtr newCertificate(EVP_PKEY* key, const std::string& commonName, int validDays) {
  CertPtr cert(X509_new());
  require(cert != nullptr, "X509_new");
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit (0xff becomes 0x7f) lets the serial be encoded as a positive number
  // without an extra leading byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from an hour ago (clock skew).
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Counted from now, so one day gives 86,400 seconds ahead.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(validDays) * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  return cert;
}

// The data belongs to the BIO and has no terminator, so it is copied by its size.
std::string memoryText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string certificatePem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM certificate");
  return memoryText(bio.get());
}

std::string keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
  return memoryText(bio.get());
}

}  // namespace

TestCertificates TestCertificates::create(const std::vector<std::string>& dnsNames,
                                          const std::vector<std::string>& ipAddresses, int validDays) {
  KeyPtr caKey = newKey();
  CertPtr ca = newCertificate(caKey.get(), "Orvane Test CA", validDays);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  require(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

  KeyPtr serverKey = newKey();
  CertPtr server = newCertificate(serverKey.get(), "Orvane Test Server", validDays);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // Refers to the CA's subject key identifier, which was therefore added above.
  addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  std::string names;
  for (const auto& dns : dnsNames) names += (names.empty() ? "" : ",") + std::string("DNS:") + dns;
  for (const auto& ip : ipAddresses) names += (names.empty() ? "" : ",") + std::string("IP:") + ip;
  if (!names.empty()) addExtension(server.get(), ca.get(), NID_subject_alt_name, names);
  require(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server signature");

  return TestCertificates{certificatePem(ca.get()), certificatePem(server.get()), keyPem(serverKey.get())};
}

}  // namespace orvane::platform::testing
