/*
 * Sends each HTTP/1.1 request on a connection of its own and hands back the response head first,
 * the body on demand. send() checks the request and builds its head before touching the network,
 * then starts an HttpExchange that opens the transport, writes the request and reads the response
 * head. The response carries a callback that keeps the exchange alive; calling it reads the body
 * through the same parser and input buffer, then releases the connection. The client and its
 * exchanges share a registry, through which close() aborts those still under way.
 */
#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>
#include <limits>

#include "platform/beast_transport.h"
#include "platform/http_client.h"

namespace orvane::platform {

namespace http = boost::beast::http;
using net::AnyStream;
using net::awaitIo;
using net::IoCompletion;
using net::IoResult;
using net::Transport;

namespace {

// Responses are bounded while they are read: their head by Beast's header
// limit, the unparsed input by this buffer limit, the body by the caller's cap.
constexpr std::size_t kInputBufferLimit = 64 * 1024;
constexpr std::size_t kHeaderLimit = 16 * 1024;

bool isTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// Tabs, bytes from 0x80 up and an empty value pass; other control characters fail. CR (0x0d) and
// LF (0x0a) are among these, so a value cannot end its header line early.
bool isFieldValue(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

// The request head as it goes on the wire.
std::string serializeHead(const HttpRequest& request, const HttpUrl& url) {
  if (!isToken(request.method)) throw ArgumentError("Invalid HTTP method: " + request.method);
  std::string head = request.method + " " + url.target + " HTTP/1.1\r\n";
  if (!hasHeader(request.headers, "host")) head += "Host: " + url.hostHeader() + "\r\n";
  for (const auto& header : request.headers) {
    if (!isToken(header.name)) throw ArgumentError("Invalid HTTP header name: " + header.name);
    if (!isFieldValue(header.value)) throw ArgumentError("Invalid value of HTTP header " + header.name);
    head += header.name + ": " + header.value + "\r\n";
  }
  // POST, PUT and PATCH announce a length even for an empty body, as Content-Length: 0. A GET
  // without a body sends none, while a DELETE with 5 bytes sends 5. A length given by the caller
  // is left as it stands.
  const bool bodyExpected = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if ((!request.body.empty() || bodyExpected) && !hasHeader(request.headers, "content-length")) {
    head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  head += "\r\n";
  return head;
}

// Records the head exactly as received (fields in wire order, repeated
// names kept where they stood) and collects the body under a cap.
class ResponseParser final : public http::basic_parser<false> {
 public:
  ResponseParser() {
    header_limit(kHeaderLimit);
    // The caller's cap bounds the body (see collect).
    body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  HttpResponseHead head;

  // From now on, body bytes go to sink, at most maxBytes in all.
  void collect(Bytes* sink, std::size_t maxBytes) {
    sink_ = sink;
    maxBytes_ = maxBytes;
  }
  bool overflowed() const { return overflowed_; }

 private:
  void on_request_impl(http::verb, boost::beast::string_view, boost::beast::string_view, int,
                       net::error_code& ec) override {
    ec = http::error::bad_version;
  }
  void on_response_impl(int code, boost::beast::string_view reason, int, net::error_code& ec) override {
    // Three digits below 100 are no status: no class says what they mean.
    if (code < 100) {
      ec = http::error::bad_status;
      return;
    }
    head.statusCode = code;
    head.reasonPhrase = std::string(reason);
  }
  void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                     net::error_code&) override {
    head.headers.push_back({std::string(name), std::string(value)});
  }
  void on_header_impl(net::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, net::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, net::error_code& ec) override { return take(body, ec); }
  // With a cap of 10 and 8 bytes collected, a chunk of size 3 is refused, since 3 > 10 - 8, and
  // one of size 2 goes through.
  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view, net::error_code& ec) override {
    // A chunk announced beyond the cap fails before any of it is read.
    if (sink_ != nullptr && size > maxBytes_ - sink_->size()) refuse(ec);
  }
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, net::error_code& ec) override {
    return take(body, ec);
  }
  void on_finish_impl(net::error_code&) override {}

  // Body bytes pass through here, chunked or not. A piece is taken whole or not at all, so the
  // sink never grows past the cap and maxBytes_ - sink_->size() cannot wrap below zero. Without a
  // sink the bytes are refused.
  std::size_t take(boost::beast::string_view body, net::error_code& ec) {
    if (sink_ == nullptr || body.size() > maxBytes_ - sink_->size()) {
      refuse(ec);
      return 0;
    }
    sink_->insert(sink_->end(), body.begin(), body.end());
    return body.size();
  }
  void refuse(net::error_code& ec) {
    overflowed_ = true;
    ec = http::error::body_limit;
  }

  Bytes* sink_ = nullptr;
  std::size_t maxBytes_ = 0;
  bool overflowed_ = false;
};

// One request and its response. The coroutines take the exchange as a shared_ptr, so their frames
// keep it, and the buffers Asio is using, alive until the operation completes.
class HttpExchange final : public Transport {
 public:
  HttpExchange(AsioLoop& loop, std::shared_ptr<net::asio::ssl::context> tls, HttpUrl url, HttpRequest request,
               std::string head, HttpRequestOptions options, std::shared_ptr<net::TransportRegistry> registry)
      : Transport(loop, std::move(tls), std::move(url), options.deadlines, options.cancellation,
                  std::move(registry)),
        request_(std::move(request)),
        head_(std::move(head)),
        onConnected_(std::move(options.onConnected)),
        input_(kInputBufferLimit) {}

  static Task<std::shared_ptr<HttpResponse>> run(std::shared_ptr<HttpExchange> self);
  static Task<Bytes> readBody(std::shared_ptr<HttpExchange> self, std::size_t maxBytes);

 private:
  HttpRequest request_;
  std::string head_;
  std::function<void()> onConnected_;
  // Shared by both reads: the read for the head may take in the first bytes of the body, which the
  // body read then parses from here.
  boost::beast::flat_buffer input_;
  ResponseParser parser_;
  Bytes body_;
};

Task<std::shared_ptr<HttpResponse>> HttpExchange::run(std::shared_ptr<HttpExchange> self) {
  try {
    co_await Transport::open(self);
    if (self->onConnected_) self->onConnected_();

    self->beginStage(HttpStage::write);
    IoResult written = co_await awaitIo(self->loop(), [&](IoCompletion done) {
      const std::array<net::asio::const_buffer, 2> buffers{net::asio::buffer(self->head_),
                                                           net::asio::buffer(self->request_.body)};
      net::asio::async_write(self->stream(), buffers, std::move(done));
    });
    self->check(written.ec);
    self->endStage();

    self->beginStage(HttpStage::headers);
    // A reply to HEAD may carry a Content-Length with no body after it; without skip the parser
    // would wait for bytes that never come.
    if (self->request_.method == "HEAD") self->parser_.skip(true);
    IoResult headRead = co_await awaitIo(self->loop(), [&](IoCompletion done) {
      http::async_read_header(self->stream(), self->input_, self->parser_, std::move(done));
    });
    self->check(headRead.ec);
    self->endStage();

    HttpResponseHead head = self->parser_.head;
    if (auto length = self->parser_.content_length()) head.contentLength = *length;
    // Nothing is left to read, as after HEAD or Content-Length: 0, so the connection goes now, and
    // readBody() returns empty bytes without starting a stage. Otherwise it stays open, with no
    // deadline running, until the body is read or the response lets go of the exchange.
    if (self->parser_.is_done()) self->finish();
    co_return std::make_shared<HttpResponse>(
        std::move(head), [self](std::size_t maxBytes) { return HttpExchange::readBody(self, maxBytes); });
  } catch (...) {
    self->finish();
    throw;
  }
}

Task<Bytes> HttpExchange::readBody(std::shared_ptr<HttpExchange> self, std::size_t maxBytes) {
  try {
    if (!self->parser_.is_done()) {
      self->beginStage(HttpStage::body);
      self->parser_.collect(&self->body_, maxBytes);
      IoResult read = co_await awaitIo(self->loop(), [&](IoCompletion done) {
        http::async_read(self->stream(), self->input_, self->parser_, std::move(done));
      });
      // Overflow has to be tested before check(), where the parser's body_limit error would pass
      // for a malformed response.
      if (self->parser_.overflowed()) {
        throw HttpBodyTooLargeException("Response body exceeds " + std::to_string(maxBytes) + " bytes", maxBytes);
      }
      self->check(read.ec);
    }
  } catch (...) {
    self->finish();
    throw;
  }
  self->finish();
  co_return std::move(self->body_);
}

}  // namespace

struct BeastHttpClient::Impl {
  AsioLoop* loop = nullptr;
  std::shared_ptr<net::asio::ssl::context> tls;
  // Shared with the exchanges, since one may outlive the client and still remove its entry in
  // finish().
  std::shared_ptr<net::TransportRegistry> registry = std::make_shared<net::TransportRegistry>();
};

BeastHttpClient::BeastHttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BeastHttpClient::~BeastHttpClient() { close(); }

std::shared_ptr<BeastHttpClient> BeastHttpClient::create(BeastHttpClientOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->loop = &net::currentAsioLoop("The HTTP client");
  impl->tls = net::makeClientTlsContext(options);
  return std::shared_ptr<BeastHttpClient>(new BeastHttpClient(std::move(impl)));
}

Future<std::shared_ptr<HttpResponse>> BeastHttpClient::send(HttpRequest request, HttpRequestOptions options) {
  using Result = std::shared_ptr<HttpResponse>;
  if (impl_->registry->closed) {
    return makeFailedFuture<Result>(std::make_exception_ptr(StateError("The HTTP client is closed")));
  }
  std::shared_ptr<HttpExchange> exchange;
  // Errors in the URL, method or headers become a failed future, so callers meet them in the same
  // place as network errors.
  try {
    HttpUrl url = HttpUrl::parse(request.url);
    if (url.scheme != "http" && url.scheme != "https") throw ArgumentError("Not an HTTP URL: " + request.url);
    std::string head = serializeHead(request, url);
    exchange = std::make_shared<HttpExchange>(*impl_->loop, impl_->tls, std::move(url), std::move(request),
                                              std::move(head), std::move(options), impl_->registry);
  } catch (...) {
    return makeFailedFuture<Result>(std::current_exception());
  }
  return HttpExchange::run(std::move(exchange));
}

void BeastHttpClient::close() {
  if (impl_->registry->closed) return;
  impl_->registry->closed = true;
  // The loop walks a copy because finish() erases entries from the registry's own map; an entry
  // whose transport is gone does nothing. A response still waiting for its body is cut off too:
  // readBody() then throws with the message given to abort().
  auto aborters = impl_->registry->aborters;
  for (auto& [id, abort] : aborters) abort();
}

}  // namespace orvane::platform
