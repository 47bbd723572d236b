#pragma once
// The one way to include Boost.Asio and Beast: with -std=c++20, Boost 1.74's Asio needs
// <utility> (std::exchange) before its own headers.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
