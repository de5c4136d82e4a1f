/*
 * Sets up the TLS context and the listening socket that a blocking test server needs before it
 * accepts connections; failures surface as exceptions from Asio.
 */
#include "platform/testing/test_server_support.h"

#include <boost/asio/ip/address.hpp>
#include <stdexcept>

namespace orvane::platform::testing {

std::unique_ptr<boost::asio::ssl::context> makeServerTlsContext(const TestCertificates& certificates) {
  auto context = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  context->use_certificate_chain(boost::asio::buffer(certificates.serverCertificatePem));
  // Loaded after the certificate, so that OpenSSL can check that the two match.
  context->use_private_key(boost::asio::buffer(certificates.serverKeyPem), boost::asio::ssl::context::pem);
  return context;
}

void openLoopbackAcceptor(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port) {
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
  acceptor.open(endpoint.protocol());
  // Has to be set before bind to have an effect on it.
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
}

}  // namespace orvane::platform::testing
