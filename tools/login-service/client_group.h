#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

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

/// The networks a client's address is in, widest first, its group (clientGroup) last: an IPv4 /24 and the
/// address; an IPv6 /48, /56 and the /64. Connections are counted by each, so that a crowd spread over many
/// addresses of one network is still one crowd when room must be made (IPv6 makes a thousand /64s cheap).
inline std::vector<std::string> clientPrefixes(const boost::asio::ip::address& address) {
    const std::string group = clientGroup(address);
    if (address.is_v6() && !address.to_v6().is_v4_mapped()) {
        std::vector<std::string> prefixes;
        for (const int bits : {48, 56}) {
            auto bytes = address.to_v6().to_bytes();
            std::fill(bytes.begin() + bits / 8, bytes.end(), 0);
            prefixes.push_back(boost::asio::ip::address_v6(bytes).to_string() + "/" + std::to_string(bits));
        }
        prefixes.push_back(group);
        return prefixes;
    }
    auto bytes = boost::asio::ip::make_address_v4(group).to_bytes();
    bytes[3] = 0;
    return {boost::asio::ip::address_v4(bytes).to_string() + "/24", group};
}

} // namespace login_service
