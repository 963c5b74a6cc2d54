// Boost.URL is compiled into the program once, here. Its internal assertions stay off:
// 1.81 asserts wrongly on some valid references with an empty path ("https:#", "s:?") while
// its parse of them is right, and a debug build must not abort on a cell's text.
#define BOOST_DISABLE_ASSERTS
#include <boost/url/src.hpp>
