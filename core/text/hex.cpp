/*
 * Boost writes each byte's high digit first, so the bytes 0x0A 0xFF become "0aff".
 */
#include "core/text/hex.hpp"

#include <iterator>

#include <boost/algorithm/hex.hpp>

namespace vennart {

std::string hex_lower(std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    boost::algorithm::hex_lower(bytes.begin(), bytes.end(), std::back_inserter(out));
    return out;
}

}  // namespace vennart
