/*
 * Pins down how the library's exceptions present themselves: the type name and text they report,
 * whether the text survives a copy, and which parts can be read back. A table drives the wording
 * through base-class pointers, so the derived answers must be reachable from Exception. The last
 * test sends errors through std::exception_ptr instead, including foreign ones, a thrown int and a
 * null pointer.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace orvane {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// The pointer is shared because a vector copies its rows out of the initializer list, which a
// unique_ptr would not allow.
struct ErrorTextCase {
  std::shared_ptr<Exception> error;
  std::string type;
  std::string text;
};

TEST(ErrorsTest, TypesAndTexts) {
  // Hours are neither wrapped into days nor padded, and the fraction has six digits. A negative
  // time gets one leading sign: -1,500,000 microseconds reads -0:00:01.500000. The minimum,
  // -9223372036854775808 microseconds, is 2562047788 hours and 54.775808 seconds; its magnitude
  // does not fit int64, so plain negation would overflow.
  const std::vector<ErrorTextCase> cases = {
      {std::make_shared<FormatException>("bad"), "FormatException", "FormatException: bad"},
      {std::make_shared<ProtocolFormatException>("bad"), "ProtocolFormatException",
       "ProtocolFormatException: bad"},
      {std::make_shared<StateError>("closed"), "StateError", "Bad state: closed"},
      {std::make_shared<ArgumentError>("x"), "ArgumentError", "Invalid argument(s): x"},
      {std::make_shared<UnsupportedError>("no"), "UnsupportedError", "Unsupported operation: no"},
      {std::make_shared<SocketException>("reset"), "SocketException", "SocketException: reset"},
      {std::make_shared<HandshakeException>("cert"), "HandshakeException",
       "HandshakeException: cert"},
      {std::make_shared<MissingPluginException>("No implementation found"),
       "MissingPluginException", "MissingPluginException(No implementation found)"},
      {std::make_shared<TimeoutException>("slow"), "TimeoutException", "TimeoutException: slow"},
      {std::make_shared<TimeoutException>("slow", seconds(12)), "TimeoutException",
       "TimeoutException after 0:00:12.000000: slow"},
      {std::make_shared<TimeoutException>("", hours(1) + minutes(2) + seconds(3) + microseconds(4)),
       "TimeoutException", "TimeoutException after 1:02:03.000004: "},
      {std::make_shared<TimeoutException>("x", hours(100)), "TimeoutException",
       "TimeoutException after 100:00:00.000000: x"},
      {std::make_shared<TimeoutException>("x", microseconds(-1'500'000)), "TimeoutException",
       "TimeoutException after -0:00:01.500000: x"},
      {std::make_shared<TimeoutException>("x", microseconds::min()), "TimeoutException",
       "TimeoutException after -2562047788:00:54.775808: x"},
      {std::make_shared<FileSystemException>("Cannot open file", "/tmp/a b"), "FileSystemException",
       "FileSystemException: Cannot open file, path = '/tmp/a b'"},
      {std::make_shared<FileSystemException>("Cannot open file"), "FileSystemException",
       "FileSystemException: Cannot open file"},
      {std::make_shared<FileSystemException>("", "/p"), "FileSystemException",
       "FileSystemException: /p"},
      {std::make_shared<FileSystemException>(""), "FileSystemException", "FileSystemException"},
      {std::make_shared<PlatformException>("busy"), "PlatformException",
       "PlatformException(busy, null, null, null)"},
      {std::make_shared<PlatformException>("busy", "Try later"), "PlatformException",
       "PlatformException(busy, Try later, null, null)"},
      {std::make_shared<PlatformException>("busy", std::nullopt, Value(ValueList{1, 2})),
       "PlatformException", "PlatformException(busy, null, [2 items], null)"},
      {std::make_shared<PlatformException>("busy", "m", Value(3)), "PlatformException",
       "PlatformException(busy, m, 3, null)"},
      {std::make_shared<PlatformException>("busy", "m", Value("window gone")), "PlatformException",
       "PlatformException(busy, m, window gone, null)"},
  };
  for (const auto& [error, type, text] : cases) {
    EXPECT_EQ(error->errorType(), type);
    EXPECT_EQ(error->toString(), text);
    // what() returns a C string, so its characters are compared, not its address.
    EXPECT_STREQ(error->what(), text.c_str());
  }
}

TEST(ErrorsTest, WhatSurvivesCopying) {
  const StateError original("once");
  EXPECT_STREQ(original.what(), "Bad state: once");
  // Throwing or storing an exception may copy it, so a copy has to carry the full text.
  const StateError copy = original;
  EXPECT_STREQ(copy.what(), "Bad state: once");
}

TEST(ErrorsTest, PlatformExceptionKeepsItsParts) {
  const PlatformException error("code", "text", Value("detail"));
  EXPECT_EQ(error.code(), "code");
  EXPECT_EQ(error.platformMessage(), "text");
  EXPECT_EQ(error.message(), "text");
  EXPECT_EQ(error.details(), Value("detail"));
  // An absent message reads as empty here, although toString() prints it as null.
  EXPECT_EQ(PlatformException("c").message(), "");
}

TEST(ErrorsTest, ProtocolFormatExceptionIsAFormatException) {
  try {
    throw ProtocolFormatException("bad record", Value(7));
  } catch (const FormatException& e) {
    // Catching by reference keeps the derived object whole; catching by value would slice it to
    // the base.
    EXPECT_EQ(e.errorType(), "ProtocolFormatException");
    EXPECT_EQ(e.source(), Value(7));
  }
}

TEST(ErrorsTest, ErrorTypeAndTextOfAnyException) {
  // The by-value auto parameter keeps the static type, so each error is stored as exactly the type
  // passed in.
  const auto of = [](auto error) { return std::make_exception_ptr(error); };
  EXPECT_EQ(errorTypeOf(of(StateError("s"))), "StateError");
  EXPECT_EQ(errorTextOf(of(StateError("s"))), "Bad state: s");
  // A standard exception without a mapping loses only its type name; its text still comes from
  // what().
  EXPECT_EQ(errorTypeOf(of(std::runtime_error("boom"))), "unknown");
  EXPECT_EQ(errorTextOf(of(std::runtime_error("boom"))), "boom");
  EXPECT_EQ(errorTypeOf(of(42)), "unknown");
  // These two standard types are reported under the library's own name for a bad argument.
  EXPECT_EQ(errorTypeOf(of(std::out_of_range("index"))), "ArgumentError");
  EXPECT_EQ(errorTypeOf(of(std::invalid_argument("arg"))), "ArgumentError");
  EXPECT_EQ(errorTextOf(of(42)), "unknown error");
  // Rethrowing a null exception_ptr is undefined, so null has to be answered without a rethrow.
  EXPECT_EQ(errorTypeOf(nullptr), "unknown");
  EXPECT_EQ(errorTextOf(nullptr), "unknown error");
}

}  // namespace
}  // namespace orvane
