// Throwaway TLS material for tests, made in memory at run time: a CA and a
// server certificate that it signs (P-256 keys, valid for one day unless
// told otherwise).
#pragma once

#include <string>
#include <vector>

namespace orvane::platform::testing {

struct TestCertificates {
  std::string caPem;
  std::string serverCertificatePem;
  std::string serverKeyPem;

  // A server certificate for the given DNS names and IP addresses.
  static TestCertificates create(const std::vector<std::string>& dnsNames = {"localhost"},
                                 const std::vector<std::string>& ipAddresses = {"127.0.0.1"},
                                 int validDays = 1);
};

}  // namespace orvane::platform::testing
