// Asio's separately compiled implementation, built once for the program.
#include <boost/asio/impl/src.hpp>
