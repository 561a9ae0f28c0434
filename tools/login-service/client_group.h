#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>

namespace login_service {

/// Who a client is, for connection caps and guessing limits: its IPv4 address, or the /64 its IPv6 address
/// is in (one subscriber is usually given a whole /64, so one address apiece would be no limit at all).
inline std::string clientGroup(const boost::asio::ip::address& address) {
    if (address.is_v6() && !address.to_v6().is_v4_mapped()) {
        auto bytes = address.to_v6().to_bytes();
        std::fill(bytes.begin() + 8, bytes.end(), 0);
        return boost::asio::ip::address_v6(bytes).to_string() + "/64";
    }
    return address.is_v6()
               ? boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string()
               : address.to_string();
}

} // namespace login_service
