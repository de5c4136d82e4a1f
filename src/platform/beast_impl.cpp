// Beast's and Asio SSL's separately compiled implementations, built once for
// the program.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
